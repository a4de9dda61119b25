#!/usr/bin/env bash
# Pictures of the real program under Xvfb for a person to look at after a
# change to the look: every theme with the detailed options closed and
# open, at the default and at twice the font size, and the help window in
# every theme.
#
#   review-screenshots.sh PROGRAM OUTPUT_DIR [DISPLAY_NUMBER]
#
# PROGRAM is the built tessaly-audio. Runs in a private home with its own
# settings. Set PULSE_SERVER to a sound server to avoid the program's
# "Failed to open audio device" box (tests/sound/start-sound-server.sh
# starts one). Needs Xvfb, xdotool and ImageMagick's import.
set -euo pipefail

program=$(realpath "${1:?usage: $0 PROGRAM OUTPUT_DIR [DISPLAY_NUMBER]}")
out=${2:?usage: $0 PROGRAM OUTPUT_DIR [DISPLAY_NUMBER]}
display=:${3:-27}
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 1; }
done
mkdir -p "$out"
out=$(realpath "$out")

work=$(mktemp -d /tmp/tessaly-review.XXXXXX)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_RUNTIME_DIR=$work/home/run
mkdir -p "$XDG_CONFIG_HOME/Quorvel" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Eight plucked notes a bar, twelve bars, so there is something loaded.
recording="$work/Evening Practice.wav"
python3 - "$recording" <<'EOF'
import math, struct, sys, wave
rate, notes = 44100, [220.0, 277.18, 329.63, 440.0, 329.63, 277.18, 246.94, 293.66]
frames = bytearray()
for i in range(rate * 24):
    t = i / rate
    v = 0.4 * math.exp(-4 * (t % 0.5)) * math.sin(2 * math.pi * notes[int(t / 0.5) % 8] * t)
    frames += struct.pack('<hh', int(v * 32767), int(0.8 * v * 32767))
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate); w.writeframes(bytes(frames))
EOF

window_id() { # title
  for _ in $(seq 100); do
    local id
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "$0: no window \"$1\"" >&2
  return 1
}

start() { # theme extras dpi
  # The settings file as QSettings writes it: a group called "General"
  # is "%General", and blanks in keys are escaped.
  cat >"$XDG_CONFIG_HOME/Quorvel/Tessaly Audio.conf" <<EOF
[%General]
theme=$1
detailed-options-shown=$2

[Version]
Last%20Run%20Version=3.0.3
EOF
  QT_FONT_DPI=$3 "$program" "$recording" >"$work/app.log" 2>&1 &
  app_pid=$!
}

stop() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}

for theme in day evening night; do
  for dpi in 96 192; do
    for extras in false true; do
      start "$theme" "$extras" "$dpi"
      id=$(window_id "Tessaly Audio")
      sleep 2 # the file loads, the panel opens 10 ms after the window
      name="$theme-$([ "$extras" = true ] && echo options || echo compact)-$dpi.png"
      import -window "$id" "$out/$name"
      echo "$out/$name"
      if [ "$extras" = true ] && [ "$dpi" = 96 ]; then
        xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
        xdotool key --window "$id" F1
        help=$(window_id "Tessaly Audio - Help")
        sleep 1
        import -window "$help" "$out/$theme-help.png"
        echo "$out/$theme-help.png"
      fi
      stop
    done
  done
done
