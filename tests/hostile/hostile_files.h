// Event log files made to hurt a reader: each stays small on disk but asks
// for a lot of memory, time or stack if the reader believes it. Used by the
// hostile input tests and, written to disk by make_hostile_files, by the
// memory bound benchmark.
#pragma once

#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace hostile {

struct HostileFile {
  std::string name;  // file name, also the test's label
  evtxwriter::Bytes bytes;
};

// A header that claims 65535 chunks in front of one sound chunk; dirty, so
// the repair pass counts the chunks again.
evtxwriter::Bytes ClaimsMaxChunks(bool dirty);

// Chunks full of small records whose template has many children that all
// substitute one embedded value, itself an instance of the same template,
// several levels deep: every record asks for an event map as large as the
// decoder allows. One ordinary chunk follows them. `recordsPerChunk` 0
// fills each chunk; 1 makes chunks of one such event each, as many as the
// reader's queue of finished events holds and more.
evtxwriter::Bytes AmplifiedEvents(int chunks, int recordsPerChunk);

// A record whose template instance claims 65536 values (as many descriptors
// as the chunk holds, then the end of the chunk), and one whose values are
// all present: thousands of small values.
evtxwriter::Bytes ManyValues();

// Embedded Binary XML nested far beyond the decoder's depth limit, and
// elements nested as deep as a chunk allows.
evtxwriter::Bytes DeepNesting();

// Names and strings of extreme sizes: a chunk whose every string table slot
// points at a name whose size wraps (the chunk is skipped), then a chunk
// with a 10000-character element name, long texts and a text that runs past
// the chunk.
evtxwriter::Bytes ExtremeSizes();

// Every file above, by name.
std::vector<HostileFile> AllHostileFiles();

}  // namespace hostile
