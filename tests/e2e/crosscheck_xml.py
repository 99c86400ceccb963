#!/usr/bin/env python3
"""Cross-checks quarry's XML form (-format xml) on the real samples against
evtxexport -f xml (libevtx-utils), used as a black box.

For every sample that evtxexport reads completely, every record it lists
must be in quarry's output (found by its EventRecordID) with the same
elements, attributes and values, in the same order, once whitespace and
the text forms that differ by design are normalised:
  - whitespace: runs of blanks, tabs and line breaks are one blank, and
    text is trimmed (quarry indents, evtxexport has its own layout);
    <Name/> and <Name></Name> are the same;
  - numbers: hexadecimal (0x...) and decimal texts compare as numbers, so
    that 0x001f equals 0x0000001f (quarry writes hexadecimal numbers with
    at least 4 or 8 digits, evtxexport with 8 or 16) and a SizeT's 0x214
    equals 532; real numbers compare by value (1.500000 and
    1.500000e+000);
  - times: fractions of a second compare without trailing zeros (quarry
    drops them, evtxexport writes nine digits), and a system time's fields
    without zero padding (quarry writes 2019-3-4T5:6:7.123Z);
  - GUIDs: upper case without braces (quarry writes a substituted GUID so,
    evtxexport in lower case with braces);
  - negative numbers: evtxexport writes negative integers wrong (the
    32-bit -2147188641, 0x80047F5F, as -295007; the 8-bit -5 as -123); a
    pair whose quarry value is negative and whose evtxexport value differs
    is counted apart.
evtxexport does not escape '&' and '<' in string values and writes control
characters as they are: its documents are mended for '&' and for control
characters (as quarry writes them: U+0000 left out, the others that no XML
document may hold as U+FFFD) before parsing, markup in a value shows as
elements there and is compared as such, and a record whose document still
does not parse is counted apart. Records whose difference is by design are listed
in EXPECTED_DIFFERENT with the reason.

Usage: crosscheck_xml.py QUARRY SAMPLES_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

# Samples whose records quarry does not list, by design, with the reason:
# none; every record evtxexport lists must be there.
EXPECTED_MISSING = {}

# Samples with differences of their own that are by design: a test of each
# difference (path, what, evtxexport's text, quarry's) and the reason.
EXPECTED_DIFFERENT = {}

HEX = re.compile(r"^0[xX][0-9a-fA-F]+$")
DEC = re.compile(r"^-?\d+$")
REAL = re.compile(r"^-?\d+\.\d+(e[+-]\d+)?$")
GUID = re.compile(r"^\{?([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})\}?$")
TIME = re.compile(r"^(\d{1,4})-(\d{1,2})-(\d{1,2})T(\d{1,2}):(\d{1,2}):(\d{1,2})(?:\.(\d+))?Z$")
UNKNOWN_VALUE = "Unknown value:"
ANSI_BEYOND_ASCII = "ANSI text beyond ASCII (U+FFFD in quarry, a code page character in evtxexport)"


def norm(text, mine=None):
    """The comparable form of a text; None for a value left out."""
    t = " ".join((text or "").split())
    if HEX.match(t):
        return int(t, 16)
    if DEC.match(t):
        return int(t)
    if REAL.match(t):
        return float(t)
    m = GUID.match(t)
    if m:
        return m.group(1).upper()
    m = TIME.match(t)
    if m:
        y, mo, d, h, mi, s, frac = m.groups()
        return (int(y), int(mo), int(d), int(h), int(mi), int(s), (frac or "").rstrip("0"))
    return t


def form_difference(peer_text, my_text):
    """The name of the difference by design between two texts of one value,
    or None when they are the same text."""
    p, m = " ".join((peer_text or "").split()), " ".join((my_text or "").split())
    if p == m:
        return None
    if HEX.match(p) and HEX.match(m):
        return "hexadecimal number: digits of padding"
    if DEC.match(p) and HEX.match(m):
        return "number: hexadecimal in quarry, decimal in evtxexport"
    if REAL.match(p) and REAL.match(m):
        return "real number: fixed point in quarry, exponent in evtxexport"
    if GUID.match(p):
        return "GUID: upper case without braces in quarry"
    if TIME.match(p):
        if p[:19] == m[:19]:
            return "time: fraction without trailing zeros in quarry"
        return "system time: fields without zero padding in quarry"
    return "other text form"


def comparable(peer_text, my_text):
    """Both texts normalised, or None when the pair is left out."""
    mine, peer = norm(my_text), norm(peer_text)
    # evtxexport writes negative integers wrong.
    if isinstance(mine, int) and mine < 0 and isinstance(peer, int) and peer != mine:
        return None
    return peer, mine


def as_markup(text):
    """A text that holds markup, parsed; None when it holds none."""
    if not text or "<" not in text:
        return None
    try:
        return strip_ns(ET.fromstring("<text>" + text + "</text>"))
    except ET.ParseError:
        return None


def compare(peer, mine, path, diffs, notes):
    """Appends (path, what, peer, mine) for every difference, and counts in
    `notes` those that are by design."""
    here = f"{path}/{peer.tag}"
    if peer.tag != mine.tag:
        diffs.append((here, "element", peer.tag, mine.tag))
        return
    # evtxexport does not escape string values: markup held in a text shows
    # as elements there.
    if len(peer) and not len(mine):
        inner = as_markup(mine.text)
        if inner is not None:
            notes["markup in a text value, not escaped by evtxexport"] = notes.get(
                "markup in a text value, not escaped by evtxexport", 0) + 1
            inner.tag, inner.attrib = mine.tag, mine.attrib
            mine = inner
    if list(peer.attrib) != list(mine.attrib):
        diffs.append((here, "attributes", list(peer.attrib), list(mine.attrib)))
    else:
        for name in peer.attrib:
            value_differs(f"{here}@{name}", peer.attrib[name], mine.attrib[name], diffs, notes)
    value_differs(here, peer.text, mine.text, diffs, notes)
    pk, mk = list(peer), list(mine)
    if [c.tag for c in pk] != [c.tag for c in mk]:
        diffs.append((here, "children", [c.tag for c in pk], [c.tag for c in mk]))
        return
    for a, b in zip(pk, mk):
        compare(a, b, here, diffs, notes)


def value_differs(where, peer_text, my_text, diffs, notes):
    pair = comparable(peer_text, my_text)
    if pair is None:
        notes["negative number written wrong by evtxexport"] = notes.get(
            "negative number written wrong by evtxexport", 0) + 1
        return
    if pair[0] == pair[1]:
        kind = form_difference(peer_text, my_text)
        if kind:
            notes[kind] = notes.get(kind, 0) + 1
        return
    # Bytes of an ANSI string beyond ASCII are no UTF-8: quarry shows U+FFFD
    # for each, evtxexport a character of a Windows code page.
    if isinstance(pair[1], str) and "\ufffd" in pair[1] and isinstance(pair[0], str):
        pattern = "[^\x00-\x7f]".join(re.escape(part) for part in pair[1].split("\ufffd"))
        if re.fullmatch(pattern, pair[0]):
            notes[ANSI_BEYOND_ASCII] = notes.get(ANSI_BEYOND_ASCII, 0) + 1
            return
    # A value type quarry does not decode is shown as such.
    if isinstance(pair[1], str) and pair[1].startswith(UNKNOWN_VALUE):
        key = "value of a type quarry does not decode (" + pair[1].split("ValType: ")[1][:4] + ")"
        notes[key] = notes.get(key, 0) + 1
        return
    diffs.append((where, "value", peer_text, my_text))


def strip_ns(root):
    for e in root.iter():
        if "}" in e.tag:
            e.tag = e.tag.split("}", 1)[1]
    return root


def record_id(root):
    e = root.find("System/EventRecordID")
    return int(e.text) if e is not None and e.text and e.text.strip().isdigit() else None


# A one-line element of EventData whose text holds markup.
UNESCAPED_VALUE = re.compile(r"^(\s*<Data[^>]*>)(.*<.*)(</Data>)$", re.M)


def escape_value(m):
    text = m.group(2).replace("&amp;", "&").replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return m.group(1) + text + m.group(3)


def parse_docs(docs, mend=False):
    """{record id: tree} and the number of documents that did not parse."""
    out, bad = {}, 0
    for doc in docs:
        if mend:
            doc = re.sub(r"&(?!(amp|lt|gt|quot|apos|#\d+|#x[0-9a-fA-F]+);)", "&amp;", doc)
            # Control characters as quarry writes them: U+0000 left out,
            # the others that no document may hold as U+FFFD.
            doc = re.sub(r"[\x01-\x08\x0b\x0c\x0e-\x1f]", "\ufffd", doc.replace("\x00", ""))
        try:
            root = strip_ns(ET.fromstring(doc))
        except ET.ParseError:
            root = None
        if root is None and mend:
            # Markup that does not parse on its own, held in a value: escaped
            # as it should have been.
            try:
                root = strip_ns(ET.fromstring(UNESCAPED_VALUE.sub(escape_value, doc)))
            except ET.ParseError:
                root = None
        if root is None:
            bad += 1
            continue
        rid = record_id(root)
        if rid is not None:
            out[rid] = root
    return out, bad


def evtxexport_docs(path):
    try:
        proc = subprocess.run(["evtxexport", "-f", "xml", path], capture_output=True, timeout=300, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if proc.returncode != 0 or b"Unable to export" in proc.stderr + proc.stdout:
        return None
    text = proc.stdout.decode("utf-8", "replace")
    return ["<Event xmlns" + part.rstrip() for part in text.split("<Event xmlns")[1:]]


def quarry_docs(quarry, path):
    out = subprocess.run([quarry, "-format", "xml", path], capture_output=True, check=False).stdout
    docs, cur = [], None
    for line in out.decode("utf-8").split("\n"):
        if re.fullmatch(r"Record -?\d+", line):
            if cur is not None:
                docs.append("\n".join(cur))
            cur = []
        elif cur is not None:
            cur.append(line)
    if cur is not None:
        docs.append("\n".join(cur))
    return docs


def main():
    quarry, samples = sys.argv[1], sys.argv[2]
    if not os.path.isdir(samples):
        print(f"SKIP: sample folder {samples} not present")
        return 0
    if shutil.which("evtxexport") is None:
        print("SKIP: evtxexport (libevtx-utils) not installed")
        return 0
    failures, unread = [], []
    checked = 0
    for name in sorted(os.listdir(samples)):
        if not name.endswith(".evtx"):
            continue
        path = os.path.join(samples, name)
        peer_docs = evtxexport_docs(path)
        if peer_docs is None:
            unread.append(name)
            continue
        peer, peer_bad = parse_docs(peer_docs, mend=True)
        my_docs = quarry_docs(quarry, path)
        mine, my_bad = parse_docs(my_docs)
        checked += 1
        problems = []
        if my_bad:
            problems.append(f"{my_bad} of quarry's documents do not parse")
        missing = sorted(set(peer) - set(mine))
        if missing and name not in EXPECTED_MISSING:
            problems.append(f"{len(missing)} records missing, e.g. {missing[:5]}")
        differing, by_design = {}, {}
        for rid in sorted(set(peer) & set(mine)):
            diffs = []
            compare(peer[rid], mine[rid], "", diffs, by_design)
            if diffs and name in EXPECTED_DIFFERENT and all(EXPECTED_DIFFERENT[name][0](d) for d in diffs):
                key = EXPECTED_DIFFERENT[name][1]
                by_design[key] = by_design.get(key, 0) + 1
            elif diffs:
                differing[rid] = diffs
        if differing:
            rid = next(iter(differing))
            problems.append(f"{len(differing)} records differ, e.g. record {rid}: {differing[rid][:3]}")
        status = "ok" if not problems else "FAIL: " + "; ".join(problems)
        notes = []
        if missing and name in EXPECTED_MISSING:
            notes.append(f"{len(missing)} missing by design ({EXPECTED_MISSING[name]})")
        if peer_bad:
            notes.append(f"{peer_bad} evtxexport documents unparsable")
        notes += [f"{n} x {what}" for what, n in sorted(by_design.items())]
        print(f"{name}: evtxexport {len(peer_docs)} records, quarry {len(my_docs)}, "
              f"compared {len(set(peer) & set(mine))}: {status}" + (f" [{'; '.join(notes)}]" if notes else ""))
        if problems:
            failures.append(name)
    print(f"samples evtxexport does not read completely: {', '.join(unread) or 'none'}")
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
