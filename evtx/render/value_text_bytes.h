// The bytes a substitution value's JSON text can hold, by the value's kind:
// most kinds are numbers, times, GUIDs or SIDs, written with a dozen
// characters at most. A search for texts that each hold some other
// character can pass over such values without writing them.
#pragma once

#include <cstdint>
#include <string_view>

#include "evtx/binxml/values.h"

namespace evtx {

// Every byte PutValueText or PutValueJSON may write for a value of `kind`
// (quotes included); empty for the kinds that may write any byte (strings
// and the rest).
std::string_view ValueTextBytes(ValueKind kind);

// One bit per value kind (bit k for ValueKind k): a set of kinds.
using ValueKindSet = uint64_t;
inline constexpr size_t kValueKinds = static_cast<size_t>(ValueKind::UnkVal) + 1;
static_assert(kValueKinds <= 64, "a value kind set is 64 bits");
constexpr bool Holds(ValueKindSet set, ValueKind kind) { return (set >> static_cast<unsigned>(kind) & 1) != 0; }

}  // namespace evtx
