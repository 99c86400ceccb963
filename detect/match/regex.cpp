#define PCRE2_CODE_UNIT_WIDTH 8
#include "detect/match/regex.h"

#include <pcre2.h>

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

class RegexTest final : public ValueTest {
 public:
  explicit RegexTest(pcre2_code* code) : code_(code) {}
  ~RegexTest() override { pcre2_code_free(code_); }
  RegexTest(const RegexTest&) = delete;
  RegexTest& operator=(const RegexTest&) = delete;

  bool Test(const Subject& subject) const override {
    std::string_view t = subject.raw();
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), 0, 0, ThreadMatchData(),
                         const_cast<pcre2_match_context*>(MatchContext()));
    // Over the limit counts as no match, like any other failure to match.
    return rc >= 0;
  }

 private:
  pcre2_code* code_;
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
  // Without the JIT (a machine that lacks it) the interpreter does the same.
  pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  *out = std::make_unique<RegexTest>(re);
  return {};
}

}  // namespace detect
