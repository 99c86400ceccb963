#include "output/socket_io.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "output/peer_window.h"

namespace output {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so that a remaining 0.4 ms polls for 1 ms instead of spinning at 0. The cap keeps the
// value within poll's int; callers loop until the deadline itself has passed.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000000 ? 1000000000 : static_cast<int>(left);
}

// Saturates instead of overflowing: a limit too large to add to now becomes the latest time there
// is.
Clock::time_point DeadlineIn(std::chrono::nanoseconds limit) {
  const auto now = Clock::now();
  return limit >= Clock::time_point::max() - now ? Clock::time_point::max() : now + limit;
}

// Splits "host:port" at its last colon; brackets around an IPv6 literal are
// removed.
bool SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  // The last colon, as an IPv6 literal has its own: "[::1]:514" gives "::1" and "514".
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  *host = address.substr(0, colon);
  *port = address.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  return !port->empty();
}

// Waits for `events` on fd until the deadline: 1 ready, 0 timed out, -1
// woken.
int WaitFor(int fd, short events, Clock::time_point deadline, int wakeFd) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const int n = poll(p, wakeFd >= 0 ? 2 : 1, MsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;  // let the caller's own call report the error
    // Checked before fd, so a wake-up wins when both are ready.
    if (wakeFd >= 0 && p[1].revents != 0) return -1;
    if (n > 0) return 1;
    if (Clock::now() >= deadline) return 0;
  }
}

}  // namespace

int ConnectWithin(const std::string& address, std::chrono::nanoseconds limit, int wakeFd, std::string* cause) {
  std::string host, port;
  if (!SplitHostPort(address, &host, &port)) {
    *cause = "not a host:port address";
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    *cause = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      *cause = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS || err == EINTR) {
        // The deadline is taken anew for each address, so a silent first one does not use up the
        // time of the next.
        const int ready = WaitFor(fd, POLLOUT, DeadlineIn(limit), wakeFd);
        socklen_t len = sizeof(err);
        if (ready == 1) {
          // Replaces EINPROGRESS with the outcome of the connect: 0 when it succeeded.
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        } else {
          err = ready == 0 ? ETIMEDOUT : ECANCELED;
        }
      }
    }
    if (err != 0) {
      *cause = std::strerror(err);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    // Each event is one small write that should leave at once.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  return fd;
}

Wrote WriteWithin(int fd, std::string_view data, std::chrono::nanoseconds limit, int wakeFd, size_t* written,
                  int* err, uint32_t* window) {
  const Clock::time_point deadline = DeadlineIn(limit);
  size_t& sent = *written;
  sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      // The window swells and fills between two waits for room: looked at
      // only once a write is done, its largest size would be missed.
      if (window != nullptr) *window = std::max(*window, PeerReceiveWindow(fd));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *err = errno;
      return Wrote::kFailed;
    }
    const int ready = WaitFor(fd, POLLOUT, deadline, wakeFd);
    if (ready == 0) return Wrote::kTimedOut;
    if (ready < 0) return Wrote::kWoken;
  }
  return Wrote::kAll;
}

bool PeerGone(int fd) {
  // A collector never sends anything; a hang-up or reset seen here means a
  // write would only be swallowed by the local send buffer.
  pollfd p{fd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

size_t Unacknowledged(int fd) {
  int queued = 0;
  // For TCP the count covers bytes not yet sent as well as those sent and not acknowledged.
  if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

bool SleepUnlessWoken(std::chrono::nanoseconds limit, int wakeFd) {
  pollfd p{wakeFd, POLLIN, 0};
  const Clock::time_point deadline = DeadlineIn(limit);
  for (;;) {
    const int n = poll(&p, 1, MsLeft(deadline));
    if (n > 0) return false;
    // A poll cut short by a signal goes round again with only the time left.
    if (n == 0 && Clock::now() >= deadline) return true;
  }
}

}  // namespace output
