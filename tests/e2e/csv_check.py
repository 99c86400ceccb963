#!/usr/bin/env python3
"""Reads quarry's CSV form back with Python's csv module and checks each row
against the JSON form of the same event.

quarry runs twice on the same arguments, once with -format csv and once
with the default JSON form; the rows must pair with the JSON lines one to
one, in order. The first row is the header, once; with -source among the
arguments a Source column comes first. Each row holds what its event's JSON
shows: the creation time, computer, channel, event id (the number also when
qualifiers make EventID an object), record id, level, provider name, and in
Details every data field as "Name: value" (a null as nothing, an object or
a list as its JSON text). The order of the fields is the record's own,
which the JSON, sorted by key, does not keep: here they are compared as a
set, and the byte checks of the end-to-end test see the order.

Usage: csv_check.py QUARRY ARG...
Prints "N rows checked" and exits 0, or names each difference and exits 1.
"""
import csv
import io
import json
import subprocess
import sys

COLUMNS = ["Timestamp", "Computer", "Channel", "EventID", "RecordID", "Level", "Provider", "Details"]
SEPARATOR = " \u00a6 "


def run(argv):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode not in (0, 1):
        sys.exit("FAIL: %s exited %d: %s" % (" ".join(argv), done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout


def text(value):
    """A scalar's text as the row shows it."""
    return "" if value is None else value


def field(value):
    """What stands in a field for a JSON value: a comparison function."""
    if isinstance(value, (dict, list)):
        return lambda shown: _loads(shown) == value
    return lambda shown: shown == text(value)


def _loads(shown):
    try:
        return json.loads(shown)
    except ValueError:
        return object()


def expected_details(event):
    """(name, value) of each data field, in the JSON's key order."""
    pieces = []
    for section, content in event.items():
        if section in ("System", "xmlns") or content is None:
            continue
        if not isinstance(content, dict):
            pieces.append((section, content))
        elif section == "UserData":
            for element, inner in content.items():
                if isinstance(inner, dict):
                    pieces += [(k, v) for k, v in inner.items() if k != "xmlns"]
                elif element != "xmlns":
                    pieces.append((element, inner))
        else:
            pieces += [(k, v) for k, v in content.items() if k != "xmlns"]
    return pieces


def check_details(shown, event):
    expected = expected_details(event)
    got = shown.split(SEPARATOR) if shown else []
    if len(got) != len(expected):
        return "Details has %d fields, the JSON %d" % (len(got), len(expected))
    by_name = {}
    for piece in got:
        name, colon, value = piece.partition(": ")
        if not colon:
            return "Details piece without a name: %r" % piece
        by_name[name] = value
    for name, value in expected:
        if name not in by_name:
            return "Details lacks %r" % name
        if not field(value)(by_name[name]):
            return "Details %r is %r, the JSON has %r" % (name, by_name[name], value)
    return None


def check_provider(shown, system):
    provider = system.get("Provider")
    if isinstance(provider, dict):
        return field(provider.get("Name"))(shown)
    # A provider element with only its name is stored under the name.
    if shown == "":
        return True
    return system.get(shown) == ""


def check_row(row, line, source):
    record = json.loads(line)
    event = record.get("Event") or {}
    system = event.get("System") or {}
    if not isinstance(system, dict):
        system = {}
    cells = dict(zip((["Source"] if source else []) + COLUMNS, row))
    problems = []

    def expect(column, value):
        if not field(value)(cells[column]):
            problems.append("%s is %r, the JSON has %r" % (column, cells[column], value))

    if source:
        expect("Source", record.get("@source"))
    created = system.get("TimeCreated")
    expect("Timestamp", created.get("SystemTime") if isinstance(created, dict) else None)
    expect("Computer", system.get("Computer"))
    expect("Channel", system.get("Channel"))
    event_id = system.get("EventID")
    expect("EventID", event_id.get("Value") if isinstance(event_id, dict) else event_id)
    expect("RecordID", system.get("EventRecordID"))
    expect("Level", system.get("Level"))
    if not check_provider(cells["Provider"], system):
        problems.append("Provider is %r, the JSON's System has %r" % (cells["Provider"], system.get("Provider")))
    problem = check_details(cells["Details"], event)
    if problem:
        problems.append(problem)
    return problems


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    quarry, args = sys.argv[1], sys.argv[2:]
    source = "-source" in args
    table = run([quarry, "-format", "csv"] + args).decode("utf-8")
    lines = run([quarry] + args).decode("utf-8").splitlines()
    rows = list(csv.reader(io.StringIO(table, newline=""), strict=True))
    header = (["Source"] if source else []) + COLUMNS
    failures = []
    if not rows or rows[0] != header:
        failures.append("header row is %r" % (rows[:1],))
    rows = rows[1:]
    if len(rows) != len(lines):
        failures.append("%d rows for %d JSON lines" % (len(rows), len(lines)))
    for number, (row, line) in enumerate(zip(rows, lines), start=2):
        if len(row) != len(header):
            failures.append("row %d has %d fields" % (number, len(row)))
            continue
        failures += ["row %d: %s" % (number, p) for p in check_row(row, line, source)]
    for failure in failures[:50]:
        print("FAIL: " + failure)
    if failures:
        print("%d differences" % len(failures))
        sys.exit(1)
    print("%d rows checked" % len(rows))


if __name__ == "__main__":
    main()
