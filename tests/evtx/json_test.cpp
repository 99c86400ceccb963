// The compact JSON form of event maps: key order, escaping, times, lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "evtx/map/sable.h"

namespace evtx {
namespace {

// Ends the recursion of the overload below, once no arguments are left. Neither overload takes a
// lone key, so an odd number of arguments does not compile.
void Fill(SableMap&) {}
template <class V, class... Rest>
void Fill(SableMap& m, std::string_view key, V&& value, Rest&&... rest) {
  // Forwarding keeps a temporary a temporary, so the pointer that a nested Obj returns can be
  // moved into its element rather than copied.
  m.Set(key, SableElement(std::forward<V>(value)));
  Fill(m, std::forward<Rest>(rest)...);
}
// Builds a map from alternating keys and values. The calls nest, so Obj("a", Obj("b", "x")) stands
// for {"a":{"b":"x"}}, and entries are set in the order written, which lets tests pass keys out of
// order.
template <class... Args>
SableMapPtr Obj(Args&&... args) {
  auto m = std::make_unique<SableMap>();
  Fill(*m, std::forward<Args>(args)...);
  return m;
}

std::string JSONOf(SableElement e) {
  std::string out;
  AppendJSON(out, e);
  return out;
}

// Seconds count from 1970-01-01 UTC: At(2020, 1, 1, 0, 0, 0) is 18262 days * 86400 = 1577836800.
// Earlier dates give negative seconds, while nsec still counts forward from the second.
UTCTime At(int64_t y, int m, int d, int hh, int mm, int ss, int32_t nsec = 0) {
  return UTCTime{DaysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss, nsec};
}

// Keys are set out of order at both levels, so output in insertion order would fail. "B" (0x42)
// comes before "a" (0x61); as signed chars, the bytes of the last key would be negative and come
// before them all.
TEST(JSONTest, KeysInByteOrderAtEveryLevel) {
  SableMap m;
  m.Set("b", "1");
  m.Set("a", Obj("b", "x", "a", "y", "B", "z"));
  m.Set("B", Obj());
  // Non-ASCII keys sort after ASCII ones (bytes compared unsigned).
  m.Set("\xc3\xa9", "e-acute");
  m.Set("z", "last ascii");
  m.Set("", "empty key");
  EXPECT_EQ(ToJSON(m), "{\"\":\"empty key\",\"B\":{},\"a\":{\"B\":\"z\",\"a\":\"y\",\"b\":\"x\"},\"b\":\"1\","
                       "\"z\":\"last ascii\",\"\xc3\xa9\":\"e-acute\"}");

  // A key that is the beginning of another sorts before it, whichever was set first.
  SableMap prefixes;
  prefixes.Set("ab", "2");
  prefixes.Set("a", "1");
  prefixes.Set("abc", "3");
  EXPECT_EQ(ToJSON(prefixes), R"({"a":"1","ab":"2","abc":"3"})");
}

TEST(JSONTest, LargeMapsAreSortedToo) {
  // Sizes around the renderer's small-map limits.
  for (int n : {31, 33, 48, 49, 200}) {
    SableMap m;
    std::vector<std::string> keys;
    for (int i = n - 1; i >= 0; --i) {
      // Scatters the keys: i = 1 gives k919 and i = 2 gives k838. 7919 and 1000 share no factor,
      // so no two i below 1000 give the same key. The numbers differ in length, so byte order is
      // not number order: k190 (i = 10) comes before k28 (i = 12).
      std::string k = "k" + std::to_string(i * 7919 % 1000);
      m.Set(k, k);
      keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string want = "{";
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) want += ",";
      want += "\"" + keys[i] + "\":\"" + keys[i] + "\"";
    }
    want += "}";
    EXPECT_EQ(ToJSON(m), want) << n << " entries";
  }
}

// Overlong forms (c0 af), surrogates (ed a0 80) and values past U+10FFFF (f4 90 80 80) are invalid
// as a whole, so each of their bytes gives a replacement. After a cut sequence, reading resumes at
// the next byte: e2 82 e2 82 ac gives two replacements and then the intact character.
TEST(JSONTest, TextEscaping) {
  struct Case {
    // A std::string rather than a char pointer, so that the case of a single zero byte keeps its
    // length of 1.
    std::string text;
    std::string json;
  } cases[] = {
      {"plain text", "\"plain text\""},
      {"", "\"\""},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\n", R"("\n")"},
      {"\r", R"("\r")"},
      {"\t", R"("\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01", R"("\u0001")"},
      {"\b", R"("\u0008")"},
      {"\f", R"("\u000c")"},
      {"\x1f", R"("\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<", R"("\u003c")"},
      {">", R"("\u003e")"},
      {"&", R"("\u0026")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"/'", "\"/'\""},
      // Valid multibyte characters stay as they are.
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
      // Line and paragraph separators are escaped; their neighbour U+202A is not.
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe2\x80\xa9", R"("\u2029")"},
      {"a\xe2\x80\xa8" "b", R"("a\u2028b")"},
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},
      // Every byte outside a valid sequence becomes one replacement.
      {"\xff", R"("\ufffd")"},
      {"\x80", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},
      {"\xc3(", R"("\ufffd(")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xc1\xbf", R"("\ufffd\ufffd")"},
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"\xe0\x9f\xbf", R"("\ufffd\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xed\xbf\xbf", R"("\ufffd\ufffd\ufffd")"},
      {"\xf0\x80\x80\xaf", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xf5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"a\xe2\x82" "b", R"("a\ufffd\ufffdb")"},
      {"\xe2\x82\xe2\x82\xac", "\"\\ufffd\\ufffd\xe2\x82\xac\""},
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
      {"\xc3\xa9\xff<\n", "\"\xc3\xa9\\ufffd\\u003c\\n\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJSONString(out, c.text);
    EXPECT_EQ(out, c.json) << "input bytes: " << testing::PrintToString(c.text);
  }

  // Keys are escaped the same way as values.
  SableMap m;
  m.Set("<k>", "v");
  EXPECT_EQ(ToJSON(m), R"({"\u003ck\u003e":"v"})");
}

// Trailing zeros of the fraction go, and with a zero fraction the point goes too: 120000000 ns
// prints as .12, 1 ns needs all nine digits. Years are padded to four digits, with a minus sign
// put before the padding, and longer ones are not cut. Second -1 with 500000000 ns is half a
// second before 1970.
TEST(JSONTest, TimesAreUTCWithTrimmedNanoseconds) {
  struct Case {
    UTCTime t;
    std::string json;
  } cases[] = {
      {At(2020, 1, 1, 0, 0, 0), R"("2020-01-01T00:00:00Z")"},
      {At(2020, 1, 1, 0, 0, 0, 120000000), R"("2020-01-01T00:00:00.12Z")"},
      {At(2020, 1, 1, 0, 0, 0, 1), R"("2020-01-01T00:00:00.000000001Z")"},
      {At(2019, 3, 4, 5, 6, 7, 123456789), R"("2019-03-04T05:06:07.123456789Z")"},
      {At(1601, 1, 1, 0, 0, 0), R"("1601-01-01T00:00:00Z")"},
      {At(999, 12, 31, 23, 59, 59), R"("0999-12-31T23:59:59Z")"},
      {At(5, 6, 7, 8, 9, 10), R"("0005-06-07T08:09:10Z")"},
      {UTCTime::Zero(), R"("0001-01-01T00:00:00Z")"},
      {At(12345, 6, 7, 8, 9, 10, 500000000), R"("12345-06-07T08:09:10.5Z")"},
      {At(-1, 1, 1, 0, 0, 0), R"("-0001-01-01T00:00:00Z")"},
      {At(0, 2, 29, 0, 0, 0), R"("0000-02-29T00:00:00Z")"},
      {UTCTime{-1, 500000000}, R"("1969-12-31T23:59:59.5Z")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONOf(c.t), c.json) << c.t.sec << "s " << c.t.nsec << "ns";
  }
}

TEST(JSONTest, TimeTakenInALocalZoneIsPrintedInUTC) {
  // The creation time 10:15:30.5 at UTC+02:00 prints as 08:15:30.5Z, whatever
  // the host's zone.
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text that getenv points to; afterwards old only
  // tells whether the variable existed.
  std::string saved = old ? old : "";
  // POSIX offsets count westwards, so CET-1 is UTC+1. Summer time runs from the last Sunday of
  // March to the last of October, which puts 1 June at UTC+2.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  SableMap m;
  m.Set("SystemTime", "2020-06-01T10:15:30.5+02:00");
  UTCTime t;
  ASSERT_TRUE(m.GetTime(Path("SystemTime"), &t).ok());
  EXPECT_EQ(LocalRFC3339Nano(t, true), "2020-06-01T10:15:30.5+02:00");
  EXPECT_EQ(JSONOf(t), R"("2020-06-01T08:15:30.5Z")");
  // The zone belongs to the whole process, so it is put back for later tests; a variable that was
  // absent is removed again.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The flag in front of a list tells an empty list, printed as [], from an absent one, printed as
// null. Bytes print as padded Base64: one byte ends in ==, two in =, three need no padding.
TEST(JSONTest, ListsBytesAndNull) {
  struct Case {
    std::string name;
    SableElement value;
    std::string json;
  };
  Case cases[] = {
      {"text list", TextList{true, {"a", "<b>", ""}}, R"(["a","\u003cb\u003e",""])"},
      {"empty text list", TextList{true, {}}, "[]"},
      {"absent text list", TextList{}, "null"},
      {"u16 list", U16List{true, {0, 1, 65535}}, "[0,1,65535]"},
      {"absent u16 list", U16List{}, "null"},
      {"u64 list", U64List{true, {7, 18446744073709551615ULL}}, "[7,18446744073709551615]"},
      {"empty u64 list", U64List{true, {}}, "[]"},
      {"absent u64 list", U64List{}, "null"},
      {"no bytes", Bytes{""}, R"("")"},
      {"one byte", Bytes{"f"}, R"("Zg==")"},
      {"two bytes", Bytes{"fo"}, R"("Zm8=")"},
      {"three bytes", Bytes{"foo"}, R"("Zm9v")"},
      {"four bytes", Bytes{"foob"}, R"("Zm9vYg==")"},
      {"high bytes", Bytes{std::string("\xff\xfe\x00\xfb", 4)}, R"("//4A+w==")"},
      {"null", Null{}, "null"},
      {"null map pointer", SableMapPtr(), "null"},
      {"empty map", Obj(), "{}"},
  };
  // Not const, because each value is moved out into JSONOf; a case can be rendered only once.
  for (auto& c : cases) {
    EXPECT_EQ(JSONOf(std::move(c.value)), c.json) << c.name;
  }
}

TEST(JSONTest, WholeEventIsCompactAndAppendsToTheBuffer) {
  SableMap ev;
  ev.Set("Event",
         Obj("System",
             Obj("TimeCreated", Obj("SystemTime", At(2019, 3, 4, 5, 6, 7, 120000000)), "EventID",
                 Obj("Value", "4624", "Qualifiers", "0"), "Channel", "Security", "Level", Null{}),
             "EventData", Obj("Data", TextList{true, {"x", "y"}}, "Binary", Bytes{"ab"}, "Ids", U16List{})));
  std::string out = "prefix ";
  AppendJSON(out, ev);
  EXPECT_EQ(out,
            "prefix {\"Event\":{\"EventData\":{\"Binary\":\"YWI=\",\"Data\":[\"x\",\"y\"],\"Ids\":null},"
            "\"System\":{\"Channel\":\"Security\",\"EventID\":{\"Qualifiers\":\"0\",\"Value\":\"4624\"},"
            "\"Level\":null,\"TimeCreated\":{\"SystemTime\":\"2019-03-04T05:06:07.12Z\"}}}}");
  // Skips the seven characters of "prefix ", which AppendJSON had to leave in place.
  EXPECT_EQ(ToJSON(ev), out.substr(7));
}

}  // namespace
}  // namespace evtx
