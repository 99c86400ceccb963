// What the kernel last heard from the other end of a TCP connection about
// room in its receive buffer.
#pragma once

#include <cstdint>

namespace output {

// The receive window the other end advertised last, in bytes (after
// scaling); 0 when the kernel does not tell (before Linux 6.2) or the
// descriptor is not a TCP socket. Still known after the connection failed,
// until it is closed.
uint32_t PeerReceiveWindow(int fd);

}  // namespace output
