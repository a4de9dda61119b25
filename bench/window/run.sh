#!/usr/bin/env bash
# Measures the main window as a user meets it and prints one table:
#
#   bench/window/run.sh            # from anywhere; about 2 min on 2 cores
#
# Starts a private sound server (the tests' script) and a virtual X display,
# makes a 10-minute stereo 44.1 kHz MP3 of generated music, then runs
# bench_window (launch, open to sound, event-loop stalls, callback worst
# case, resident memory) and bench_playback --latency-only (a pitch change
# made through the window's slot against one block plus the stretcher's
# delay).
#
# Then the recording's outline on a long file (LONG_MINUTES, 60: the MP3
# repeated): its load in CPU time with the outline and without, and one
# in-process run for the window's worst event-loop stall while it loads.
#
# Environment: BUILD_DIR (default build/release), SKIP_BUILD=1, RUNS (in-
# process runs, 3), LAUNCH_RUNS (5), LOADED_LAUNCH_RUNS (2), PRESSES (200),
# MINUTES (10), TRIALS (latency trials per engine, 6), LONG_MINUTES (60, 0
# skips), LOAD_RUNS (loads each way, 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build/release}
case "$build" in /*) ;; *) build=$root/$build ;; esac
minutes=${MINUTES:-10}

for tool in xvfb-run xdotool pulseaudio parec pactl; do
  command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 1; }
done

if [ "${SKIP_BUILD:-0}" != 1 ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target bench_window bench_playback tessaly-audio
fi
work=$build/bench/window/run
mkdir -p "$work/bin"

# Copies, so that a rebuild of the tree during the run cannot swap a
# program under it.
for exe in bench/window/bench_window bench/playback/bench_playback app/tessaly-audio; do
  [ -x "$build/$exe" ] || { echo "$0: $build/$exe was not built" >&2; exit 1; }
  cp "$build/$exe" "$work/bin/"
done
bench=$work/bin/bench_window

# The input is kept between runs: it only depends on its length.
mp3=$work/music-${minutes}min.mp3
if [ ! -s "$mp3" ]; then
  echo "-- generating $minutes minutes of music" >&2
  if command -v lame >/dev/null; then
    "$bench" --write-music "$work/music.wav" --minutes "$minutes"
    lame --quiet -b 192 "$work/music.wav" "$mp3.part"
    rm -f "$work/music.wav"
  else
    "$bench" --write-music "$mp3.part.mp3" --minutes "$minutes"
    mv "$mp3.part.mp3" "$mp3.part"
  fi
  mv "$mp3.part" "$mp3"
fi

state=$work/sound
cleanup() { "$root/tests/sound/stop-sound-server.sh" "$state" >/dev/null 2>&1 || true; }
trap cleanup EXIT
"$root/tests/sound/start-sound-server.sh" "$state" >&2
export TESSALY_SOUND_STATE=$state

results=$work/results.md
{
  echo "# Main window benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "Input: $(basename "$mp3"), $(du -h "$mp3" | cut -f1), stereo 44.1 kHz, 192 kbit/s."
  echo
} >"$results"

# Everything that needs the display runs inside one virtual X server; it
# has no window manager, so a mapped window is a visible one. -noreset:
# by default the server resets when its last client leaves, and a program
# connecting meanwhile fails.
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  env QT_QPA_PLATFORM=xcb "$bench" \
    --runs "${RUNS:-3}" --launch-runs "${LAUNCH_RUNS:-5}" \
    --loaded-launch-runs "${LOADED_LAUNCH_RUNS:-2}" --presses "${PRESSES:-200}" \
    --program "$work/bin/tessaly-audio" "$mp3" >>"$results" || status=$?

long_minutes=${LONG_MINUTES:-60}
if [ "$long_minutes" -gt 0 ]; then
  repeats=$(( (long_minutes + minutes - 1) / minutes ))
  long=$work/music-$((repeats * minutes))min.mp3
  if [ ! -s "$long" ]; then
    for _ in $(seq "$repeats"); do cat "$mp3"; done >"$long.part"
    mv "$long.part" "$long"
  fi
  {
    echo
    echo "## The recording's outline, $(basename "$long")"
    echo
  } >>"$results"
  "$bench" --load-time "$long" --runs "${LOAD_RUNS:-3}" >>"$results" || status=$?
  echo >>"$results"
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
    env QT_QPA_PLATFORM=xcb "$bench" --runs 1 --launch-runs 0 --loaded-launch-runs 0 \
      --presses "${PRESSES:-200}" --program "$work/bin/tessaly-audio" "$long" >>"$results" || status=$?
fi

echo >>"$results"
# The window it builds opens the default device before letting it go: the
# private server's, rather than whatever this machine has.
PULSE_SERVER=$(cat "$state/server") \
  "$work/bin/bench_playback" --latency-only --trials "${TRIALS:-6}" >>"$results" || status=$?

cat "$results"
echo >&2
echo "-- written to $results" >&2
exit "${status:-0}"
