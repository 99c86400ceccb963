#define PCRE2_CODE_UNIT_WIDTH 8
#include "detect/match/regex.h"

#include <pcre2.h>

#include <atomic>
#include <mutex>
#include <string>

namespace detect {

namespace {

// Enough for any pattern the rule format allows on values of the event's
// size, and a bound on the time a hostile one takes.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;

const pcre2_match_context* MatchContext() {
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kMatchLimit);
    pcre2_set_depth_limit(c, kDepthLimit);
    return c;
  }();
  return ctx;
}

// One match block per thread serves every pattern: only whether there is a
// match is asked, so one pair of offsets is enough.
pcre2_match_data* ThreadMatchData() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

// A pattern is matched by PCRE2's interpreter until it has been tried this
// many times, then by its JIT code: most patterns a run compiles are tried on
// a few events only (a rule is compiled when first needed), where the JIT
// compile costs more than all the matches it would speed up.
constexpr uint32_t kTestsBeforeJIT = 32;

class RegexTest final : public ValueTest {
 public:
  explicit RegexTest(pcre2_code* code) : code_(code) {}
  ~RegexTest() override {
    pcre2_code_free(jit_.load(std::memory_order_acquire));
    pcre2_code_free(code_);
  }
  RegexTest(const RegexTest&) = delete;
  RegexTest& operator=(const RegexTest&) = delete;

  bool Test(const Subject& subject) const override {
    std::string_view t = subject.raw();
    const auto match = [&](const pcre2_code* code) {
      return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), 0, 0, ThreadMatchData(),
                         const_cast<pcre2_match_context*>(MatchContext()));
    };
    if (const pcre2_code* jit = jit_.load(std::memory_order_acquire)) return match(jit) >= 0;
    if (tests_.fetch_add(1, std::memory_order_relaxed) + 1 == kTestsBeforeJIT) return match(JIT()) >= 0;
    const int rc = match(code_);
    // Where the interpreter stops at a limit, the JIT code (whose limits
    // differ) answers, as it would have from the start.
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) return match(JIT()) >= 0;
    // Over the limit counts as no match, like any other failure to match.
    return rc >= 0;
  }

 private:
  // The JIT code, made by the first thread that asks (the others wait for
  // it) in a copy, published when made: other threads may be matching with
  // the interpreter's code meanwhile. (Without the JIT, a machine that lacks
  // it, the copy matches as the interpreter does.)
  const pcre2_code* JIT() const {
    std::call_once(jitOnce_, [this] {
      pcre2_code* copy = pcre2_code_copy(code_);
      if (copy == nullptr) return;
      pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE);
      jit_.store(copy, std::memory_order_release);
    });
    const pcre2_code* jit = jit_.load(std::memory_order_acquire);
    return jit != nullptr ? jit : code_;
  }

  pcre2_code* code_;
  mutable std::atomic<pcre2_code*> jit_{nullptr};
  mutable std::atomic<uint32_t> tests_{0};
  mutable std::once_flag jitOnce_;
};

}  // namespace

errors::Error CompileRegex(std::string_view pattern, uint8_t flags, std::unique_ptr<ValueTest>* out) {
  // Event texts are UTF-8, and damaged ones are matched rather than refused.
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (flags & kRegexIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & kRegexMultiLine) options |= PCRE2_MULTILINE;
  if (flags & kRegexDotAll) options |= PCRE2_DOTALL;
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code, &offset, nullptr);
  if (!re) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    return errors::Error::New("bad regular expression '" + std::string(pattern) + "': " +
                              reinterpret_cast<const char*>(message) + " at offset " + std::to_string(offset));
  }
  *out = std::make_unique<RegexTest>(re);
  return {};
}

}  // namespace detect
