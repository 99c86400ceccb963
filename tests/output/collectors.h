// Real collectors on loopback for the forwarding tests: an HTTP server and
// a TCP line listener, each served by its own thread from construction to
// destruction, and an address where nothing listens.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace outtest {

// A loopback port that was free a moment ago, for a refused connection.
int UnusedLoopbackPort();

// Accepts connections on 127.0.0.1 (an ephemeral port) until destroyed.
class LoopbackServer {
 public:
  LoopbackServer();
  virtual ~LoopbackServer();
  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 protected:
  // Starts the serving thread; called by the subclass's constructor.
  void Start();
  // Stops and joins the thread; called by the subclass's destructor.
  void Stop();
  // Handles one accepted connection and closes it.
  virtual void Serve(int fd) = 0;
  // Waits for fd to be readable; false once the server stops.
  bool WaitReadable(int fd);
  // Reads what fd has into buf; false at its end or on an error.
  bool ReadSome(int fd, std::string& buf);

  std::mutex mu_;
  std::condition_variable changed_;

 private:
  void AcceptLoop();
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct HttpRequest {
  std::string method;
  std::string target;
  std::string contentType;
  bool hasExpect = false;
  std::string body;
};

// An HTTP/1.1 collector: answers every request with `status`, or with
// hangUp closes every connection as soon as it is accepted.
class HttpCollector : public LoopbackServer {
 public:
  HttpCollector(int status, bool hangUp);
  ~HttpCollector() override;
  std::string Url(const std::string& target) const { return "http://" + Address() + target; }
  std::vector<HttpRequest> Requests();

 private:
  void Serve(int fd) override;
  const int status_;
  const bool hangUp_;
  std::vector<HttpRequest> requests_;
};

// A TCP collector that reads lines. With closeAfter > 0 it closes the
// connection once it has read that many lines: with a FIN, or with a reset
// when `reset` is set.
class TcpCollector : public LoopbackServer {
 public:
  TcpCollector(size_t closeAfter, bool reset);
  ~TcpCollector() override;
  std::vector<std::string> Lines();
  // Waits until the collector has closed its connection (with closeAfter 0,
  // once the sender has ended the stream).
  bool WaitClosed(std::chrono::milliseconds limit);

 private:
  void Serve(int fd) override;
  const size_t closeAfter_;
  const bool reset_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

}  // namespace outtest
