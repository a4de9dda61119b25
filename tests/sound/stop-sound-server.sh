#!/usr/bin/env bash
# Stops what start-sound-server.sh started, by the saved process ids, and
# removes its private runtime directory.
#
#   stop-sound-server.sh STATE_DIR
#
# A server that is already gone (a test may kill it on purpose) is fine.
set -uo pipefail

state=${1:?usage: $0 STATE_DIR}

# Both are asked to stop at once: each takes a moment to wind down.
pids=()
for file in "$state/keeper.pid" "$state/pulse.pid"; do
  [ -f "$file" ] || continue
  pid=$(cat "$file")
  rm -f "$file"
  [[ "$pid" =~ ^[0-9]+$ ]] || continue
  if kill -TERM "$pid" 2>/dev/null; then pids+=("$pid"); fi
done
for _ in $(seq 1 50); do
  alive=0
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
  [ $alive -eq 1 ] || break
  sleep 0.1
done
for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done

if [ -f "$state/runtime" ]; then
  runtime=$(cat "$state/runtime")
  case "$runtime" in
    /tmp/tessaly-pulse.*) rm -rf "$runtime" ;;
  esac
  rm -f "$state/runtime"
fi
exit 0
