#include "desktop/qt/single_instance.h"

#include "service/logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

namespace kb::desktop::qt {

namespace {

constexpr int WAIT_FOR_FIRST_MS = 10000, POLL_MS = 50, TALK_MS = 2000;
constexpr char RAISE[] = "show\n";

}  // namespace

SingleInstance::SingleInstance(const QString& folder)
    : socket_path_(QDir(folder).filePath("window.socket")), lock_(QDir(folder).filePath("window.lock")) {
  // Only a live owner holds the lock: one whose process has ended left it stale.
  lock_.setStaleLockTime(0);
  QDir().mkpath(folder);
  first_ = lock_.tryLock(0) || lock_.error() != QLockFile::LockFailedError;
}

bool SingleInstance::raise_first() const {
  const QDeadlineTimer deadline(WAIT_FOR_FIRST_MS);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (socket.waitForConnected(TALK_MS)) {
      socket.write(RAISE);
      return socket.waitForBytesWritten(TALK_MS);
    }
    QThread::msleep(POLL_MS);
  }
  return false;
}

void SingleInstance::listen(std::function<void()> raise) {
  // The lock is ours, so a socket file left there is a dead copy's.
  QLocalServer::removeServer(socket_path_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socket_path_)) {
    log::error("Cannot listen for later starts on " + socket_path_.toStdString() + ": " +
               server_.errorString().toStdString());
    return;
  }
  QObject::connect(&server_, &QLocalServer::newConnection, [this, raise] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, raise] {
        if (peer->readAll().contains('\n')) raise();
        peer->disconnectFromServer();
      });
    }
  });
}

}  // namespace kb::desktop::qt
