#include "platform/os/net.h"

#include <winsock2.h>

#include "platform/windows/win32.h"

namespace kb::platform::os {

void keep_from_children(NativeSocket socket) {
  // Sockets are created inheritable; a started program must not hold one.
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

boost::system::error_code use_port_exclusively(NativeSocket socket) {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
    return {::WSAGetLastError(), boost::system::system_category()};
  }
  return {};
}

bool retry_without_exclusive_use(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() && ec.value() == WSAEADDRINUSE;
}

std::string describe_socket_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    // Wine and some Windows language packs have no message text for these.
    switch (ec.value()) {
      case WSAEADDRINUSE: return "Address already in use";
      case WSAEACCES: return "Permission denied";
      case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
      case WSAENETDOWN: return "Network is down";
      case WSAENOBUFS: return "No buffer space available";
      case WSAEAFNOSUPPORT: return "Address family not supported by protocol";
      default: break;
    }
  }
  return ec.message();
}

bool peer_hung_up(NativeSocket socket) {
  // Windows has no read-side hang-up event: a readable socket whose next read
  // gives nothing, or fails, has been shut down.
  WSAPOLLFD p{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  char byte;
  const int n = ::recv(static_cast<SOCKET>(socket), &byte, 1, MSG_PEEK);
  return n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

}  // namespace kb::platform::os
