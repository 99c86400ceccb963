// Error values returned beside results. An Error is either empty (no error)
// or points at a message; copies share the message, and two errors are the
// same error when they share it, which is how named error values
// (ErrCorruptedHeader, the end-of-data error, ...) are recognised.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace errors {

class Error {
 public:
  Error() = default;

  // A new error, distinct from every other.
  static Error New(std::string message) {
    Error e;
    e.msg_ = std::make_shared<const std::string>(std::move(message));
    return e;
  }

  explicit operator bool() const { return msg_ != nullptr; }
  bool ok() const { return msg_ == nullptr; }

  // The message text; empty for no error.
  const std::string& message() const {
    static const std::string kEmpty;
    return msg_ ? *msg_ : kEmpty;
  }

  // Identity comparison: the very same error value.
  bool Is(const Error& other) const { return msg_ == other.msg_; }
  friend bool operator==(const Error& a, const Error& b) { return a.msg_ == b.msg_; }
  friend bool operator!=(const Error& a, const Error& b) { return a.msg_ != b.msg_; }

 private:
  std::shared_ptr<const std::string> msg_;
};

// The two errors of a read that runs out of data: nothing of the value was
// available ("EOF"), or only part of it ("unexpected EOF").
const Error& EOFError();
const Error& UnexpectedEOFError();

inline bool IsEOF(const Error& e) { return e.Is(EOFError()); }
inline bool IsUnexpectedEOF(const Error& e) { return e.Is(UnexpectedEOFError()); }

}  // namespace errors
