// The test-side EVTX writer: Binary XML builder, value encoders, chunk and
// file builders, and usual Windows events on top of them.
#pragma once

#include "tests/support/binxml.h"
#include "tests/support/bytes.h"
#include "tests/support/chunk_builder.h"
#include "tests/support/chunk_tables.h"
#include "tests/support/crc32.h"
#include "tests/support/damaged_files.h"
#include "tests/support/events.h"
#include "tests/support/file_builder.h"
#include "tests/support/text.h"
#include "tests/support/types.h"
#include "tests/support/value.h"
