#include "dateutil/dateutil.h"

#include <cstdio>
#include <cstdlib>

namespace dateutil {

namespace {

enum FormIndex { kANSIC, kUnixDate, kRubyDate, kRFC822, kRFC822Z, kRFC850, kRFC1123, kRFC1123Z, kRFC3339, kRFC3339Nano };

std::vector<DateString> BuildForms() {
  // Pieces of the recognising patterns.
  const std::string name3 = "[A-Z][a-z]{2}";       // Mon, Jan
  const std::string name = "[A-Z][a-z]*";          // Monday, January
  const std::string day2 = "[0-3][0-9]";           // 02
  const std::string day = "([0-9]|" + day2 + ")";  // 2 or 02
  const std::string hhmm = "[0-2][0-9]:[0-6][0-9]";
  const std::string hhmmss = hhmm + ":[0-6][0-9]";
  const std::string zone = "[A-Z]+";          // MST
  const std::string offset = "[+-][0-9]{4}";  // -0700

  std::vector<DateString> forms;
  forms.reserve(10);
  forms.push_back(NewDateString(name3 + " " + name3 + " " + day + " " + hhmmss + " [0-9]{4}",  //
                                "Mon Jan _2 15:04:05 2006"));
  forms.push_back(NewDateString(name3 + " " + name3 + " " + day + " " + hhmmss + " " + zone + " [0-9]{4}",
                                "Mon Jan _2 15:04:05 MST 2006"));
  forms.push_back(NewDateString(name3 + " " + name3 + " " + day2 + " " + hhmmss + " " + offset + " [0-9]{4}",
                                "Mon Jan 02 15:04:05 -0700 2006"));
  forms.push_back(NewDateString(day2 + " " + name3 + " [0-9]{2} " + hhmm + " " + zone,  //
                                "02 Jan 06 15:04 MST"));
  forms.push_back(NewDateString(day2 + " " + name3 + " [0-9]{2} " + hhmm + " " + offset,  //
                                "02 Jan 06 15:04 -0700"));
  forms.push_back(NewDateString(name + ", " + day2 + "-" + name + "-[0-9]{2} " + hhmmss + " " + zone,
                                "Monday, 02-Jan-06 15:04:05 MST"));
  forms.push_back(NewDateString(name3 + ", " + day2 + " " + name + " [0-9]{4} " + hhmmss + " " + zone,
                                "Mon, 02 Jan 2006 15:04:05 MST"));
  forms.push_back(NewDateString(name3 + ", " + day2 + " " + name + " [0-9]{4} " + hhmmss + " " + offset,
                                "Mon, 02 Jan 2006 15:04:05 -0700"));
  forms.push_back(NewDateString(
      R"([0-9]{4}-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-6][0-9]:[0-6][0-9](Z|[+-][0-1][0-9]:[0-6][0-9]))",
      "2006-01-02T15:04:05Z07:00"));
  // One to nine fraction digits: the times that quarry prints are trimmed
  // of trailing zeros, and each of them can be given back to it.
  forms.push_back(NewDateString(
      R"([0-9]{4}-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-6][0-9]:[0-6][0-9]\.[0-9]{1,9}(Z|[+-][0-1][0-9]:[0-6][0-9]))",
      "2006-01-02T15:04:05.999999999Z07:00"));
  return forms;
}

}  // namespace

bool DateString::Match(std::string_view text) const { return std::regex_search(text.begin(), text.end(), Regexp); }

ParseResult DateString::Parse(std::string_view text) const { return ParseWithLayout(Layout, text); }

DateString NewDateString(const std::string& pattern, std::string layout) {
  auto flags = std::regex::ECMAScript | std::regex::optimize;
#if defined(__GLIBCXX__)
  // The default matcher of this library recurses once per character that a
  // repetition takes: a long run of letters in an option's value overflows
  // the stack. The patterns have no back-references, so the matcher that
  // keeps a set of states instead gives the same answers.
  flags |= std::regex_constants::__polynomial;
#endif
  try {
    return DateString{std::regex(pattern, flags), std::move(layout)};
  } catch (const std::regex_error& e) {
    std::fprintf(stderr, "dateutil: bad date pattern %s: %s\n", pattern.c_str(), e.what());
    std::abort();
  }
}

const std::vector<DateString>& allDateStrings() {
  static const std::vector<DateString> forms = BuildForms();
  return forms;
}

const DateString& ANSIC() { return allDateStrings()[kANSIC]; }
const DateString& UnixDate() { return allDateStrings()[kUnixDate]; }
const DateString& RubyDate() { return allDateStrings()[kRubyDate]; }
const DateString& RFC822() { return allDateStrings()[kRFC822]; }
const DateString& RFC822Z() { return allDateStrings()[kRFC822Z]; }
const DateString& RFC850() { return allDateStrings()[kRFC850]; }
const DateString& RFC1123() { return allDateStrings()[kRFC1123]; }
const DateString& RFC1123Z() { return allDateStrings()[kRFC1123Z]; }
const DateString& RFC3339() { return allDateStrings()[kRFC3339]; }
const DateString& RFC3339Nano() { return allDateStrings()[kRFC3339Nano]; }

ParseResult Parse(std::string_view text) {
  for (const DateString& form : allDateStrings()) {
    if (form.Match(text)) return form.Parse(text);
  }
  return ParseResult{Time{}, UnknownDateFormatError{std::string(text)}.ToError()};
}

}  // namespace dateutil
