#include "tests/output/collectors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace outtest {

namespace {

// Polls wake this often to look at stop_, so Stop waits about 20 ms at most for a thread that is
// idle in one.
constexpr int kPollMs = 20;

int BoundLoopback(int port, int* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  // ListenAgain binds a port whose earlier connections may still linger in TIME_WAIT; without this
  // option that bind could fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return fd;
}

void SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would by
    // default end the whole test process.
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The value of a header in a request head, by case-insensitive name.
bool HeaderValue(const std::string& head, const char* name, std::string* value) {
  // Starting at the first line break skips the request line. The caller cuts the head before its
  // blank line, so the last header has no line break and ends with the text.
  size_t pos = head.find("\r\n");
  const size_t nameLen = std::char_traits<char>::length(name);
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    if (line.size() > nameLen && line[nameLen] == ':' && strncasecmp(line.c_str(), name, nameLen) == 0) {
      size_t v = nameLen + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      *value = line.substr(v);
      return true;
    }
    pos = end;
  }
  return false;
}

}  // namespace

int UnusedLoopbackPort() {
  int port = 0;
  close(BoundLoopback(0, &port));
  return port;
}

LoopbackServer::LoopbackServer() { Listen(); }

LoopbackServer::~LoopbackServer() {
  Stop();
  if (listenFd_ >= 0) close(listenFd_);
}

void LoopbackServer::Listen() {
  listenFd_ = BoundLoopback(0, &port_);
  listen(listenFd_, 16);
}

void LoopbackServer::SetReceiveBuffer(int bytes) {
  setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

// Not done in the base constructor: the thread calls the pure virtual Serve, which needs the
// subclass's members in place.
void LoopbackServer::Start() { thread_ = std::thread([this] { AcceptLoop(); }); }

void LoopbackServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::AcceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Serve(fd);
  }
}

void LoopbackServer::StopListening() {
  close(listenFd_);
  // poll skips a negative descriptor, and the destructor then has none to close.
  listenFd_ = -1;
}

void LoopbackServer::ListenAgain() {
  // The port stays what it was; other threads read it meanwhile.
  int same = 0;
  listenFd_ = BoundLoopback(port_, &same);
  listen(listenFd_, 16);
}

void LoopbackServer::Sleep(milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
}

bool LoopbackServer::WaitReadable(int fd) {
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) > 0) return true;
  }
  return false;
}

void LoopbackServer::WaitForHangUp(int fd) {
  while (!stop_) {
    // POLLIN is left out so that unread data does not wake the loop; POLLHUP and POLLERR are
    // reported unasked.
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, kPollMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
  }
}

bool LoopbackServer::ReadSome(int fd, std::string& buf) {
  if (!WaitReadable(fd)) return false;
  char chunk[65536];
  ssize_t n;
  do {
    n = recv(fd, chunk, sizeof(chunk), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<size_t>(n));
  return true;
}

HttpCollector::HttpCollector(HttpScript script) : script_(std::move(script)) { Start(); }

HttpCollector::HttpCollector(int status, bool hangUp)
    : script_([status](size_t) { return Answer(status); }), hangUpAtAccept_(hangUp) {
  Start();
}

HttpCollector::~HttpCollector() { Stop(); }

std::vector<HttpRequest> HttpCollector::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<std::string> HttpCollector::Accepted() {
  std::vector<std::string> bodies;
  for (const HttpRequest& r : Requests()) {
    if (r.answered >= 200 && r.answered <= 299) bodies.push_back(r.body);
  }
  return bodies;
}

// Serves requests on one connection until the peer ends it, the script breaks it off or the server
// stops. buf outlives each round, because one read may also bring the start of the next request.
void HttpCollector::Serve(int fd) {
  std::string buf;
  while (!hangUpAtAccept_) {
    size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadSome(fd, buf)) {
        close(fd);
        return;
      }
    }
    std::string head = buf.substr(0, headEnd);
    HttpRequest req;
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    req.method = head.substr(0, sp1);
    req.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    HeaderValue(head, "Content-Type", &req.contentType);
    std::string ignored, length;
    req.hasExpect = HeaderValue(head, "Expect", &ignored);
    // Without a Content-Length the body counts as empty. With headEnd 100 and a length of 20, the
    // request is whole at 124 bytes: head, the four bytes that end it, body.
    size_t bodyLen = HeaderValue(head, "Content-Length", &length) ? std::stoul(length) : 0;
    while (buf.size() < headEnd + 4 + bodyLen) {
      if (!ReadSome(fd, buf)) {
        close(fd);
        return;
      }
    }
    req.body = buf.substr(headEnd + 4, bodyLen);
    buf.erase(0, headEnd + 4 + bodyLen);
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Stored before the script runs, so a request that gets no answer is still listed, with
      // answered 0.
      index = requests_.size();
      requests_.push_back(req);
    }
    // Called without mu_, so a script may itself ask for Requests().
    const HttpAnswer answer = script_(index);
    if (answer.never) {
      WaitForHangUp(fd);
      break;
    }
    if (answer.hangUp) break;
    Sleep(answer.delay);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Set before the reply goes out: a client that has its 2xx answer finds the request in
      // Accepted(). A failed send leaves it counted.
      requests_[index].answered = answer.status;
    }
    SendAll(fd, "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\n" + answer.headers +
                    "Content-Type: text/plain\r\nContent-Length: 8\r\n\r\nreceived");
    if (answer.outageAfter.count() > 0) {
      // A server going down stops listening first.
      StopListening();
      close(fd);
      Sleep(answer.outageAfter);
      ListenAgain();
      return;
    }
  }
  close(fd);
}

