// Every value of the kinds with a known set of bytes keeps to that set in
// the JSON form, written in a text or as a JSON value of its own: a search
// that passes over such values on the strength of the set must never miss
// a text the value writes.
#include "evtx/render/value_text_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "evtx/map/json_writer.h"
#include "evtx/render/value_json.h"

namespace evtx {
namespace {

// Values of each kind: the edges of their ranges and random ones.
std::vector<ValueRecord> ValuesOf(ValueKind kind, std::mt19937_64& random, std::vector<std::vector<uint8_t>>& bytes) {
  std::vector<uint64_t> numbers = {0, 1, 9, 10, 255, 256, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                   0x7FFFFFFFFFFFFFFF, 0x8000000000000000, ~uint64_t{0}};
  for (int i = 0; i < 200; ++i) numbers.push_back(random() >> (random() % 64));
  std::vector<ValueRecord> out;
  for (uint64_t n : numbers) {
    ValueRecord v;
    v.vkind = kind;
    v.u = n;
    switch (kind) {
      case ValueKind::ValueGUID:
      case ValueKind::ValueBinary:
      case ValueKind::ValueSID: {
        // A GUID's 16 bytes; a binary of 0 to 40 bytes; a SID of up to
        // 15 sub-authorities after its 6 bytes of authority.
        const size_t size = kind == ValueKind::ValueGUID     ? 16
                            : kind == ValueKind::ValueBinary ? n % 41
                                                             : 6 + 4 * (n % 16);
        std::vector<uint8_t>& b = bytes.emplace_back(size);
        for (uint8_t& c : b) c = static_cast<uint8_t>(n % 3 == 0 ? 0xFF : random());
        v.data = b.empty() ? nullptr : b.data();
        v.len = static_cast<uint32_t>(size);
        v.sidRevision = static_cast<uint8_t>(n);
        break;
      }
      case ValueKind::ValueSysTime:
        // Fields out of range too, negative ones among them.
        for (int16_t& f : v.sys) f = static_cast<int16_t>(n % 5 == 0 ? -static_cast<int16_t>(random() % 20000) : random());
        break;
      default: break;
    }
    out.push_back(v);
  }
  return out;
}

TEST(ValueTextBytes, EveryValueOfAKindKeepsToItsBytes) {
  std::mt19937_64 random(7);
  // Times in a text take the local offset: zones with one, on both sides
  // and with minutes (written as rules, so that no zone data is needed).
  const char* zone = std::getenv("TZ");
  const std::string saved = zone != nullptr ? zone : "";
  size_t kinds = 0;
  for (const char* tz : {"UTC0", "XST-5:30", "YST3:30"}) {
    setenv("TZ", tz, 1);
    tzset();
    for (size_t k = 0; k < kValueKinds; ++k) {
      const auto kind = static_cast<ValueKind>(k);
      const std::string_view allowed = ValueTextBytes(kind);
      if (allowed.empty()) continue;
      ++kinds;
      std::vector<std::vector<uint8_t>> bytes;
      for (const ValueRecord& v : ValuesOf(kind, random, bytes)) {
        for (bool inText : {true, false}) {
          std::string text;
          {
            json::JsonOut out(text);
            if (inText) {
              PutValueText(out, v);
            } else {
              PutValueJSON(out, v);
            }
          }
          for (char c : text) {
            ASSERT_NE(allowed.find(c), std::string_view::npos)
                << ValueLabel(kind) << (inText ? " in a text" : " as a value") << " wrote " << text << " under TZ=" << tz;
          }
        }
      }
    }
  }
  if (zone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_GE(kinds, 3 * 16u);
}

TEST(ValueTextBytes, StringsAndTheOtherKindsMayHoldAnything) {
  for (ValueKind kind : {ValueKind::ValueString, ValueKind::AnsiString, ValueKind::ValueStringTable,
                         ValueKind::ValueReal64, ValueKind::ValueArrayUInt16, ValueKind::UnkVal}) {
    EXPECT_TRUE(ValueTextBytes(kind).empty()) << ValueLabel(kind);
  }
}

}  // namespace
}  // namespace evtx
