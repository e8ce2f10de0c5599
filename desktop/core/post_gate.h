#pragma once

// The controller's hand-off to the UI thread; for orvantis_gui*.cpp only.

#include "desktop/core/desktop_seam.h"
#include "desktop/core/guard.h"
#include "desktop/core/orvantis_gui.h"

#include <functional>
#include <mutex>
#include <utility>

namespace kb::desktop {

// Hands tasks to the UI thread for as long as the controller lives. Callbacks
// that can outlive it (those of a server whose thread overran its stop) hold
// the gate, never the controller: once the controller has closed it, their
// tasks are not posted, and tasks already queued see it closed and do nothing.
class OrvantisGUI::PostGate {
 public:
  explicit PostGate(DesktopSeam& seam) : seam_(&seam) {}

  // Safe from any thread.
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (seam_) seam_->post(std::move(task));
  }
  bool open() const {
    std::lock_guard lock(mutex_);
    return seam_ != nullptr;
  }
  // The UI thread, as the controller goes.
  void close() {
    std::lock_guard lock(mutex_);
    seam_ = nullptr;
  }

 private:
  mutable std::mutex mutex_;
  DesktopSeam* seam_;
};

}  // namespace kb::desktop