TcpCollector::TcpCollector(TcpScript script) : script_(script) {
  // Connections take the listener's buffer size: a small window fills soon.
  if (script_.neverRead) SetReceiveBuffer(4096);
  Start();
}

TcpCollector::~TcpCollector() {
  Stop();
  for (int fd : unread_) close(fd);
}

std::vector<std::string> TcpCollector::Lines() {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

size_t TcpCollector::Connections() {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

bool TcpCollector::WaitClosed(milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [this] { return closed_; });
}

bool TcpCollector::WaitLines(size_t n, milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return lines_.size() >= n; });
}

// Connections held by neverRead do not count, as Serve leaves before ended_ goes up.
bool TcpCollector::WaitEnded(size_t n, milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return ended_ >= n; });
}

void TcpCollector::Serve(int fd) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = connections_++ == 0;
  }
  if (script_.neverRead) {
    // Kept open, unread, until the collector stops.
    std::lock_guard<std::mutex> lock(mu_);
    unread_.push_back(fd);
    return;
  }
  const size_t closeAfter = first ? script_.closeAfter : 0;
  std::string buf;
  size_t pos = 0;  // where the next line begins in buf
  // The next complete line into lines_, or a read for more; false at the end.
  const auto next = [&](bool* read) {
    // With "a\nb" in buf, the first call stores "a" and moves pos to 2; the second finds no line
    // feed, cuts buf to "b" and reads on, with *read true. A last piece without a line feed is
    // never stored.
    const size_t nl = buf.find('\n', pos);
    *read = nl == std::string::npos;
    if (*read) {
      buf.erase(0, pos);
      pos = 0;
      return ReadSome(fd, buf);
    }
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(buf.substr(pos, nl - pos));
    pos = nl + 1;
    changed_.notify_all();
    return true;
  };
  size_t count = 0;
  bool open = true, read = false;
  // With closeAfter 2 the loop ends after the second line with open still true, though buf may
  // hold more lines. With 0 it runs until the stream ends.
  while (open && (closeAfter == 0 || count < closeAfter)) {
    open = next(&read);
    if (!read) ++count;
  }
  // A collector going away stops listening first.
  const bool outage = first && script_.outage.count() > 0;
  if (outage) StopListening();
  if (open && script_.reset) {
    // A linger time of zero makes close drop the connection with a reset instead of a FIN.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close(fd);
    fd = -1;
  } else if (open && script_.unread) {
    close(fd);
    fd = -1;
  } else if (open) {
    shutdown(fd, SHUT_WR);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (first) closed_ = true;
    changed_.notify_all();
  }
  // A collector shutting down in order has said so; it takes what was
  // already on its way until the sender closes its side too.
  while (fd >= 0 && open) open = next(&read);
  if (fd >= 0) close(fd);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Raised after the connection's last line is stored, so a test that waited for it can compare
    // Lines() at once.
    ++ended_;
    changed_.notify_all();
  }
  if (outage) {
    // The span starts once this connection is done, after any lines still drained above, though
    // listening stopped earlier.
    Sleep(script_.outage);
    ListenAgain();
  }
}

}  // namespace outtest
