#include "output/tcp_json.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>

#include "log/log.h"
#include "output/peer_window.h"
#include "output/socket_io.h"

namespace output {

namespace {

// Most lines in one write.
constexpr size_t kLinesPerWrite = 256;
// Most bytes of acknowledged lines kept for writing again after a broken
// connection, whatever window the collector advertised.
constexpr size_t kMostKeptAcknowledged = size_t{8} << 20;
// What a collector's program may have taken from its socket without handling
// it yet (its own read buffer), beyond what its receive buffer holds.
constexpr size_t kProgramReadBuffer = size_t{128} << 10;

}  // namespace

class TcpTransport : public Transport {
 public:
  TcpTransport(std::string address, const Limits& limits)
      : address_(std::move(address)), name_("remote tcp log server " + address_), limits_(limits),
        wakeFd_(eventfd(0, EFD_CLOEXEC)) {}

  ~TcpTransport() override {
    if (fd_ >= 0) close(fd_);
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  const std::string& Name() const override { return name_; }

  // Connects, and writes again what the last connection left unconfirmed.
  Attempt Connect() {
    std::string cause;
    fd_ = ConnectWithin(address_, limits_.connectTimeout, wakeFd_, &cause);
    written_ = 0;
    largestWindow_ = lastWindow_ = 0;
    if (fd_ < 0) return Failure("Can't connect to remote tcp log server: " + address_, cause);
    // Offsets on the last connection mean nothing on this one.
    for (Line& line : unconfirmed_) line.end = UINT64_MAX;
    for (Line& line : unconfirmed_) {
      size_t written = 0;
      if (Attempt a = Write(line.text, &written); a.result != Attempt::kDelivered) {
        Drop();
        return a;
      }
      line.end = written_;
      ++resent_;
      if (!line.resent) ++freshResent_;
      line.resent = true;
    }
    return {};
  }

  // The body holds whole lines; those written in full before a failure are
  // taken (Attempt::taken), as unconfirmed lines, and the others left to the
  // next attempt.
  Attempt Send(const std::string& body, size_t) override {
    if (fd_ >= 0 && PeerGone(fd_)) {
      Debugf("{} closed the connection; connecting again", name_);
      Drop();
    }
    if (fd_ < 0) {
      if (Attempt a = Connect(); a.result != Attempt::kDelivered) return a;
    }
    const uint64_t start = written_;
    size_t written = 0;
    Attempt a = Write(body, &written);
    // Every line written in full is now the transport's to confirm.
    size_t taken = 0;
    for (size_t begin = 0; begin < written;) {
      const size_t end = body.find('\n', begin);
      if (end == std::string::npos || end >= written) break;
      unconfirmed_.push_back(Line{body.substr(begin, end + 1 - begin), start + end + 1, false});
      ++taken;
      begin = end + 1;
    }
    if (a.result == Attempt::kDelivered) {
      Refresh();
    } else {
      Drop();
    }
    a.taken = taken;
    return a;
  }

  size_t Unconfirmed() override { return unconfirmed_.size(); }

  void Refresh() override {
    if (fd_ < 0) return;
    const uint64_t acknowledged = written_ - std::min<uint64_t>(written_, Unacknowledged(fd_));
    lastWindow_ = PeerReceiveWindow(fd_);
    largestWindow_ = std::max(largestWindow_, lastWindow_);
    while (!unconfirmed_.empty() && unconfirmed_.front().end <= acknowledged) {
      acknowledgedBytes_ += unconfirmed_.front().text.size();
      acknowledged_.push_back(std::move(unconfirmed_.front()));
      unconfirmed_.pop_front();
    }
    // Only the last lines that could still sit unread on the collector's
    // side, however full its buffer gets, are kept.
    const size_t keep = MostAtRiskBytes();
    while (!acknowledged_.empty() && acknowledgedBytes_ - acknowledged_.front().text.size() >= keep) {
      acknowledgedBytes_ -= acknowledged_.front().text.size();
      acknowledged_.pop_front();
    }
  }

  size_t TakeResent(size_t* fresh) override {
    *fresh = freshResent_;
    const size_t all = resent_;
    resent_ = freshResent_ = 0;
    return all;
  }

  Attempt Confirm() override {
    if (fd_ >= 0 && PeerGone(fd_)) Drop();
    if (fd_ < 0) {
      if (Attempt a = Connect(); a.result != Attempt::kDelivered) return a;
    }
    const auto deadline = std::chrono::steady_clock::now() + limits_.sendTimeout;
    for (;;) {
      Refresh();
      if (unconfirmed_.empty()) return {};
      if (PeerGone(fd_)) break;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) break;
      if (!SleepUnlessWoken(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(10)), wakeFd_)) break;
    }
    Attempt a = Failure("Events not confirmed by remote tcp log server " + address_, "");
    Drop();
    return a;
  }

