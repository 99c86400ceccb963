// The one diagnostic output of the programs and libraries: one line per
// message on standard error, "YYYY/MM/DD HH:MM:SS " then (with debug flags)
// "file.cpp:123: ", then a level prefix and the text.
//
// The macros below test the level before formatting anything, and capture
// the caller's source position, so a suppressed message costs one integer
// comparison. Formats use the fmt library's syntax.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace logging {

constexpr int64_t LDebug = 1;
constexpr int64_t LInfo = 2;
constexpr int64_t LError = 4;
constexpr int64_t LCritical = 8;

inline constexpr std::string_view kDebugPrefix = "DEBUG - ";
inline constexpr std::string_view kInfoPrefix = "INFO - ";
// Something went wrong that the program carried on past, such as events it
// could not deliver: shown wherever informational lines are.
inline constexpr std::string_view kWarningPrefix = "WARNING - ";
inline constexpr std::string_view kErrorPrefix = "ERROR - ";
inline constexpr std::string_view kPanicPrefix = "PANIC - ";

// Current level; written only at start-up, before threads exist.
extern int64_t gLogLevel;

// Sets the level (1, 2, 4 or 8; anything else gives 2); a requested level of
// 1 or less also switches the source position on, for good.
void InitLogger(int64_t requested);
// Sets the level only.
void SetLogLevel(int64_t requested);

inline bool Enabled(int64_t level) { return gLogLevel <= level; }

// Writes one line: header, prefix, text, and a line feed unless the text
// already ends with one. An empty text is written as one blank. One write.
void WriteLine(std::string_view prefix, const char* file, int line, std::string_view text);

// The calling thread's stack as text, one frame a line, ending in a line feed.
std::string StackText();

// While a LogSubject lives, the warning, error and panic lines of its thread
// begin with the subject and a colon: "ERROR - logs/System.evtx: Bad event
// magic ...", so that among the lines of many files each names its own.
// Debug and info lines stay as they are. An inner subject stands in for the
// outer one until it ends; an empty one means none. The text must outlive
// the LogSubject.
class LogSubject {
 public:
  explicit LogSubject(std::string_view subject);
  ~LogSubject();
  LogSubject(const LogSubject&) = delete;
  LogSubject& operator=(const LogSubject&) = delete;

 private:
  std::string_view previous_;
};

// Writes "PANIC - " + text + "\n " + stack text as one report.
void WritePanic(const char* file, int line, std::string_view text);

// Ends the process with `status` after writing the error (if the level
// allows). Every fatal path reports failure, so the default status is 1.
[[noreturn]] void ExitWithError(const char* file, int line, const errors::Error& err, int status);

// Where output goes; tests may redirect it to a file descriptor.
void SetOutputFd(int fd);

// A status line under the log lines of a terminal (a progress display):
// drawn over itself with a carriage return, and cleared before each log
// line so that the two never share a line. The owner draws it again when
// it likes; ClearStatusLine leaves the terminal's line empty.
void ShowStatusLine(std::string_view text);
void ClearStatusLine();
// Lines a thread keeps back instead of writing them at once: a worker that
// decodes ahead of the output keeps its lines with its results, and the
// thread that writes the results writes the lines in their place, so that
// they come out in the same order on any number of processors.
class LineHolder {
 public:
  // Takes one whole line, header and line feed included.
  virtual void Hold(std::string line) = 0;

 protected:
  ~LineHolder() = default;
};

// From now on the calling thread's lines go to `holder` (none: they are
// written again). Returns the holder that was in place. ExitWithError
// always writes.
LineHolder* HoldLines(LineHolder* holder);

// Writes a line that was held, as it was made.
void WriteHeldLine(std::string_view line);

// Whether lines carry the caller's source position (switched on by
// InitLogger with a requested level of 1 or less).
bool ShowsPosition();

namespace testhooks {
// Switches the source position off again, which the program itself never
// does; lets one test process check both header layouts.
void HidePosition();
}  // namespace testhooks

}  // namespace logging

#define LOG_AT_(level, prefix, ...)                                                        \
  do {                                                                                     \
    if (::logging::Enabled(level))                                                         \
      ::logging::WriteLine(prefix, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__));       \
  } while (0)

#define Debugf(...) LOG_AT_(::logging::LDebug, ::logging::kDebugPrefix, __VA_ARGS__)
#define Infof(...) LOG_AT_(::logging::LInfo, ::logging::kInfoPrefix, __VA_ARGS__)
#define Warnf(...) LOG_AT_(::logging::LInfo, ::logging::kWarningPrefix, __VA_ARGS__)
#define Errorf(...) LOG_AT_(::logging::LError, ::logging::kErrorPrefix, __VA_ARGS__)
// One value: its text form.
#define LogDebug(value) LOG_AT_(::logging::LDebug, ::logging::kDebugPrefix, "{}", value)
#define LogInfo(value) LOG_AT_(::logging::LInfo, ::logging::kInfoPrefix, "{}", value)
#define LogError(err) LOG_AT_(::logging::LError, ::logging::kErrorPrefix, "{}", (err).message())
#define LogErrorAndExit(err, ...) \
  ::logging::ExitWithError(__FILE__, __LINE__, (err), LOG_EXIT_STATUS_(__VA_ARGS__))
#define LOG_EXIT_STATUS_(...) (::logging::detail::FirstOr1({__VA_ARGS__}))

#define DontPanicf(...) ::logging::WritePanic(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
#define DebugDontPanicf(...)                                                   \
  do {                                                                         \
    if (::logging::Enabled(::logging::LDebug))                                 \
      ::logging::WritePanic(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__));   \
  } while (0)
#define DebugDontPanic(value) DebugDontPanicf("{}", value)

namespace logging::detail {
inline int FirstOr1(std::initializer_list<int> l) { return l.size() ? *l.begin() : 1; }
}  // namespace logging::detail

template <>
struct fmt::formatter<errors::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const errors::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
