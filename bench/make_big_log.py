#!/usr/bin/env python3
"""Builds a large, sound event log out of the chunks of a real one.

usage: make_big_log.py SOURCE.evtx OUT.evtx [MIN_BYTES]

The chunks of SOURCE (those carrying the chunk signature, in file order) are
copied as many whole times as needed for OUT to reach MIN_BYTES (default
1 GiB), behind a fresh file header. Each copy's record numbers and
identifiers are moved past those of the copy before it, in the chunk headers
and in every record header, so the chunks of OUT are in ascending record
order; both checksums of every chunk and the header checksum are computed
again. A reader thus sees one clean file and reads every event of every
copy. The events' own XML is copied unchanged, so the record identifier that
it shows repeats once per copy.

With MOVE_TIMES=1 in the environment, each copy's event times (the
FILETIME values its records substitute into their templates, TimeCreated
among them, and each record header's time) are also moved past those of
the copy before, by the source's time span and a second, so the copies
follow one another in time as one long log would.

OUT is written beside itself first and renamed when complete, so an
interrupted run never leaves a file that looks finished. The last line
printed is "chunks=N copies=N bytes=N".
"""
import os
import struct
import sys
import zlib

CHUNK_SIZE = 65536
HEADER_BLOCK = 4096
CHUNK_MAGIC = b"ElfChnk\x00"
RECORD_MAGIC = b"\x2a\x2a\x00\x00"
MAX_CHUNKS = 0xFFFF  # the header's chunk count is 16 bits


def read_chunks(path):
    """The source's chunks that carry the signature, in file order."""
    with open(path, "rb") as f:
        header = f.read(128)
        if len(header) < 128 or header[:8] != b"ElfFile\x00":
            sys.exit(f"{path}: not an event log file")
        (data_offset,) = struct.unpack_from("<H", header, 40)
        f.seek(data_offset)
        chunks = []
        while True:
            chunk = f.read(CHUNK_SIZE)
            if len(chunk) < CHUNK_SIZE:
                break
            if chunk[:8] == CHUNK_MAGIC:
                chunks.append(chunk)
    if not chunks:
        sys.exit(f"{path}: no chunk to copy")
    return chunks


def record_span(chunks):
    """Lowest first and highest last record identifier over the chunks."""
    first = min(struct.unpack_from("<q", c, 24)[0] for c in chunks)
    last = max(struct.unpack_from("<q", c, 32)[0] for c in chunks)
    return first, last


def shifted(chunk, shift):
    """The chunk with its record numbers and identifiers moved by `shift`."""
    out = bytearray(chunk)
    for field in (8, 16, 24, 32):
        (v,) = struct.unpack_from("<q", out, field)
        struct.pack_into("<q", out, field, v + shift)
    last_record, free_space = struct.unpack_from("<ii", out, 44)
    offset = 512
    while offset <= last_record and offset + 24 <= CHUNK_SIZE:
        if out[offset:offset + 4] != RECORD_MAGIC:
            break
        size, record_id = struct.unpack_from("<Iq", out, offset + 4)
        struct.pack_into("<q", out, offset + 8, record_id + shift)
        if size < 24:
            break
        offset += size
    free_space = min(max(free_space, 512), CHUNK_SIZE)
    struct.pack_into("<I", out, 52, zlib.crc32(out[512:free_space]))
    struct.pack_into("<I", out, 124, zlib.crc32(out[:120] + out[128:512]))
    return bytes(out)


FILETIME_TYPE = 0x11
FRAGMENT_HEADER = 0x0F
TEMPLATE_INSTANCE = 0x0C


def time_places(chunk):
    """Where each record of the chunk holds a time: its header's time and
    the FILETIME values of its template instance's substitutions."""
    places = []
    (last_record,) = struct.unpack_from("<i", chunk, 44)
    offset = 512
    while offset <= last_record and offset + 24 <= CHUNK_SIZE:
        if chunk[offset:offset + 4] != RECORD_MAGIC:
            break
        (size,) = struct.unpack_from("<I", chunk, offset + 4)
        if size < 24 or offset + size > CHUNK_SIZE:
            break
        places.append(offset + 16)
        end = offset + size
        pos = offset + 24
        if chunk[pos] == FRAGMENT_HEADER:
            pos += 4
        if chunk[pos] == TEMPLATE_INSTANCE and pos + 10 <= end:
            (definition,) = struct.unpack_from("<I", chunk, pos + 6)
            pos += 10
            if definition == pos:
                # The template's definition follows, before the values.
                (data_size,) = struct.unpack_from("<I", chunk, pos + 20)
                pos += 24 + data_size
            if pos + 4 <= end:
                (count,) = struct.unpack_from("<I", chunk, pos)
                pos += 4
                value = pos + 4 * count
                for i in range(count):
                    if pos + 4 > end:
                        break
                    vsize, vtype = struct.unpack_from("<HB", chunk, pos)
                    if vtype == FILETIME_TYPE and vsize == 8 and value + 8 <= end:
                        places.append(value)
                    value += vsize
                    pos += 4
        offset += size
    return places


def time_span(chunks, places):
    """Earliest and latest FILETIME over the chunks' places (headers too)."""
    times = [struct.unpack_from("<Q", c, p)[0] for c, ps in zip(chunks, places) for p in ps]
    times = [t for t in times if t > 0]
    return (min(times), max(times)) if times else (0, 0)


def moved_times(chunk, places, delta):
    """The chunk with the times at `places` moved by `delta` (100 ns units)."""
    out = bytearray(chunk)
    for p in places:
        (t,) = struct.unpack_from("<Q", out, p)
        if t > 0:
            struct.pack_into("<Q", out, p, t + delta)
    return bytes(out)


def file_header(chunk_count, next_record_id):
    header = bytearray(128)
    header[:8] = b"ElfFile\x00"
    struct.pack_into("<QQQIHHHH", header, 8, 0, chunk_count - 1, next_record_id,
                     128, 1, 3, HEADER_BLOCK, chunk_count)
    struct.pack_into("<I", header, 120, 0)  # not dirty
    struct.pack_into("<I", header, 124, zlib.crc32(header[:120]))
    return bytes(header) + bytes(HEADER_BLOCK - 128)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[2])
    source, out = sys.argv[1], sys.argv[2]
    min_bytes = int(sys.argv[3]) if len(sys.argv) == 4 else 1 << 30

    chunks = read_chunks(source)
    first, last = record_span(chunks)
    span = last - first + 1
    needed = max(1, -(-(min_bytes - HEADER_BLOCK) // CHUNK_SIZE))
    copies = -(-needed // len(chunks))
    total = copies * len(chunks)
    if total > MAX_CHUNKS:
        sys.exit(f"{total} chunks needed, more than a file header can count")

    move_times = os.environ.get("MOVE_TIMES") == "1"
    places = [time_places(c) for c in chunks] if move_times else []
    earliest, latest = time_span(chunks, places) if move_times else (0, 0)
    time_step = latest - earliest + 10_000_000  # one second more, in 100 ns units

    partial = out + ".partial"
    with open(partial, "wb", buffering=1 << 20) as f:
        f.write(file_header(total, last + (copies - 1) * span + 1))
        for copy in range(copies):
            for i, chunk in enumerate(chunks):
                if move_times and copy > 0:
                    chunk = moved_times(chunk, places[i], copy * time_step)
                f.write(shifted(chunk, copy * span))
    os.replace(partial, out)
    print(f"chunks={total} copies={copies} bytes={os.path.getsize(out)}")


if __name__ == "__main__":
    main()
