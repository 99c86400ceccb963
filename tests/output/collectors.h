// Real collectors on loopback for the forwarding tests: an HTTP server and
// a TCP line listener, each served by its own thread from construction to
// destruction, following a script of faults; and an address where nothing
// listens.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace outtest {

using std::chrono::milliseconds;

// A loopback port that was free a moment ago, for a refused connection.
int UnusedLoopbackPort();

// Accepts connections on 127.0.0.1 (an ephemeral port) until destroyed,
// serving one at a time.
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
  // Waits, without reading, until the other end closes fd or the server
  // stops.
  void WaitForHangUp(int fd);
  // From the serving thread: stops listening (connections are refused,
  // those not yet accepted reset), and listens again on the same port.
  void StopListening();
  void ListenAgain();
  // The receive buffer of the connections accepted from now on.
  void SetReceiveBuffer(int bytes);
  // Sleeps `span` unless the server stops first.
  void Sleep(milliseconds span);
  bool stopping() const { return stop_; }

  std::mutex mu_;
  std::condition_variable changed_;

 private:
  void AcceptLoop();
  void Listen();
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
  int answered = 0;  // the status answered, 0 for none
};

// How the HTTP collector answers one request.
struct HttpAnswer {
  int status = 200;
  milliseconds delay{0};         // before answering
  bool never = false;            // keeps the connection open without answering
  bool hangUp = false;           // closes the connection without answering
  milliseconds outageAfter{0};   // after answering: closes and stops listening this long
  std::string headers;           // extra header lines, each ending in \r\n
};

inline HttpAnswer Answer(int status, milliseconds delay = milliseconds(0)) {
  HttpAnswer a;
  a.status = status;
  a.delay = delay;
  return a;
}

// The answer to the request with this index (0 for the first ever).
using HttpScript = std::function<HttpAnswer(size_t index)>;

// An HTTP/1.1 collector.
class HttpCollector : public LoopbackServer {
 public:
  explicit HttpCollector(HttpScript script);
  // Answers every request with `status`, or with hangUp closes every
  // connection as soon as it is accepted.
  HttpCollector(int status, bool hangUp);
  ~HttpCollector() override;
  std::string Url(const std::string& target) const { return "http://" + Address() + target; }
  std::vector<HttpRequest> Requests();
  // The bodies of the requests answered 2xx, in order.
  std::vector<std::string> Accepted();

 private:
  void Serve(int fd) override;
  HttpScript script_;
  bool hangUpAtAccept_ = false;
  std::vector<HttpRequest> requests_;
};

// What the TCP collector does with its connections.
struct TcpScript {
  // Lines read on the first connection before the collector closes it
  // (0: never). It closes in order: a FIN, then it still takes what was on
  // its way until the sender closes too; with `reset`, at once with a
  // reset, dropping what it had not read.
  size_t closeAfter = 0;
  bool reset = false;
  // After that close, how long it does not listen.
  milliseconds outage{0};
  // Reads nothing at all, on any connection, and closes none (its receive
  // buffer is small).
  bool neverRead = false;
  // With `unread`, it closes the socket at once, as a program that stops
  // does: the lines it had read and not yet taken, and those its machine
  // had acknowledged, are gone (the machine answers them with a reset).
  bool unread = false;
};

// A TCP collector that reads lines; the lines of every connection in order.
class TcpCollector : public LoopbackServer {
 public:
  explicit TcpCollector(TcpScript script);
  TcpCollector(size_t closeAfter, bool reset) : TcpCollector(TcpScript{closeAfter, reset}) {}
  ~TcpCollector() override;
  std::vector<std::string> Lines();
  size_t Connections();
  // Waits until the collector has closed its first connection (with
  // closeAfter 0, once the sender has ended the stream).
  bool WaitClosed(milliseconds limit);
  // Waits until `n` lines have been read.
  bool WaitLines(size_t n, milliseconds limit);
  // Waits until `n` connections have ended, every line of them read.
  bool WaitEnded(size_t n, milliseconds limit);

 private:
  void Serve(int fd) override;
  const TcpScript script_;
  std::vector<std::string> lines_;
  std::vector<int> unread_;  // connections of a collector that never reads
  size_t connections_ = 0;
  size_t ended_ = 0;
  bool closed_ = false;
};

}  // namespace outtest
