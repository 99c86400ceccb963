#!/usr/bin/env python3
"""Cross-checks quarry's output on the real samples against independent
readers used as black boxes: evtxexport (libevtx-utils) first, python-evtx
when evtxexport cannot read the whole file.

For every sample that a peer reads completely, every record the peer lists
must appear in quarry's output with the same EventRecordID, EventID, Channel
and creation time, damaged samples included. Records that quarry would drop
by design would be listed in EXPECTED_MISSING with the reason; there are none.

The named Data values that quarry writes as a flag (true, false), a
hexadecimal number (0x...) or a real (six decimals) must hold the same flag
or number in the peer's output, whatever its text form: that is where the
readers' forms differ (sizes in decimal, flags capitalised). And no sample
may show a size, a real or an array of fixed-width values as an unknown
value: quarry reads them all.

Usage: crosscheck.py QUARRY SAMPLES_DIR
"""
import json
import os
import re
import subprocess
import sys

# Samples whose differences are by design: what is missing and why. Every
# record a peer lists must reach quarry's output, damaged files included, so
# none is expected to be missing.
EXPECTED_MISSING = {}

SYSTEM_TIME = re.compile(r'SystemTime="([^"]+)"')
NAMED_DATA = re.compile(r'<Data Name="([^"]*)"(?:/>|>([^<]*)</Data>)')
# Type codes of the values quarry reads: reals, sizes of 4 or 8 bytes, and
# the arrays of fixed-width values.
UNREAD_VALUE = re.compile(r'Unknown value: Size: (\d+) ValType: 0x(0b|10|8[3-9a-df]|9[0-5]) ')
HEX_NUMBER = re.compile(r"0x[0-9a-f]+")
REAL = re.compile(r"-?[0-9]+\.[0-9]{6}")


def xml_unescape(text):
    for entity, char in (("&lt;", "<"), ("&gt;", ">"), ("&quot;", '"'), ("&apos;", "'"), ("&amp;", "&")):
        text = text.replace(entity, char)
    return text


def named_data(xml):
    """The named Data values of one event's XML, a later name replacing an earlier one."""
    return {m.group(1): xml_unescape(m.group(2) or "") for m in NAMED_DATA.finditer(xml)}


def typed_kind(value):
    """How quarry's text of a value is compared: as a flag, a number, a real, or not at all."""
    if value in ("true", "false"):
        return "flag"
    if HEX_NUMBER.fullmatch(value):
        return "number"
    if REAL.fullmatch(value):
        return "real"
    return None


def same_typed_value(kind, ours, theirs):
    theirs = theirs.strip()
    try:
        if kind == "flag":
            return {"true": True, "1": True, "false": False, "0": False}.get(theirs.lower()) == (ours == "true")
        if kind == "number":
            return int(ours, 16) == int(theirs, 0 if theirs.lower().startswith("0x") else 10)
        a, b = float(ours), float(theirs)
        return abs(a - b) <= max(5e-7, 1e-6 * abs(b))
    except ValueError:
        return False


def compare_typed(mine, peer):
    """Counts of compared values by kind, and the first few mismatches."""
    counts, mismatches = {}, []
    for rid, data in peer.items():
        ours = mine.get(rid, {})
        for name, theirs in data.items():
            value = ours.get(name)
            kind = typed_kind(value) if isinstance(value, str) else None
            if kind is None:
                continue
            counts[kind] = counts.get(kind, 0) + 1
            if not same_typed_value(kind, value, theirs) and len(mismatches) < 5:
                mismatches.append(f"record {rid} {name}: {value} vs {theirs}")
    return counts, mismatches


def to_nanos(text):
    """'2017-05-19T02:02:36.123Z' or '2017-05-19 02:02:36.123456' -> (date, ns of day)."""
    text = text.strip().rstrip("Z").replace(" ", "T")
    if "+" in text[10:]:
        text = text[: 10] + text[10:].split("+")[0]
    date, _, clock = text.partition("T")
    hms, _, frac = clock.partition(".")
    h, m, s = (int(x) for x in hms.split(":"))
    frac = (frac + "000000000")[:9]
    return date, ((h * 60 + m) * 60 + s) * 10**9 + int(frac)


def quarry_records(quarry, path):
    """quarry's records, their named Data values, and its unread values."""
    out = subprocess.run([quarry, path], capture_output=True, check=False).stdout
    records, data, unread = {}, {}, []
    for line in out.decode("utf-8").splitlines():
        unread += [m.group(0) for m in UNREAD_VALUE.finditer(line)]
        event = json.loads(line)["Event"]
        ev = event["System"]
        eid = ev["EventID"]
        if isinstance(eid, dict):
            eid = eid["Value"]
        created = ev.get("TimeCreated", {}).get("SystemTime")
        rid = int(ev["EventRecordID"])
        records[rid] = (int(eid), ev.get("Channel", ""), to_nanos(created) if created else None)
        event_data = event.get("EventData")
        data[rid] = event_data if isinstance(event_data, dict) else {}
    return records, data, unread


