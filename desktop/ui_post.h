#pragma once

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace kb::desktop {

// Hands tasks from any thread to the thread of one QObject, for as long as the
// object lives. Callbacks that can outlive the object (those of a server
// whose thread overran its stop and finishes on its own) hold this, never
// the object: once the owner has called close(), their tasks go nowhere, and
// tasks still queued go with the object.
class UiPost {
 public:
  explicit UiPost(QObject* target) : target_(target) {}

  template <class F>
  void operator()(F task) {
    std::lock_guard lock(mutex_);
    if (target_) QMetaObject::invokeMethod(target_, std::move(task), Qt::QueuedConnection);
  }

  // The target's thread, before the target is destroyed.
  void close() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* target_;
};

}  // namespace kb::desktop
