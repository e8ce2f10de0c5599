#include "platform/os/net.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#if defined(__APPLE__)
#include <sys/event.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace kb::platform::os {

void keep_from_children(NativeSocket socket) {
  const int fd = static_cast<int>(socket);
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

boost::system::error_code use_port_exclusively(NativeSocket socket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return {errno, boost::system::system_category()};
  }
  return {};
}

bool retry_without_exclusive_use(const boost::system::error_code&) { return false; }

std::string describe_socket_error(const boost::system::error_code& ec) { return ec.message(); }

bool peer_hung_up(NativeSocket socket) {
#if defined(__APPLE__)
  // No POLLRDHUP here: a read filter of kqueue flags the peer's end of
  // stream with EV_EOF even while data is still waiting to be read.
  const int queue = ::kqueue();
  if (queue < 0) return false;
  struct kevent change {}, event {};
  EV_SET(&change, static_cast<uintptr_t>(socket), EVFILT_READ, EV_ADD, 0, 0, nullptr);
  const timespec now{0, 0};
  const int n = ::kevent(queue, &change, 1, &event, 1, &now);
  ::close(queue);
  return n > 0 && (event.flags & (EV_EOF | EV_ERROR)) != 0;
#else
  pollfd p{static_cast<int>(socket), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#endif
}

}  // namespace kb::platform::os
