// The calling thread's stack as text, for the reports of the DontPanic family.
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "log/log.h"

namespace logging {

namespace {

constexpr int kMaxFrames = 64;

// One frame of backtrace_symbols, "module(symbol+0xoff) [0xaddr]", as
// "symbol+0xoff at module [0xaddr]" with the symbol demangled.
std::string describeFrame(std::string_view raw) {
  const size_t open = raw.find('(');
  const size_t close = raw.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::string(raw);

  const std::string_view module = raw.substr(0, open);
  const std::string_view inside = raw.substr(open + 1, close - open - 1);
  std::string_view address = raw.substr(close + 1);
  while (!address.empty() && address.front() == ' ') address.remove_prefix(1);

  const size_t plus = inside.rfind('+');
  const std::string mangled(inside.substr(0, plus == std::string_view::npos ? inside.size() : plus));
  const std::string_view offset = plus == std::string_view::npos ? std::string_view() : inside.substr(plus);

  std::string out;
  if (mangled.empty()) {
    out += "?? at ";
    out += module;
    out += offset;
  } else {
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    out += (status == 0 && demangled != nullptr) ? demangled : mangled.c_str();
    std::free(demangled);
    out += offset;
    out += " at ";
    out += module;
  }
  if (!address.empty()) {
    out += ' ';
    out += address;
  }
  return out;
}

}  // namespace

__attribute__((noinline)) std::string StackText() {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  char** symbols = count > 0 ? backtrace_symbols(frames, count) : nullptr;
  if (symbols == nullptr) return "(stack unavailable)\n";

  std::string out;
  // Frame 0 is this function; the report starts at its caller.
  for (int i = 1; i < count; ++i) {
    out += '#';
    out += std::to_string(i - 1);
    out += ' ';
    out += describeFrame(symbols[i]);
    out += '\n';
  }
  std::free(symbols);
  if (out.empty()) out = "(stack unavailable)\n";
  return out;
}

}  // namespace logging
