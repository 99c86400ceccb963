#include "output/tcp_json.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/log.h"

namespace output {

namespace {

// Splits "host:port" at its last colon; brackets around an IPv6 literal are
// removed. An empty host means this machine.
bool SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  *host = address.substr(0, colon);
  *port = address.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  return !port->empty();
}

// Tries every address the name resolves to, in the resolver's order.
int Connect(const std::string& address) {
  std::string host, port;
  if (!SplitHostPort(address, &host, &port)) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int rc;
    do {
      rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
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

}  // namespace

TcpJSON::TcpJSON(std::string tag) : tag_(std::move(tag)) {}

TcpJSON::~TcpJSON() {
  if (fd_ >= 0) close(fd_);
}

errors::Error TcpJSON::Open(const std::string& address) {
  address_ = address;
  if (fd_ >= 0) close(fd_);
  fd_ = Connect(address);
  if (fd_ < 0) return errors::Error::New("Can't connect to remote tcp log server: " + address);
  return {};
}

bool TcpJSON::PeerGone() const {
  // A collector never sends anything; a hang-up or reset seen here means a
  // write would only be swallowed by the local send buffer.
  pollfd p{fd_, POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void TcpJSON::Request(evtx::SableMap& event) {
  AttachTag(event, tag_);
  line_.clear();
  evtx::AppendJSON(line_, event);
  line_.push_back('\n');

  if (fd_ < 0) {
    Errorf("Event not sent: no connection to remote tcp log server {}", address_);
    return;
  }
  if (PeerGone()) {
    Errorf("Event not sent: remote tcp log server {} closed the connection", address_);
    return;
  }
  // One send carries the whole line; the loop only finishes a send that a
  // signal or a full buffer cut short.
  size_t sent = 0;
  while (sent < line_.size()) {
    ssize_t n = send(fd_, line_.data() + sent, line_.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Errorf("Event not sent to remote tcp log server {}: {}", address_, std::strerror(errno));
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

}  // namespace output
