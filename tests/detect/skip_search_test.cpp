// The search finds what a plain search finds: every literal at every place,
// whatever the case of the text, on texts made to hold them at the edges,
// overlapping and nowhere; both where it skips (few long literals) and where
// it looks at every place (many literals, sharing their first bytes), and
// where it reads 32 places at once (few literals, on a processor with AVX2).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "detect/match/short_literals.h"
#include "detect/match/skip_search.h"

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The values found, each once.
std::set<uint32_t> Found(const detect::SkipSearch& search, std::string_view text) {
  std::set<uint32_t> found;
  search.EachFound(
      text,
      [](void* ctx, uint32_t value) {
        static_cast<std::set<uint32_t>*>(ctx)->insert(value);
        return false;
      },
      &found);
  return found;
}

std::set<uint32_t> Expected(const std::vector<detect::SkipSearch::Literal>& literals, std::string_view text) {
  std::set<uint32_t> found;
  const std::string lower = Lower(std::string(text));
  for (const auto& l : literals) {
    if (lower.find(l.text) != std::string::npos) found.insert(l.value);
  }
  return found;
}

// Random texts over `alphabet`, with literals planted in them (some with
// their first letter in upper case).
void TryRandomTexts(const detect::SkipSearch& search, const std::vector<detect::SkipSearch::Literal>& literals,
                    const std::string& alphabet) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t length = rng() % 300;
    while (text.size() < length) {
      if (rng() % 16 == 0) {
        std::string l = literals[rng() % literals.size()].text;
        if (rng() % 2) l = std::string(1, static_cast<char>(std::toupper(l[0]))) + l.substr(1);
        text += l;
      } else {
        text += alphabet[rng() % alphabet.size()];
      }
    }
    ASSERT_EQ(Found(search, text), Expected(literals, text)) << text;
  }
}

TEST(SkipSearch, FindsWhatAPlainSearchFinds) {
  const std::vector<detect::SkipSearch::Literal> literals = {
      {"sekurlsa::", 0}, {"lsadump::", 1}, {"\\\\mimilib.dll", 2}, {"kiwi", 3}, {"eo.oe.kiwi", 4}, {"4624", 5}};
  const detect::SkipSearch search(literals, /*mayReadWide=*/false);
  const struct {
    std::string text;
    std::set<uint32_t> values;
  } cases[] = {
      {"", {}},
      {"kiw", {}},
      {"kiwi", {3}},
      {"KIWI at the end: Eo.Oe.KiWi", {3, 4}},
      {"sekurlsa::logonpasswords and LSADUMP::sam", {0, 1}},
      {R"({"Image":"C:\\Temp\\mimilib.dll","EventID":"4624"})", {2, 5}},
      {"sekurlsa:", {}},
      {"46244624", {5}},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(search, c.text), c.values) << c.text;

  EXPECT_EQ(search.How(), detect::SkipSearch::Way::Scan);
  TryRandomTexts(search, literals, "abcdeiklmosuwAEIKLMOSUW:.\\\"46 ");

  const detect::SkipSearch wide(literals);
  if (!detect::SkipSearch::CanReadWide()) GTEST_SKIP() << "no AVX2 here: the wide way is not taken";
  EXPECT_EQ(wide.How(), detect::SkipSearch::Way::Wide);
  for (const auto& c : cases) EXPECT_EQ(Found(wide, c.text), c.values) << c.text;
  TryRandomTexts(wide, literals, "abcdeiklmosuwAEIKLMOSUW:.\\\"46 ");
}

TEST(SkipSearch, SkipsOverFewLongLiterals) {
  const std::vector<detect::SkipSearch::Literal> literals = {
      {"sekurlsa::logonpasswords", 0}, {"lsadump::sam", 1}, {"\\mimilib.dll", 2}, {"invoke-mimikatz", 3}};
  const detect::SkipSearch search(literals, /*mayReadWide=*/false);
  EXPECT_EQ(search.How(), detect::SkipSearch::Way::Skip);
  EXPECT_EQ(Found(search, "run Invoke-Mimikatz; LSADUMP::SAM"), (std::set<uint32_t>{1, 3}));
  TryRandomTexts(search, literals, "abdeiklmnopsuvwzAEIKLMOSUW:.-\\ ");
  // Read wide, the places a block leaves over are skipped through.
  TryRandomTexts(detect::SkipSearch(literals), literals, "abdeiklmnopsuvwzAEIKLMOSUW:.-\\ ");
}

TEST(SkipSearch, FindsEachOfManyLiteralsThatShareTheirFirstBytes) {
  // Hundreds of literals, most starting alike ("imphash=", "\\windows\\"),
  // of every length from four bytes on.
  std::mt19937 rng(11);
  const std::string hex = "0123456789abcdef";
  std::vector<detect::SkipSearch::Literal> literals;
  for (uint32_t v = 0; v < 600; ++v) {
    std::string text = v % 3 == 0 ? "imphash=" : v % 3 == 1 ? "\\windows\\" : "";
    const size_t extra = (v % 3 == 2 ? 4 : 1) + rng() % 9;
    for (size_t i = 0; i < extra; ++i) text += hex[rng() % hex.size()];
    literals.push_back({text, v});
  }
  const detect::SkipSearch search(literals);
  EXPECT_EQ(search.How(), detect::SkipSearch::Way::Scan);
  TryRandomTexts(search, literals, "0123456789abcdefABCDEF=\\ ");
}

TEST(ShortLiterals, FindsWhatAPlainSearchFinds) {
  // The prefilter's texts shorter than SkipSearch takes, sharing first bytes,
  // in texts short and long (which are read 32 places at once, with AVX2).
  const std::vector<detect::ShortLiterals::Literal> literals = {{"3", 0}, {"10", 1}, {"1", 2}, {"c$", 3}, {"ad$", 4}};
  const detect::ShortLiterals search(literals);
  std::mt19937 rng(5);
  const std::string alphabet = "0123abcdACD$ ";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t length = rng() % 200;
    while (text.size() < length) text += alphabet[rng() % alphabet.size()];
    std::set<uint32_t> found;
    search.EachFound(
        text,
        [](void* ctx, uint32_t value) {
          static_cast<std::set<uint32_t>*>(ctx)->insert(value);
          return false;
        },
        &found);
    std::set<uint32_t> expected;
    for (const auto& l : literals) {
      if (Lower(text).find(l.text) != std::string::npos) expected.insert(l.value);
    }
    ASSERT_EQ(found, expected) << text;
  }
}

}  // namespace
