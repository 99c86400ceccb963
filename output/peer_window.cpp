#include "output/peer_window.h"

// The kernel's own definition: the C library's copy of tcp_info stops
// before the window field.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace output {

uint32_t PeerReceiveWindow(int fd) {
  tcp_info info{};
  socklen_t len = sizeof(info);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  // An older kernel fills a shorter structure and says how long.
  if (len < offsetof(tcp_info, tcpi_snd_wnd) + sizeof(info.tcpi_snd_wnd)) return 0;
  return info.tcpi_snd_wnd;
}

}  // namespace output
