#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace kb::platform::os {

// A socket's native handle (a descriptor, or a Windows SOCKET).
using NativeSocket = std::uintptr_t;

// Programs the process starts must not inherit the socket: a browser that
// outlives the server would keep its port taken. Close-on-exec on POSIX,
// handle inheritance off on Windows.
void keep_from_children(NativeSocket socket);

// Readies a listening socket, before bind, so that a restart can take its port
// again at once while no other program can listen on it at the same time:
// SO_REUSEADDR on POSIX (which does not allow two listeners), and
// SO_EXCLUSIVEADDRUSE on Windows (where SO_REUSEADDR would let another program
// take a busy port).
boost::system::error_code use_port_exclusively(NativeSocket socket);

// Whether a bind refused with `ec` after use_port_exclusively is worth one more
// try on a fresh socket without it. On Windows an exclusive bind is also
// refused while connections accepted by an earlier listener on the port are
// still closing, which a plain bind is not, and a plain bind is still refused
// while any other socket listens there. Never on POSIX.
bool retry_without_exclusive_use(const boost::system::error_code& ec);

// A socket failure in the words the system uses for it, the same on every
// platform for the common ones ("Address already in use"); where the system has
// no text for a Winsock code, its number is kept after the text.
std::string describe_socket_error(const boost::system::error_code& ec);

// Whether the peer of a connected socket has shut down its side (data it sent
// before may still be unread). Does not block.
bool peer_hung_up(NativeSocket socket);

}  // namespace kb::platform::os
