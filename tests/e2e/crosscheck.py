#!/usr/bin/env python3
"""Cross-checks quarry's output on the real samples against independent
readers used as black boxes: evtxexport (libevtx-utils) first, python-evtx
when evtxexport cannot read the whole file.

For every sample that a peer reads completely, every record the peer lists
must appear in quarry's output with the same EventRecordID, EventID, Channel
and creation time, damaged samples included. Records that quarry would drop
by design would be listed in EXPECTED_MISSING with the reason; there are none.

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
    out = subprocess.run([quarry, path], capture_output=True, check=False).stdout
    records = {}
    for line in out.decode("utf-8").splitlines():
        ev = json.loads(line)["Event"]["System"]
        eid = ev["EventID"]
        if isinstance(eid, dict):
            eid = eid["Value"]
        created = ev.get("TimeCreated", {}).get("SystemTime")
        records[int(ev["EventRecordID"])] = (int(eid), ev.get("Channel", ""), to_nanos(created) if created else None)
    return records


def evtxexport_records(path):
    try:
        proc = subprocess.run(["evtxexport", "-f", "xml", path], capture_output=True, timeout=300, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if proc.returncode != 0 or b"Unable to export" in proc.stderr + proc.stdout:
        return None
    text = proc.stdout.decode("utf-8", "replace")
    records = {}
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
    return records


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
        out[rid] = [eid, ch.group(1) if ch else "", st.group(1) if st else None]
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
    return {int(k): (int(v[0]), v[1], to_nanos(v[2]) if v[2] else None) for k, v in raw.items()}


def main():
    quarry, samples = sys.argv[1], sys.argv[2]
    if not os.path.isdir(samples):
        print(f"SKIP: sample folder {samples} not present")
        return 0
    failures, unread = [], []
    checked = 0
    for name in sorted(os.listdir(samples)):
        if not name.endswith(".evtx"):
            continue
        path = os.path.join(samples, name)
        peer, peer_name = evtxexport_records(path), "evtxexport"
        if peer is None:
            peer, peer_name = python_evtx_records(path), "python-evtx"
        if peer is None:
            unread.append(name)
            continue
        mine = quarry_records(quarry, path)
        missing = sorted(set(peer) - set(mine))
        differing = [r for r in peer if r in mine and peer[r] != mine[r]]
        checked += 1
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
        print(f"{name}: {peer_name} {len(peer)} records, quarry {len(mine)}: {status}")
    print(f"samples neither peer reads completely: {', '.join(unread) or 'none'}")
    for f in failures:
        print("FAIL:", f)
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
