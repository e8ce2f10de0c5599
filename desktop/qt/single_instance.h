#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <functional>

namespace kb::desktop::qt {

// Windowed mode runs once per user. The first copy holds a lock file in the
// data folder and listens on a local socket beside it; a later start finds
// the lock taken, asks the first copy through the socket to bring its window
// to the front and ends. Headless copies never take part.
class SingleInstance {
 public:
  explicit SingleInstance(const QString& folder);

  // Whether this is the first windowed copy (or the lock could not be judged:
  // then this copy runs rather than none).
  bool first() const { return first_; }

  // Asks the first copy to show its window. It may still be opening, so this
  // tries for a few seconds; false when it never answered.
  bool raise_first() const;

  // The first copy: runs `raise` on the UI thread whenever a later copy asks.
  void listen(std::function<void()> raise);

 private:
  QString socket_path_;
  QLockFile lock_;
  QLocalServer server_;
  bool first_ = true;
};

}  // namespace kb::desktop::qt
