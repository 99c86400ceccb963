/*
 * Compiles an address range into a test of whether a subject's raw text is an address inside it.
 * Range and subject both go through ParseAddress, which turns IPv4-mapped IPv6 texts into IPv4, so
 * Test can compare the family first and then the leading bits.
 */
#include "detect/match/network_range.h"

#include <arpa/inet.h>
#include <string.h>

#include <charconv>
#include <string>

namespace detect {

namespace {

struct Address {
  bool v6 = false;
  unsigned char bytes[16] = {};
};

// Parses an address text (no prefix length); false when it is none.
bool ParseAddress(std::string_view text, Address* out) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  char buf[64];
  if (text.empty() || text.size() >= sizeof buf) return false;
  memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  if (inet_pton(AF_INET, buf, out->bytes) == 1) {
    out->v6 = false;
    return true;
  }
  if (inet_pton(AF_INET6, buf, out->bytes) != 1) return false;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (memcmp(out->bytes, kMapped, 12) == 0) {
    memmove(out->bytes, out->bytes + 12, 4);
    out->v6 = false;
  } else {
    out->v6 = true;
  }
  return true;
}

class NetworkRangeTest final : public ValueTest {
 public:
  NetworkRangeTest(const Address& network, unsigned bits) : network_(network), bits_(bits) {}

  bool Test(const Subject& subject) const override {
    Address a;
    if (!ParseAddress(subject.raw(), &a) || a.v6 != network_.v6) return false;
    unsigned whole = bits_ / 8, rest = bits_ % 8;
    if (memcmp(a.bytes, network_.bytes, whole) != 0) return false;
    // Returning here also keeps a 128-bit prefix from reading bytes[16], past the array. A prefix
    // length of 0 accepts each address of the family.
    if (rest == 0) return true;
    // With a prefix length of 12, one whole byte is compared and rest is 4, so mask is 0xF0:
    // second bytes 0x10 and 0x1F agree, 0x10 and 0x20 do not. Masking both sides makes host bits
    // in the range irrelevant.
    unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a.bytes[whole] & mask) == (network_.bytes[whole] & mask);
  }

 private:
  Address network_;
  unsigned bits_;
};

}  // namespace

errors::Error CompileNetworkRange(std::string_view range, std::unique_ptr<ValueTest>* out) {
  auto bad = [&] { return errors::Error::New("bad cidr value '" + std::string(range) + "'"); };
  std::string_view address = range;
  size_t slash = range.find('/');
  if (slash != std::string_view::npos) address = range.substr(0, slash);
  Address network;
  if (!ParseAddress(address, &network)) return bad();
  unsigned maxBits = network.v6 ? 128 : 32;
  // A bare address keeps the full length and so matches itself alone.
  unsigned bits = maxBits;
  if (slash != std::string_view::npos) {
    std::string_view len = range.substr(slash + 1);
    auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), bits);
    // The digits must fill the rest of the text: an empty length, trailing characters or 33 for
    // IPv4 are errors.
    if (len.empty() || ec != std::errc() || end != len.data() + len.size() || bits > maxBits) return bad();
  }
  *out = std::make_unique<NetworkRangeTest>(network, bits);
  return {};
}

}  // namespace detect
