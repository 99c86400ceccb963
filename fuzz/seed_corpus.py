#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into a folder outside the
project, taken at run time from the real sample files (never committed):

  SEEDS/chunk    the first chunks of each sample, 65536 bytes each
  SEEDS/file     each sample cut after its header block and two chunks, and
                 the same flagged dirty
  SEEDS/carve    chunks behind junk, and a chunk cut short
  SEEDS/dates    texts in each date form and near misses
  SEEDS/options  command lines of both tools
  SEEDS/items    detection items (a modifier choice, values, an event text)
  SEEDS/rule_cache  rule cache payloads (a form byte, then the payload)

usage: seed_corpus.py SAMPLES_DIR SEEDS_DIR
"""
import os
import struct
import sys

CHUNK = 65536
HEADER_BLOCK = 4096
CHUNK_SIG = b"ElfChnk\x00"
FILE_SIG = b"ElfFile\x00"
CHUNKS_PER_SAMPLE = 3


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def samples(folder):
    if not os.path.isdir(folder):
        return []
    out = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            head = f.read(8)
        if head == FILE_SIG:
            out.append(path)
    return out


def chunks_of(data, limit):
    found = []
    pos = HEADER_BLOCK
    while pos + 8 <= len(data) and len(found) < limit:
        if data[pos:pos + 8] == CHUNK_SIG:
            found.append(data[pos:pos + CHUNK])
        pos += CHUNK
    return found


def seed_samples(samples_dir, seeds):
    for i, path in enumerate(samples(samples_dir)):
        with open(path, "rb") as f:
            data = f.read(HEADER_BLOCK + CHUNKS_PER_SAMPLE * CHUNK)
        chunks = chunks_of(data, CHUNKS_PER_SAMPLE)
        for j, chunk in enumerate(chunks):
            write(os.path.join(seeds, "chunk"), f"s{i:02d}c{j}", chunk)
        if not chunks:
            continue
        whole = data[:HEADER_BLOCK + 2 * CHUNK]
        write(os.path.join(seeds, "file"), f"s{i:02d}", whole)
        dirty = bytearray(whole)
        struct.pack_into("<I", dirty, 120, 1)  # flags: dirty
        write(os.path.join(seeds, "file"), f"s{i:02d}dirty", bytes(dirty))
        carve = b"junk" * 25 + chunks[0] + b"\x00" * 7 + chunks[-1][:10000]
        write(os.path.join(seeds, "carve"), f"s{i:02d}", carve)


DATES = [
    "Mon Jan  2 15:04:05 2006",
    "Mon Jan 2 15:04:05 MST 2006",
    "Mon Jan 02 15:04:05 -0700 2006",
    "02 Jan 06 15:04 MST",
    "02 Jan 06 15:04 -0700",
    "Monday, 02-Jan-06 15:04:05 MST",
    "Mon, 02 Jan 2006 15:04:05 MST",
    "Mon, 02 Jan 2006 15:04:05 -0700",
    "2006-01-02T15:04:05Z",
    "2006-01-02T15:04:05+07:00",
    "2006-01-02T15:04:05.999999999Z",
    "2006-01-02T15:04:05.123456789-07:00",
    "9999-19-39T29:69:69Z",
    "2006-02-30T25:00:00Z",
    "yesterday",
]

OPTIONS = [
    b"\x00-start\x002006-01-02T15:04:05Z\x00-stop=2007-01-02T15:04:05Z\x00file.evtx",
    b"\x00-c\x00-o\x004096\x00-l=2\x00image.raw",
    b"\x00--type=kafka\x00-brURL\x00host:9092\x00-topic\x00t\x00-cID=c\x00-tag\x00x\x00--\x00-file",
    b"\x00-H=false\x00-t\x00-s\x00-u\x00-d\x00-h",
    b"\x00-o\x00-9223372036854775808\x00-l\x000x10\x00-start",
    b"\x01-f\x004624,4625,-1\x00-t\x001h2m3.5s\x00-w\x00out.gz\x00-e\x00-s\x00file.evtx",
    b"\x01-t=-1.5us\x00-f=\x00-V=true\x00--d\x00-help",
    b"\x01-t\x009223372036854775807ns\x00-f\x00,,\x00-bogus",
]


# The first byte picks the item's modifiers (see fuzz/items_fuzzer.cpp);
# then values, one a line, and the event's text last.
ITEMS = [
    b"\x00C:\\Windows\\*\\cmd.exe\nC:\\Windows\\System32\\cmd.exe",
    b"\x01 -enc \n/c whoami\ncmd.exe /c whoami /all",
    b"\x03\\\\*\n\\?x\na\\b?x",
    b"\x05ab?d\nc*f\nxxabcdyyccff",
    b"\x07event::clear\nmimikatz event::clear",
    b"\x080x3e7\n54849625-5478-4994-a5ba-3e3b0328c30d\n0x000003e7",
    b"\x09^C:\\\\(a|b)+$\nC:\\abab",
    b"\x0b10.0.0.0/8\nfe80::/10\n10.1.2.3",
    b"\x0eInvoke\n-enc SQBuAHYAbwBrAGUA",
]


def varint(n):
    out = b""
    while n >= 0x80:
        out += bytes([(n & 0x7F) | 0x80])
        n >>= 7
    return out + bytes([n])


def text(b):
    return varint(len(b)) + b


def scalar(b, plain=True):
    return bytes([2 | (8 if plain else 0)]) + text(b)


def rule_map(*pairs):
    items = b"".join(scalar(k) + v for k, v in pairs)
    return bytes([4]) + varint(2 * len(pairs)) + items


# A payload as the rule cache writes it (see detect/rules/rule_cache.cpp):
# the build, mapping and folder listing texts, then entries (path, five
# stamp numbers, the kind, the shape, the length and checksum of the rest),
# then the entries' rests (the body, the compile bits, the literals); bodies
# are encoded rule documents, shapes what loading made of them (see
# detect/rules/rule_shape.cpp). The fuzz target takes the payload's length in
# two bytes before it and sums the rests itself.
def checksum(b):
    mask = (1 << 64) - 1
    lanes = [((0x9e3779b97f4a7c15 + l) ^ len(b)) & mask for l in range(4)]
    i = 0
    while i + 32 <= len(b):
        for l in range(4):
            w = int.from_bytes(b[i + 8 * l:i + 8 * l + 8], "little")
            h = ((lanes[l] ^ w) * 0x100000001b3) & mask
            lanes[l] = h ^ (h >> 29)
        i += 32
    h = lanes[0]
    for l in range(1, 4):
        h = ((h ^ lanes[l]) * 0x100000001b3) & mask
        h ^= h >> 29
    for c in b[i:]:
        h = ((h ^ c) * 0x100000001b3) & mask
        h ^= h >> 29
    return h


def cache_payload(entries):
    out = text(b"") + text(b"built-in") + text(b"") + varint(len(entries))
    rests = b""
    for path, kind, body, bits, literals, shape in entries:
        rest = text(body) + text(bits) + text(literals)
        out += (text(path) + bytes(40) + bytes([kind]) + text(shape) + varint(len(rest)) +
                checksum(rest).to_bytes(8, "little"))
        rests += rest
    return len(out).to_bytes(2, "little") + out + rests


DOCS = varint(2) + rule_map((b"title", scalar(b"x", False)),
                            (b"detection", rule_map((b"sel", bytes([3]) + varint(2) + scalar(b"a") + bytes([1])),
                                                    (b"condition", scalar(b"sel"))))) + bytes([1])
# DOCS's one rule: medium, titled x, its condition the selection alone, one
# alternative (the Security channel, any event id) with no renames, needing
# the text "a".
RULE_SHAPE = (text(text(b"") + text(b"") + text(b"x") + varint(0)) +
              text(varint(1) + bytes([0]) + varint(0) + varint(0) + varint(0) + varint(0) + varint(0)) +
              varint(1) + text(b"security") + varint(0) + b"\x01" + varint(0) +
              b"\x01" + varint(1) + text(b"a") + text(varint(1) + varint(0)) + varint(0))
SHAPE = varint(0) + varint(1) + b"\x04\x02" + text(RULE_SHAPE)
RULE_CACHE = [
    b"\x01" + cache_payload([(b"a.yml", 0, DOCS, b"\x01", varint(2) + b"\x02" + varint(1) + text(b"a") + b"\x01",
                               SHAPE)]),
    b"\x01" + cache_payload([(b"a.yml", 1, b"not YAML: at line 2", b"", b"", b""),
                              (b"b.yml", 0, varint(0), b"", varint(0), varint(1) + text(b"b.yml: holds no rule") +
                               varint(0))]),
    b"\x00QRYRULES\x05\x00\x00\x00" + bytes(16),
]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    samples_dir, seeds = sys.argv[1], sys.argv[2]
    seed_samples(samples_dir, seeds)
    for i, text in enumerate(DATES):
        write(os.path.join(seeds, "dates"), f"d{i:02d}", text.encode())
    for i, line in enumerate(OPTIONS):
        write(os.path.join(seeds, "options"), f"o{i:02d}", line)
    for i, item in enumerate(ITEMS):
        write(os.path.join(seeds, "items"), f"i{i:02d}", item)
    for i, payload in enumerate(RULE_CACHE):
        write(os.path.join(seeds, "rule_cache"), f"r{i:02d}", payload)
    # Targets without samples still get one input each.
    for target in ("chunk", "file", "carve"):
        folder = os.path.join(seeds, target)
        if not os.path.isdir(folder) or not os.listdir(folder):
            write(folder, "empty", b"")


if __name__ == "__main__":
    main()