  void Abort() override {
    const uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof(one)) < 0) {
      // The eventfd cannot overflow with one write; nothing else to do.
    }
  }

 private:
  struct Line {
    std::string text;
    uint64_t end;  // offset just past the line on the connection
    bool resent;   // already written again once
  };

  static Attempt Failure(std::string why, std::string detail) {
    Attempt a;
    a.result = Attempt::kRetry;
    a.why = std::move(why);
    a.detail = std::move(detail);
    return a;
  }

  Attempt Write(const std::string& text, size_t* written) {
    int err = 0;
    const Wrote result =
        WriteWithin(fd_, text, limits_.sendTimeout, wakeFd_, written, &err, &largestWindow_);
    written_ += *written;
    if (result == Wrote::kAll) return {};
    // Unconfirmed offsets are read before the connection goes.
    Attempt a;
    switch (result) {
      case Wrote::kFailed:
        a = Failure("Event not sent to remote tcp log server " + address_ + ": " + std::strerror(err), "");
        break;
      case Wrote::kTimedOut:
        a = Failure("Event not sent to remote tcp log server " + address_ + ": no room for it within " +
                        FormatSpan(limits_.sendTimeout),
                    "");
        break;
      default:
        a = Failure("Event not sent to remote tcp log server " + address_ + ": interrupted", "");
        break;
    }
    return a;
  }

  // How many of the last acknowledged bytes the collector's program may
  // never have handled. Its side acknowledges what reaches its receive
  // buffer, and the window it advertises is at most the free part of that
  // buffer: what sits unread is at most the buffer less the last window.
  // The buffer itself never shows: a collector that lags behind never
  // advertises it whole, a receiver offers less than its free space while
  // its window grows, and the buffer grows as the connection goes on (on
  // loopback, what a restarted collector had left unread reached 1.6 times
  // the largest window seen, with the last window as large as any). So it
  // is taken as twice the largest window, and the program may hold some
  // more it read and did not handle. A kernel that does not tell the window
  // leaves it unknown: the most is kept.
  size_t AtRiskBytes() const { return MostAtRiskBytes() - std::min<size_t>(lastWindow_, MostAtRiskBytes()); }
  // The same with the last window shut: what the ring keeps.
  size_t MostAtRiskBytes() const {
    if (largestWindow_ == 0) return kMostKeptAcknowledged;
    return std::min(2 * size_t{largestWindow_} + kProgramReadBuffer, kMostKeptAcknowledged);
  }

  // Closes the connection, keeping the lines it did not confirm and, before
  // them, the acknowledged lines that may never have been read, rounded up
  // to whole lines: they are all written again on the next connection. TCP
  // gives no receipt for what the collector read, so a collector that
  // restarts gets some lines twice rather than missing them.
  void Drop() {
    if (fd_ < 0) return;
    Refresh();
    close(fd_);
    fd_ = -1;
    const size_t atRisk = AtRiskBytes();
    size_t back = 0, lines = 0;
    while (!acknowledged_.empty() && back < atRisk) {
      back += acknowledged_.back().text.size();
      unconfirmed_.push_front(std::move(acknowledged_.back()));
      acknowledged_.pop_back();
      ++lines;
    }
    Debugf("{}: connection dropped; {} lines not acknowledged, and {} acknowledged ({} bytes; largest window {}, "
           "last {}) written again",
           name_, unconfirmed_.size() - lines, lines, back, largestWindow_, lastWindow_);
    // Lines acknowledged on this connection before those were read, as far
    // as anything can tell; the next connection starts its own count.
    acknowledged_.clear();
    acknowledgedBytes_ = 0;
  }

  const std::string address_;
  const std::string name_;
  const Limits limits_;
  const int wakeFd_;
  int fd_ = -1;
  uint64_t written_ = 0;           // bytes written on the current connection
  std::deque<Line> unconfirmed_;   // lines written and not acknowledged, in order
  std::deque<Line> acknowledged_;  // the last lines acknowledged before them, in order
  size_t acknowledgedBytes_ = 0;   // their length
  uint32_t largestWindow_ = 0;     // the largest receive window the collector advertised on this connection
  uint32_t lastWindow_ = 0;        // and the last one looked at
  size_t resent_ = 0, freshResent_ = 0;
};

TcpJSON::TcpJSON(std::string tag, const Limits& limits) : tag_(std::move(tag)), limits_(limits) {
  // The lines waiting when the connection has room go in one write; a write
  // that fails part way tells which lines went in full.
  limits_.batch = kLinesPerWrite;
}

TcpJSON::~TcpJSON() = default;

errors::Error TcpJSON::Open(const std::string& address) {
  if (forwarder_ != nullptr) return {};
  auto transport = std::make_unique<TcpTransport>(address, limits_);
  const Attempt a = transport->Connect();
  forwarder_ = std::make_unique<Forwarder>(std::move(transport), limits_, false);
  if (onGiveUp_) forwarder_->OnGiveUp(onGiveUp_);
  if (a.result != Attempt::kDelivered) return errors::Error::New("Can't connect to remote tcp log server: " + address);
  return {};
}

void TcpJSON::Request(evtx::SableMap& event) {
  if (forwarder_ == nullptr) Open("");
  line_.clear();
  AppendTaggedJSON(line_, event, tag_);
  line_ += '\n';
  forwarder_->Push(std::move(line_));
}

uint64_t TcpJSON::Settled() const { return forwarder_ != nullptr ? forwarder_->Settled() : 0; }

void TcpJSON::OnGiveUp(std::function<void()> then) {
  onGiveUp_ = then;
  if (forwarder_ != nullptr) forwarder_->OnGiveUp(std::move(then));
}

Tally TcpJSON::Close(Clock::time_point deadline) {
  Tally t;
  if (forwarder_ != nullptr) t = forwarder_->Close(deadline);
  t.collectorConfirms = false;
  return t;
}

}  // namespace output
