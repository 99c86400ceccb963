// Event log files with the damage real logs show, made with the writer, and
// what a reader can still get from each: the records left readable, and the
// warnings that account for what was lost. Shared by the end-to-end tests of
// the dump tool and by the cross-check against independent readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/file_builder.h"

namespace evtxwriter {

struct DamagedFile {
  std::string name;  // a file name, also what the case is about
  FileBuilder file;
  // Record identifiers of the readable records, in the order they are
  // delivered (ascending first record number of their chunks).
  std::vector<uint64_t> readable;
  // The text of each warning a reader writes about the file, in order
  // (after the file's path).
  std::vector<std::string> warnings;
};

// One file per kind of damage:
// - a dirty header that claims more chunks than the file holds;
// - a chunk in a slot past the header's count, after a zeroed slot, and
//   holding the lower record numbers;
// - a zeroed record header, and a record header of size 0, in the middle
//   of a chunk;
// - a wiped area that begins inside a record (whose end then no longer
//   repeats its size) and holds a record signature with a plausible size;
// - attribute values made of several records: text and entity references.
std::vector<DamagedFile> damagedFiles();

// The attribute values of the last case, as the event's JSON shows them.
inline constexpr const char* kQuotedTagJson = R"("eTag":"\"ea9ee7b1bc43d21:0\"")";
inline constexpr const char* kJoinedNoteJson = R"("Note":"a \u0026 b \u003cc\u003e")";

}  // namespace evtxwriter
