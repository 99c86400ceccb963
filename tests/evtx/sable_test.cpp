// Paths, typed reads, deletion and merging of the event map.
#include <gtest/gtest.h>

#include "evtx/map/sable.h"

namespace evtx {
namespace {

// These tests pin down how an event map is addressed, read, changed and merged. Fill and Obj build
// nested maps, and SampleEvent uses them to make the event that many tests start from. Path turns
// text into keys, Get walks those keys through nested maps, and GetString, GetInt and GetTime add
// type checks and parsing. The field accessors and Strict readers return zero values in place of
// errors. The remaining tests change maps through Set, Del, Erase, Add and Clone, and often
// compare the result as JSON text.
void Fill(SableMap&) {}
// Takes one key and value off the front and recurses on the rest until the overload without pairs
// ends it. That overload has to be declared first so the recursive call can find it. A key without
// a value does not compile, because no overload accepts a single leftover argument.
template <class V, class... Rest>
void Fill(SableMap& m, std::string_view key, V&& value, Rest&&... rest) {
  m.Set(key, SableElement(std::forward<V>(value)));
  // Pairs are stored from left to right, so if a key is repeated the later value wins, as Set
  // replaces.
  Fill(m, std::forward<Rest>(rest)...);
}
// A map from alternating keys and values.
template <class... Args>
SableMapPtr Obj(Args&&... args) {
  // With no arguments this still allocates a map, so Obj() is an empty map rather than a null
  // pointer. The caller owns the result.
  auto m = std::make_unique<SableMap>();
  Fill(*m, std::forward<Args>(args)...);
  return m;
}

// Adds the time of day to the day count in seconds: 05:06:07 contributes 5*3600 + 6*60 + 7 =
// 18367. Nanoseconds stay in their own field, and values outside the usual ranges are not checked.
UTCTime At(int64_t y, int m, int d, int hh, int mm, int ss, int32_t nsec = 0) {
  return UTCTime{DaysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss, nsec};
}

// An event as the builder shapes it: Event/System/... plus EventData.
SableMap SampleEvent(SableElement eventID) {
  // The caller picks the shape of EventID, either plain text or a map holding Value, and the
  // element is moved into the event. SystemTime is stored as a time rather than text, and Level is
  // present but null, so tests can tell null from missing.
  SableMap m;
  m.Set("Event", Obj("xmlns", "http://schemas.microsoft.com/win/2004/08/events/event",
                     "System",
                     Obj("Channel", "Security", "EventID", std::move(eventID), "EventRecordID", "1234",
                         "TimeCreated", Obj("SystemTime", At(2019, 3, 4, 5, 6, 7, 123000000)), "Level", Null{}),
                     "EventData", Obj("Name", "value")));
  return m;
}

// Slashes are trimmed at the ends only, so "a//b" keeps an empty key in the middle. Text with
// nothing left after trimming gives one empty key, not an empty list.
TEST(SablePathTest, SplitsAtSlashesAfterTrimmingBothEnds) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;
  } cases[] = {
      {"/Event/System/Channel", {"Event", "System", "Channel"}},
      {"Event/System/Channel/", {"Event", "System", "Channel"}},
      {"///Event/System///", {"Event", "System"}},
      {"a//b", {"a", "", "b"}},
      {"", {""}},
      {"/", {""}},
      {"Event", {"Event"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Path(c.text).keys, c.keys) << "text: \"" << c.text << "\"";
  }
  EXPECT_EQ(Path("/Event/System/Channel").String(), "Event/System/Channel");
  EXPECT_EQ(SablePath{}.String(), "");
}

// EventIDPath2 goes one key deeper than EventIDPath, to reach the number when EventID is a map.
TEST(SablePathTest, WellKnownPaths) {
  EXPECT_EQ(XmlnsPath().String(), "Event/xmlns");
  EXPECT_EQ(ChannelPath().String(), "Event/System/Channel");
  EXPECT_EQ(EventIDPath().String(), "Event/System/EventID");
  EXPECT_EQ(EventIDPath2().String(), "Event/System/EventID/Value");
  EXPECT_EQ(EventRecordIDPath().String(), "Event/System/EventRecordID");
  EXPECT_EQ(SystemTimePath().String(), "Event/System/TimeCreated/SystemTime");
  EXPECT_EQ(UserIDPath().String(), "Event/System/Security/UserID");
}

// The message starts at the key where the walk stopped, leaving out the maps already entered. For
// Event/System/Channel/Name, the walk enters Event and System, but Channel holds text and cannot
// be entered, so "Channel/Name" is reported. A null value blocks the walk in the same way. The
// default path prints as nothing, hence the two spaces in its message.
TEST(SableGetTest, FailuresNameTheUnresolvedRestOfThePath) {
  SableMap ev = SampleEvent("4624");
  struct Case {
    SablePath path;
    std::string message;
  } cases[] = {
      {Path("Event/System/Foo"), "Element at path Foo not found"},
      {Path("Event/System/Channel/Name"), "Element at path Channel/Name not found"},
      {Path("Nope/System"), "Element at path Nope/System not found"},
      {Path("Event/System/Level/Deeper"), "Element at path Level/Deeper not found"},
      {SablePath{}, "Element at path  not found"},
  };
  for (const auto& c : cases) {
    // A fresh error for each case keeps an earlier message from satisfying a later check.
    errors::Error err;
    EXPECT_EQ(ev.Get(c.path, &err), nullptr) << c.path.String();
    EXPECT_EQ(err.message(), c.message);
  }
  // Without an error slot the lookup just reports absence.
  EXPECT_EQ(ev.Get(Path("Nope"), nullptr), nullptr);
}

TEST(SableGetTest, ReturnsTheValueHeldInTheEvent) {
  SableMap ev = SampleEvent("4624");
  errors::Error err;
  const SableElement* channel = ev.Get(Path("Event/System/Channel"), &err);
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(channel->text(), "Security");

  // A null value at the end of the path is found, not missing.
  const SableElement* level = ev.Get(Path("Event/System/Level"), &err);
  ASSERT_NE(level, nullptr);
  // Callers have two things to check: a nullptr result means the element is absent, while IsNull()
  // means it is there without a value.
  EXPECT_TRUE(level->IsNull());

  // A nested map comes back by reference: the very map inside the event.
  const SableElement* system = ev.Get(Path("Event/System"), &err);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(&system->map(), &ev.Find("Event")->map().Find("System")->map());
}

// Only text is accepted; other kinds are not converted, and the message names the kind found.
// Default lists still report their own type, so the answer depends on the kind and not on the
// contents.
TEST(SableGetTest, GetStringReportsKindOrPassesGetErrorOn) {
  SableMap m;
  m.Set("text", "hello");
  m.Set("map", Obj());
  m.Set("null", Null{});
  m.Set("time", UTCTime{});
  m.Set("texts", TextList{});
  m.Set("u16", U16List{});
  m.Set("u64", U64List{});
  m.Set("bytes", Bytes{});

  std::string s;
  EXPECT_TRUE(m.GetString(Path("text"), &s).ok());
  EXPECT_EQ(s, "hello");

  // The last two rows differ because "map" can be entered, leaving only "inner" unresolved, while
  // "text" cannot, so its key stays in the message.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"map", "Bad type expect string got map"},
      {"null", "Bad type expect string got <nil>"},
      {"time", "Bad type expect string got time"},
      {"texts", "Bad type expect string got []string"},
      {"u16", "Bad type expect string got []uint16"},
      {"u64", "Bad type expect string got []uint64"},
      {"bytes", "Bad type expect string got []byte"},
      {"map/inner", "Element at path inner not found"},
      {"text/inner", "Element at path text/inner not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.GetString(Path(c.path), &s).message(), c.message) << c.path;
  }
}

// The whole text must be decimal digits after at most one sign; spaces, prefixes and underscores
// are rejected. Digits are read from the left, so "99999999999999999999x" is reported as out of
// range before the x matters. The quoted text in the message is escaped, which is why a newline
// appears as \n.
TEST(SableGetTest, GetIntParsesStrictDecimal) {
  struct Case {
    std::string text;
    int64_t value;
    std::string message;  // empty when the text parses
  } cases[] = {
      {"4624", 4624, ""},
      {"+7", 7, ""},
      {"-12", -12, ""},
      {"007", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "invalid integer \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 0, "invalid integer \"-9223372036854775809\": value out of range"},
      {"99999999999999999999x", 0, "invalid integer \"99999999999999999999x\": value out of range"},
      {"0x10", 0, "invalid integer \"0x10\": invalid syntax"},
      {"", 0, "invalid integer \"\": invalid syntax"},
      {"+", 0, "invalid integer \"+\": invalid syntax"},
      {"-", 0, "invalid integer \"-\": invalid syntax"},
      {"+-1", 0, "invalid integer \"+-1\": invalid syntax"},
      {" 1", 0, "invalid integer \" 1\": invalid syntax"},
      {"1 ", 0, "invalid integer \"1 \": invalid syntax"},
      {"1_000", 0, "invalid integer \"1_000\": invalid syntax"},
      {"1\n", 0, "invalid integer \"1\\n\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SableMap m;
    m.Set("n", c.text);
    // No row expects -1, so a successful call that failed to write its result would be noticed.
    int64_t v = -1;
    errors::Error err = m.GetInt(Path("n"), &v);
    EXPECT_EQ(err.message(), c.message) << c.text;
    // The output is compared only on success; nothing is promised here about its value after an
    // error.
    if (c.message.empty()) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Unlike Get, GetInt reports the full path, and it gives the same "not found" message whether the
// element is missing, a map or null. The message alone therefore does not prove absence.
TEST(SableGetTest, GetIntNamesTheWholePathWhenNoTextIsThere) {
  SableMap ev = SampleEvent("4624");
  int64_t v;
  EXPECT_EQ(ev.GetInt(Path("Event/System/Nope"), &v).message(), "Element at path Event/System/Nope not found");
  EXPECT_EQ(ev.GetInt(Path("Event/System"), &v).message(), "Element at path Event/System not found");
  EXPECT_EQ(ev.GetInt(Path("Event/System/Level"), &v).message(), "Element at path Event/System/Level not found");
  // Each failure is a new error value.
  EXPECT_FALSE(ev.GetInt(Path("x"), &v).Is(ev.GetInt(Path("x"), &v)));
}

// Offsets are folded into UTC by subtracting them: 05:06:07.5+02:00 becomes 03:06:07.5, and
// 05:06:07-01:30 becomes 06:36:07. The fraction may have up to nine digits, and a one-digit hour
// is accepted. The first instant of year 1 equals UTCTime::Zero(), so a parsed time can also be
// the zero value.
TEST(SableGetTest, GetTimeReturnsTimesAndParsesRFC3339Text) {
  struct Case {
    std::string text;
    UTCTime want;
  } cases[] = {
      {"2019-03-04T05:06:07.123Z", At(2019, 3, 4, 5, 6, 7, 123000000)},
      {"2019-03-04T05:06:07Z", At(2019, 3, 4, 5, 6, 7)},
      {"2019-03-04T05:06:07.123456789Z", At(2019, 3, 4, 5, 6, 7, 123456789)},
      {"2019-03-04T05:06:07.5+02:00", At(2019, 3, 4, 3, 6, 7, 500000000)},
      {"2019-03-04T05:06:07-01:30", At(2019, 3, 4, 6, 36, 7)},
      {"2019-03-04T5:06:07Z", At(2019, 3, 4, 5, 6, 7)},
      {"2020-02-29T23:59:59Z", At(2020, 2, 29, 23, 59, 59)},
      {"0001-01-01T00:00:00Z", UTCTime::Zero()},
      {"1601-01-01T00:00:00Z", At(1601, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SableMap m;
    m.Set("t", c.text);
    UTCTime got;
    errors::Error err = m.GetTime(Path("t"), &got);
    EXPECT_TRUE(err.ok()) << c.text << ": " << err.message();
    EXPECT_EQ(got, c.want) << c.text;
  }

  // A value already stored as a time comes back unchanged, including its fraction of a second.
  SableMap m;
  const UTCTime stored = At(2020, 6, 1, 8, 15, 30, 500000000);
  m.Set("t", stored);
  UTCTime got;
  EXPECT_TRUE(m.GetTime(Path("t"), &got).ok());
  EXPECT_EQ(got, stored);
}

// A wrong kind gives a conversion error, while a missing element is reported with its full path,
// "map/nope", where GetString would name only "nope".
TEST(SableGetTest, GetTimeFailures) {
  SableMap m;
  m.Set("map", Obj("a", "b"));
  m.Set("null", Null{});
  m.Set("list", TextList{true, {"x"}});
  UTCTime t;
  EXPECT_EQ(m.GetTime(Path("map"), &t).message(), "Cannot convert map to time.Time");
  EXPECT_EQ(m.GetTime(Path("null"), &t).message(), "Cannot convert <nil> to time.Time");
  EXPECT_EQ(m.GetTime(Path("list"), &t).message(), "Cannot convert []string to time.Time");
  EXPECT_EQ(m.GetTime(Path("map/nope"), &t).message(), "Element at path map/nope not found");

  // Layout errors quote the text left where parsing stopped. With ten fraction digits, nine are
  // consumed and "1Z" remains where the zone should be; a dot without digits is not taken as a
  // fraction, so ".Z" remains. An offset needs its colon. Well-formed text can still fail on
  // range: 2019 has no 29 February, and second 60 is refused.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"2019-03-04 05:06:07Z",
       "parsing time \"2019-03-04 05:06:07Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \" 05:06:07Z\" as \"T\""},
      {"2019-03-04T05:06:07",
       "parsing time \"2019-03-04T05:06:07\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"Z07:00\""},
      {"19-03-04T05:06:07Z",
       "parsing time \"19-03-04T05:06:07Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"19-03-04T05:06:07Z\" as "
       "\"2006\""},
      {"2019-03-04T05:06:07.1234567891Z",
       "parsing time \"2019-03-04T05:06:07.1234567891Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"1Z\" as "
       "\"Z07:00\""},
      {"2019-03-04T05:06:07.Z",
       "parsing time \"2019-03-04T05:06:07.Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \".Z\" as \"Z07:00\""},
      {"2019-03-04T05:06:07+0200",
       "parsing time \"2019-03-04T05:06:07+0200\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"+0200\" as "
       "\"Z07:00\""},
      {"2019-03-04T05:06:07Zjunk", "parsing time \"2019-03-04T05:06:07Zjunk\": extra text: \"junk\""},
      {"2019-13-04T05:06:07Z", "parsing time \"2019-13-04T05:06:07Z\": month out of range"},
      {"2019-02-29T05:06:07Z", "parsing time \"2019-02-29T05:06:07Z\": day out of range"},
      {"2019-04-00T05:06:07Z", "parsing time \"2019-04-00T05:06:07Z\": day out of range"},
      {"2019-03-04T24:06:07Z", "parsing time \"2019-03-04T24:06:07Z\": hour out of range"},
      {"2019-03-04T05:60:07Z", "parsing time \"2019-03-04T05:60:07Z\": minute out of range"},
      {"2019-03-04T05:06:60Z", "parsing time \"2019-03-04T05:06:60Z\": second out of range"},
  };
  for (const auto& c : cases) {
    SableMap tm;
    tm.Set("t", c.text);
    EXPECT_EQ(tm.GetTime(Path("t"), &t).message(), c.message) << c.text;
  }
}

// Numbers are stored as text in the event and parsed on each read, while TimeCreated returns the
// stored SystemTime.
TEST(SableAccessorsTest, ReadTheWellKnownFields) {
  SableMap ev = SampleEvent("4624");
  EXPECT_EQ(ev.EventID(), 4624);
  EXPECT_EQ(ev.Channel(), "Security");
  EXPECT_EQ(ev.EventRecordID(), 1234);
  EXPECT_EQ(ev.TimeCreated(), At(2019, 3, 4, 5, 6, 7, 123000000));
  EXPECT_EQ(ev.GetStringStrict(ChannelPath()), "Security");
  EXPECT_EQ(ev.GetIntStrict(EventRecordIDPath()), 1234);

  // An EventID element with attributes keeps its number under Value.
  SableMap qualified = SampleEvent(Obj("Qualifiers", "16384", "Value", "7036"));
  // EventID is a map here, so the number comes from Value and Qualifiers plays no part.
  EXPECT_EQ(qualified.EventID(), 7036);
}

// Zero results cover both absent fields and unusable ones, so a caller who must tell them from a
// real 0 needs the readers that return an error.
TEST(SableAccessorsTest, MissingOrMalformedFieldsGiveZeroValues) {
  SableMap empty;
  SableMap malformed = SampleEvent("0x1210");
  // map() refers to the nested map itself, so these calls change the event in place. Each one
  // swaps a good value for one its accessor cannot use: a map for text, a word for a number, and
  // unparsable text for a time.
  malformed.Find("Event")->map().Find("System")->map().Set("Channel", Obj());
  malformed.Find("Event")->map().Find("System")->map().Set("EventRecordID", "twelve");
  malformed.Find("Event")->map().Find("System")->map().Find("TimeCreated")->map().Set("SystemTime", "yesterday");
  for (const SableMap* m : {&empty, &malformed}) {
    EXPECT_EQ(m->EventID(), 0);
    EXPECT_EQ(m->Channel(), "");
    EXPECT_EQ(m->EventRecordID(), 0);
    EXPECT_TRUE(m->TimeCreated().IsZero());
    // Despite its name, the Strict reader also answers a missing element with a zero value.
    EXPECT_TRUE(m->GetTimeStrict(Path("Nope")).IsZero());
  }
}

// Only the last key is removed, from the map the earlier keys lead to. If the walk fails, nothing
// changes: "a/b/c" stops at the text in b and leaves b in place. Deleting "a" drops its whole
// subtree.
TEST(SableDelTest, RemovesOnlyTheAddressedEntry) {
  struct Case {
    SablePath path;
    std::string wantJSON;
  } cases[] = {
      {SablePath{}, R"({"a":{"b":"1","c":"2"},"d":"3"})"},
      {Path("nope"), R"({"a":{"b":"1","c":"2"},"d":"3"})"},
      {Path("a/nope"), R"({"a":{"b":"1","c":"2"},"d":"3"})"},
      {Path("d/b"), R"({"a":{"b":"1","c":"2"},"d":"3"})"},
      {Path("a/b/c"), R"({"a":{"b":"1","c":"2"},"d":"3"})"},
      {Path("a/b"), R"({"a":{"c":"2"},"d":"3"})"},
      {Path("a"), R"({"d":"3"})"},
      {Path("d"), R"({"a":{"b":"1","c":"2"}})"},
  };
  for (const auto& c : cases) {
    // Del changes the map, so each case starts from a new one.
    SableMap m;
    m.Set("a", Obj("b", "1", "c", "2"));
    m.Set("d", "3");
    m.Del(c.path);
    EXPECT_EQ(ToJSON(m), c.wantJSON) << c.path.String();
  }
}

TEST(SableDelTest, DelXmlnsKeepsTheRestOfEvent) {
  SableMap ev = SampleEvent("4624");
  ev.DelXmlns();
  // This reference is held across the second DelXmlns call, so the checks rely on the nested map
  // staying in place.
  const SableMap& event = ev.Find("Event")->map();
  EXPECT_FALSE(event.Contains("xmlns"));
  EXPECT_TRUE(event.HasKeys({"System", "EventData"}));
  EXPECT_EQ(event.size(), 2u);
  ev.DelXmlns();  // nothing left to remove
  EXPECT_EQ(event.size(), 2u);
}

// Keys are compared literally and not split at slashes, so "Event/System" is not found even though
// that path exists. An empty list is satisfied by every map.
TEST(SableMapTest, HasKeysLooksAtTheTopLevelOnly) {
  SableMap ev = SampleEvent("4624");
  ev.Set("Other", "x");
  EXPECT_TRUE(ev.HasKeys({}));
  EXPECT_TRUE(ev.HasKeys({"Event"}));
  EXPECT_TRUE(ev.HasKeys({"Event", "Other"}));
  EXPECT_FALSE(ev.HasKeys({"Event", "Missing"}));
  EXPECT_FALSE(ev.HasKeys({"Event/System"}));
  EXPECT_FALSE(ev.HasKeys({"System"}));
  EXPECT_TRUE(ev.HasKeys(std::vector<std::string>{}));
  EXPECT_TRUE(ev.HasKeys(std::vector<std::string>{"Other", "Event"}));
  EXPECT_FALSE(ev.HasKeys(std::vector<std::string>{"Other", "Event/System"}));
}

// Setting "a" twice leaves two entries, with the later value kept. Erasing an unknown key does
// nothing.
TEST(SableMapTest, SetReplacesAndEraseRemoves) {
  SableMap m;
  m.Set("a", "1");
  m.Set("b", "2");
  m.Set("a", "3");
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.Find("a")->text(), "3");
  m.Erase("a");
  m.Erase("missing");
  EXPECT_EQ(ToJSON(m), R"({"b":"2"})");
}

TEST(SableMapTest, AddMovesEntriesAndReplacesExistingKeys) {
  SableMap event = SampleEvent("4624");
  SableMap tag;
  tag.Set("tags", TextList{true, {"prod"}});
  event.Add(std::move(tag));
  // Add itself leaves its source empty; an ordinary move would not promise that for the type.
  EXPECT_TRUE(tag.empty());
  EXPECT_TRUE(event.HasKeys({"Event", "tags"}));

  SableMap target;
  target.Set("a", "old");
  target.Set("keep", "k");
  SableMap other;
  other.Set("a", "new");
  other.Set("b", Obj("c", "d"));
  target.Add(std::move(other));
  // On a shared key the incoming value wins, and keys found only in the target survive. The output
  // order does not follow insertion: "keep" was set before "b" arrived but prints after it.
  EXPECT_EQ(ToJSON(target), R"({"a":"new","b":{"c":"d"},"keep":"k"})");

  // Into an empty map everything comes across as it is.
  SableMap empty;
  empty.Add(std::move(target));
  EXPECT_EQ(ToJSON(empty), R"({"a":"new","b":{"c":"d"},"keep":"k"})");
  EXPECT_TRUE(target.empty());
}

TEST(SableMapTest, AddOfConstMapCopiesDeeply) {
  SableMap source;
  source.Set("n", Obj("x", "1"));
  SableMap target;
  target.Set("n", "replaced");
  target.Add(static_cast<const SableMap&>(source));
  // The change comes after Add, so a shared nested map would show "changed" in the target as well.
  source.Find("n")->map().Set("x", "changed");
  EXPECT_EQ(ToJSON(target), R"({"n":{"x":"1"}})");
  EXPECT_EQ(ToJSON(source), R"({"n":{"x":"changed"}})");
}

TEST(SableMapTest, CloneIsDeepAndKeepsEveryKind) {
  SableMap ev = SampleEvent(Obj("Qualifiers", "0", "Value", "1"));
  ev.Set("texts", TextList{true, {"a", "b"}});
  ev.Set("absent", U16List{});
  ev.Set("u64", U64List{true, {1, 2}});
  ev.Set("bytes", Bytes{"abc"});
  SableMapPtr copy = ev.Clone();
  // This comparison has to run before the copy is modified below, after which the two differ in
  // Channel.
  EXPECT_EQ(ToJSON(*copy), ToJSON(ev));
  copy->Find("Event")->map().Find("System")->map().Set("Channel", "Other");
  EXPECT_EQ(ev.Channel(), "Security");
  EXPECT_EQ(copy->Channel(), "Other");
  EXPECT_EQ(DebugString(ev), ToJSON(ev));
}

}  // namespace
}  // namespace evtx
