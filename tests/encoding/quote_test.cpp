#include "encoding/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuoteTextTest, EscapesLikeTheQuotedPlaceholder) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ElfFile\0"s, R"("ElfFile\x00")"},
      {"", R"("")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1f\x7f", R"("\x01\x1f\x7f")"},
      {"**\xff\xfe", R"("**\xff\xfe")"},
      // Valid printable UTF-8 passes unchanged.
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      // Truncated, overlong, surrogate and too-large sequences: byte by byte.
      {"\xc3", R"("\xc3")"},
      {"\xe6\x97", R"("\xe6\x97")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // An invalid lead byte does not swallow the ASCII after it.
      {"\xe6\x41", R"("\xe6A")"},
      // Valid but unprintable characters.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xef\xbf\xbe", R"("\ufffe")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      // Printable neighbours of unprintable ranges.
      {"\xc2\xa1", "\"\xc2\xa1\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xf3\xa0\x84\x80", "\"\xf3\xa0\x84\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding::QuoteText(c.in), c.out) << "input of " << c.in.size() << " bytes";
  }
}

}  // namespace
