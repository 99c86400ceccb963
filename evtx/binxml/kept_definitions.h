// Template definitions decoded once for many chunks. A log's chunks mostly
// begin with the same events, so the same definitions stand byte for byte
// at the same places chunk after chunk (and a log made of repeated chunks
// repeats all of them), while decoding a definition costs far more than
// comparing its bytes. A definition whose bytes, and the bytes of the
// names it reads elsewhere in its chunk, are those of one decoded before
// at the same offset, in a chunk of the same size, at the same nesting and
// under the same settings, decodes to the same records: those are kept,
// never changed, and shared by every chunk that meets the definition again.
#pragma once

#include <cstdint>

#include "encoding/reader.h"
#include "errors/error.h"
#include "evtx/binxml/binxml.h"

namespace evtx {

struct ChunkTables;

// ParseTemplateDefinitionData for the definition at the reader's position
// in the bytes of `chunk`, into `def` (made in ctx.cur, its home): the kept
// records of an earlier decoding of the same bytes when there is one (the
// reader then stands where that decoding ended, and nothing is logged, as
// a decoding without error logs nothing), else decoded here and, when that
// succeeds, kept for later chunks. The chunk holds what it uses of the
// kept records for as long as it lives.
errors::Error DecodeDefinitionKept(ParseContext& ctx, encoding::MemReader& r, TemplateDefinitionData* def,
                                   ChunkTables& chunk);

// Called by ParseName: while a decoding is watched, the bytes of every name
// it reads (from `start` to `end` of the reader's bytes) are noted.
void NoteNameRead(int64_t start, int64_t end);

}  // namespace evtx
