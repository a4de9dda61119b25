#!/usr/bin/env bash
# Starts a private PulseAudio server with a 48 kHz stereo null sink, for
# tests that play real sound on a machine without a sound card.
#
#   start-sound-server.sh STATE_DIR
#
# STATE_DIR (created) receives:
#   server      the PULSE_SERVER address clients must use
#   sink        the null sink's name (its monitor is "<sink>.monitor")
#   pulse.pid   the server's process id
#   keeper.pid  the process id of the monitor reader (see below)
#   runtime     the private runtime directory (socket, HOME, state)
#   pulse.log   the server's output
#
# Works as root without D-Bus or systemd. Stop it with stop-sound-server.sh.
set -euo pipefail

state=${1:?usage: $0 STATE_DIR}
mkdir -p "$state"
state=$(cd "$state" && pwd)

# A leftover server from an interrupted run would hold on to the old socket.
if [ -f "$state/pulse.pid" ]; then
  "$(dirname "$0")/stop-sound-server.sh" "$state" || true
fi

for tool in pulseaudio pactl parec; do
  command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 1; }
done

# Unix socket paths are limited to 108 bytes, and build trees can be deep:
# the socket lives in a short private directory under /tmp instead.
runtime=$(mktemp -d /tmp/tessaly-pulse.XXXXXX)
mkdir -p "$runtime/home" "$runtime/state" "$runtime/run"
chmod 700 "$runtime" "$runtime/run"
socket=$runtime/native
sink=tessaly_null
server=unix:$socket

echo "$runtime" >"$state/runtime"
echo "$server" >"$state/server"
echo "$sink" >"$state/sink"

# A private HOME and runtime dir keep this server apart from any other
# (a user's own, or the one of a parallel test run of another build).
export HOME=$runtime/home
export XDG_RUNTIME_DIR=$runtime/run
export XDG_CONFIG_HOME=$runtime/home/.config
export PULSE_RUNTIME_PATH=$runtime/run
export PULSE_STATE_PATH=$runtime/state
unset DBUS_SESSION_BUS_ADDRESS

pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
  --disallow-module-loading=no --log-target=stderr --log-level=notice \
  --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
  --load="module-null-sink sink_name=$sink rate=48000 channels=2" \
  --load="module-always-sink" \
  >"$state/pulse.log" 2>&1 </dev/null &
echo $! >"$state/pulse.pid"

export PULSE_SERVER=$server
ready=0
for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then ready=1; break; fi
  if ! kill -0 "$(cat "$state/pulse.pid")" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ $ready -ne 1 ]; then
  echo "$0: sound server did not come up:" >&2
  cat "$state/pulse.log" >&2 || true
  "$(dirname "$0")/stop-sound-server.sh" "$state" || true
  exit 1
fi
pactl set-default-sink "$sink"

# A new stream on an idle null sink stalls for up to two seconds at its
# start; a low-latency reader of the monitor keeps the sink running.
parec --device="$sink.monitor" --latency-msec=20 >/dev/null 2>&1 </dev/null &
echo $! >"$state/keeper.pid"
sleep 2

echo "sound server $server (sink $sink, pid $(cat "$state/pulse.pid"))"
