#!/usr/bin/env bash
# Checks that each folder of the event log library includes only its own
# folder and the folders below it. Prints each include that points up.
set -euo pipefail
cd "$(dirname "$0")/../evtx"
layers=(core map binxml render format pipeline)
rank() { local i; for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
bad=0
for dir in "${layers[@]}"; do
  own=$(rank "$dir")
  for f in "$dir"/*.h "$dir"/*.cpp; do
    [ -e "$f" ] || continue
    while IFS= read -r inc; do
      to=$(rank "$inc")
      if [ "$to" -lt 0 ] || [ "$to" -gt "$own" ]; then
        echo "evtx/$f includes evtx/$inc/: a higher or unknown layer"
        bad=1
      fi
    done < <(sed -n 's|^#include "evtx/\([a-z_]*\)/.*|\1|p' "$f")
  done
done
for f in *.h *.cpp; do
  [ -e "$f" ] && { echo "evtx/$f stands outside the layers"; bad=1; }
done
exit $bad