def evtxexport_records(path):
    try:
        proc = subprocess.run(["evtxexport", "-f", "xml", path], capture_output=True, timeout=300, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if proc.returncode != 0 or b"Unable to export" in proc.stderr + proc.stdout:
        return None
    text = proc.stdout.decode("utf-8", "replace")
    records, data = {}, {}
    for block in text.split("<Event xmlns")[1:]:
        rid = re.search(r"<EventRecordID>(\d+)</EventRecordID>", block)
        eid = re.search(r"<EventID[^>]*>(\d+)</EventID>", block)
        chan = re.search(r"<Channel>([^<]*)</Channel>|<Channel/>", block)
        st = SYSTEM_TIME.search(block)
        if not rid or not eid:
            return None
        channel = chan.group(1) or "" if chan else ""
        channel = channel.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">")
        records[int(rid.group(1))] = (int(eid.group(1)), channel, to_nanos(st.group(1)) if st else None)
        data[int(rid.group(1))] = named_data(block)
    return records, data


PY_EVTX = r"""
import sys, re, json
import Evtx.Evtx as evtx
out = {}
with evtx.Evtx(sys.argv[1]) as log:
    for rec in log.records():
        x = rec.xml()
        rid = re.search(r"<EventRecordID>(\d+)</EventRecordID>", x).group(1)
        eid = re.search(r"<EventID[^>]*>(\d+)</EventID>", x).group(1)
        ch = re.search(r"<Channel>([^<]*)</Channel>", x)
        st = re.search(r'SystemTime="([^"]+)"', x)
        out[rid] = [eid, ch.group(1) if ch else "", st.group(1) if st else None, x]
print(json.dumps(out))
"""


def python_evtx_records(path):
    try:
        proc = subprocess.run(["/usr/bin/python3", "-c", PY_EVTX, path], capture_output=True, timeout=600, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if proc.returncode != 0:
        return None
    raw = json.loads(proc.stdout)
    records = {int(k): (int(v[0]), v[1], to_nanos(v[2]) if v[2] else None) for k, v in raw.items()}
    return records, {int(k): named_data(v[3]) for k, v in raw.items()}


def main():
    quarry, samples = sys.argv[1], sys.argv[2]
    if not os.path.isdir(samples):
        print(f"SKIP: sample folder {samples} not present")
        return 0
    failures, unread = [], []
    checked, checked_names = 0, set()
    for name in sorted(os.listdir(samples)):
        if not name.endswith(".evtx"):
            continue
        path = os.path.join(samples, name)
        mine, mine_data, unknown = quarry_records(quarry, path)
        if unknown:
            failures.append(f"{name}: {len(unknown)} values quarry reads shown as unknown, e.g. {unknown[0]}")
        peer, peer_name = evtxexport_records(path), "evtxexport"
        if peer is None:
            peer, peer_name = python_evtx_records(path), "python-evtx"
        if peer is None:
            unread.append(name)
            continue
        peer, peer_data = peer
        typed, mismatches = compare_typed(mine_data, peer_data)
        if mismatches:
            failures.append(f"{name}: typed values differ from {peer_name}, e.g. {'; '.join(mismatches)}")
        missing = sorted(set(peer) - set(mine))
        differing = [r for r in peer if r in mine and peer[r] != mine[r]]
        checked += 1
        checked_names.add(name)
        status = "ok"
        if differing:
            failures.append(f"{name}: {len(differing)} records differ from {peer_name}, e.g. {differing[0]}: "
                            f"{peer[differing[0]]} vs {mine[differing[0]]}")
            status = "DIFFERS"
        if missing:
            if name in EXPECTED_MISSING:
                status = f"{len(missing)} missing by design ({EXPECTED_MISSING[name]})"
            else:
                failures.append(f"{name}: {len(missing)} records of {peer_name} missing, e.g. {missing[:5]}")
                status = "MISSING"
        if mismatches:
            status += ", TYPED VALUES DIFFER"
        compared = ", ".join(f"{n} {kind}s" for kind, n in sorted(typed.items()))
        print(f"{name}: {peer_name} {len(peer)} records, quarry {len(mine)}: {status}"
              f"{'; compared ' + compared if compared else ''}")
    print(f"samples neither peer reads completely: {', '.join(unread) or 'none'}")
    for f in failures:
        print("FAIL:", f)
    failed = {f.split(": ", 1)[0] for f in failures}
    print(f"{checked - len(failed & checked_names)} passed, {len(failed)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
