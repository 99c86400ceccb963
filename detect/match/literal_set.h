// The substring literals of an item's values searched for all at once with
// one Vectorscan database: measured (bench/match_bench) at about 20-60 ns
// per text for 1 to 256 literals, where a substring search per literal
// costs about 40 ns each.
#pragma once

#include <mutex>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct hs_database;  // Vectorscan's
struct hs_scratch;

namespace detect {

class LiteralSet {
 public:
  struct Literal {
    std::string text;
    uint32_t value;  // the index of the value it stands for
  };
  ~LiteralSet();
  LiteralSet(const LiteralSet&) = delete;
  LiteralSet& operator=(const LiteralSet&) = delete;

  // Null when there is nothing to search for; the caller then tests the
  // values one by one. The database is made when the set is first searched,
  // and only for many literals: most rules are never tried on an event, and
  // a few literals are searched as fast one by one.
  static std::unique_ptr<LiteralSet> Build(const std::vector<Literal>& literals, bool caseless);

  // Whether one of the literals is in `text`.
  bool AnyIn(std::string_view text) const;
  // Clears the bit of each value (below 64) one of whose literals is in
  // `text` from `pending`; true when none is left.
  bool ClearFound(std::string_view text, uint64_t* pending) const;

 private:
  LiteralSet() = default;
  // Made once, by the first search; none for few literals or when it
  // cannot be made, and then the literals are searched one by one.
  const ::hs_database* Database() const;
  // The values (below 64 when `pending`) one of whose literals is in `text`,
  // found one literal at a time: true at the first when `pending` is null.
  bool SearchEach(std::string_view text, uint64_t* pending) const;

  std::vector<Literal> literals_;
  bool caseless_ = false;
  mutable std::once_flag made_;
  mutable ::hs_database* db_ = nullptr;
};

// The scratch space of Vectorscan scans: one model grown for every database
// made (GrowScanScratch, false when it cannot grow), and each thread's own
// copy of it (ScanScratch, none when it cannot be had).
bool GrowScanScratch(const ::hs_database* db);
::hs_scratch* ScanScratch();

}  // namespace detect
