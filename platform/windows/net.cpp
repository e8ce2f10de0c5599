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

}  // namespace kb::platform::os
