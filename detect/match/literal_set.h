// The substring literals of an item's values searched for all at once with
// one Vectorscan database: measured (bench/match_bench) at about 20-60 ns
// per text for 1 to 256 literals, where a substring search per literal
// costs about 40 ns each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct hs_database;  // Vectorscan's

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

  // Null when the database cannot be made; the caller then tests the values
  // one by one.
  static std::unique_ptr<LiteralSet> Build(const std::vector<Literal>& literals, bool caseless);

  // Whether one of the literals is in `text`.
  bool AnyIn(std::string_view text) const;
  // Clears the bit of each value (below 64) one of whose literals is in
  // `text` from `pending`; true when none is left.
  bool ClearFound(std::string_view text, uint64_t* pending) const;

 private:
  LiteralSet() = default;
  ::hs_database* db_ = nullptr;
};

}  // namespace detect
