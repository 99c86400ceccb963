#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a temporary root (as dpkg would
# install it, without touching the system) and runs the programs from there:
# the version texts, a dump, a forwarding run to a TCP collector on loopback,
# and the presence of the manual pages and the log source mapping.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
cmake --build "$BUILD" -j"$(nproc)" --target quarry vigil manpages evtx_make_demo
rm -f "$BUILD"/quarry_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD"/quarry_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
echo "package: $(basename "$deb"), depends on: $(dpkg-deb -f "$deb" Depends)"

quarry="$root/usr/bin/quarry"
vigil="$root/usr/bin/vigil"
"$quarry" -V 2>&1 | head -1
"$vigil" -V 2>&1 | head -1
for page in quarry vigil; do
  head -1 "$root/usr/share/man/man1/$page.1" | grep -q '^\.TH' || { echo "no manual page for $page"; exit 1; }
done
grep -q '^categories:' "$root/usr/share/quarry/logsources.yml" || { echo "no log source mapping"; exit 1; }

"$BUILD/tests/support/evtx_make_demo" "$root/demo.evtx" >/dev/null
"$quarry" "$root/demo.evtx" >"$root/printed.json"
events=$(wc -l <"$root/printed.json")
[ "$events" -gt 0 ] || { echo "the installed quarry printed nothing"; exit 1; }

# A TCP collector that writes down what it receives until quarry hangs up.
python3 - "$root" <<'PY' &
import socket, sys
root = sys.argv[1]
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
open(root + "/port.tmp", "w").write(str(s.getsockname()[1]))
import os
os.rename(root + "/port.tmp", root + "/port")
s.settimeout(30)
conn, _ = s.accept()
data = b""
while True:
    chunk = conn.recv(65536)
    if not chunk:
        break
    data += chunk
open(root + "/received.json", "wb").write(data)
PY
collector=$!
for _ in $(seq 100); do [ -f "$root/port" ] && break; sleep 0.1; done
"$quarry" -type tcp -tcp "127.0.0.1:$(cat "$root/port")" -tag package-test "$root/demo.evtx"
wait "$collector"
received=$(grep -c '"tags":"package-test"' "$root/received.json" || true)
if [ "$received" != "$events" ]; then
  echo "the collector received $received tagged events of $events"
  exit 1
fi
echo "package test passed: $events events printed and forwarded by the installed quarry"
