#!/usr/bin/env bash
# Lines lost and doubled when a TCP collector restarts in the middle of a
# run: it reads 1,000 lines, closes its connection with more unread (in its
# own buffer and its machine's), listens again 2 s later and reads the rest.
# quarry forwards the file to it with -type tcp; each run compares the
# record numbers received with those of the file.
#
# Usage: bench/tcp_collector_restart.sh [BUILD] [FILE] [RUNS]
# (QUARRY_FLAGS=-d shows quarry's log lines about the connection.)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
FILE=${2:-$ROOT/../shared/evtx-samples/security.evtx}
RUNS=${3:-10}
QUARRY=$BUILD/tools/quarry/quarry
if [ ! -f "$FILE" ]; then echo "no input file $FILE (the sample folder is absent?)"; exit 0; fi
if [ ! -x "$QUARRY" ]; then echo "build it first: cmake --build $BUILD --target quarry"; exit 1; fi
command -v python3 >/dev/null || { echo "python3 is needed for the collector"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The collector: prints its port, then, once the sender is done, the record
# number of every line received, in order.
cat > "$WORK/collector.py" <<'PY'
import json, socket, sys, time
READ_FIRST, AWAY = 1000, 2.0
def listener(port=0):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    return s
ids = []
def take(line):
    ids.append(json.loads(line)["Event"]["System"]["EventRecordID"])
srv = listener()
port = srv.getsockname()[1]
print(port, flush=True)
conn, _ = srv.accept()
buf = b""
while len(ids) < READ_FIRST:
    data = conn.recv(65536)
    if not data:
        break
    buf += data
    while len(ids) < READ_FIRST and b"\n" in buf:
        line, buf = buf.split(b"\n", 1)
        take(line)
# Gone with lines unread: those in buf and those its machine acknowledged.
conn.close()
srv.close()
time.sleep(AWAY)
srv = listener(port)
srv.settimeout(30)
while True:
    try:
        conn, _ = srv.accept()
    except socket.timeout:
        break
    buf = b""
    while True:
        data = conn.recv(65536)
        if not data:
            break
        buf += data
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            take(line)
    conn.close()
    srv.settimeout(1)
with open(sys.argv[1], "w") as out:
    out.write("\n".join(ids) + "\n")
PY

# The record numbers of the file, once each.
"$QUARRY" "$FILE" |
  python3 -c 'import json,sys; [print(json.loads(l)["Event"]["System"]["EventRecordID"]) for l in sys.stdin]' \
  > "$WORK/expected"
echo "file: $FILE ($(wc -l < "$WORK/expected") events), $RUNS runs"
printf '%-4s %6s %6s  %s\n' run lost doubled "end line"
total_lost=0 total_doubled=0
for run in $(seq 1 "$RUNS"); do
  coproc COLLECTOR { exec python3 "$WORK/collector.py" "$WORK/received"; }
  read -r port <&"${COLLECTOR[0]}"
  # shellcheck disable=SC2086
  "$QUARRY" ${QUARRY_FLAGS:-} -type tcp -tcp "127.0.0.1:$port" "$FILE" 2> "$WORK/err" || true
  if [ -n "${QUARRY_FLAGS:-}" ]; then grep -v 'DEBUG - {' "$WORK/err" >&2 || true; fi
  wait "$COLLECTOR_PID" || true
  read -r lost doubled < <(python3 - "$WORK/expected" "$WORK/received" <<'PY'
import collections, sys
want = open(sys.argv[1]).read().split()
got = collections.Counter(open(sys.argv[2]).read().split())
print(sum(1 for i in want if got[i] == 0), sum(n - 1 for n in got.values() if n > 1))
PY
)
  total_lost=$((total_lost + lost)) total_doubled=$((total_doubled + doubled))
  end=$(grep -o 'Forwarding done.*' "$WORK/err" || echo '(no end line)')
  printf '%-4s %6s %6s  %s\n' "$run" "$lost" "$doubled" "$end"
done
echo
echo "lines lost over $RUNS runs: $total_lost (goal 0)"
echo "lines doubled over $RUNS runs: $total_doubled (no goal: the price of losing none; a restart doubles at most"
echo "  twice the collector's largest receive window and 128 KiB, less its last window)"
