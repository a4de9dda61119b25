#!/usr/bin/env bash
# Peak memory (maximum resident set size) and CPU time of tessaly-stretch
# on long stereo recordings, both engines: the figures that show whether
# memory grows with the file. See bench/README.md.
#
#   bench/memory/run.sh                         # 1 and 10 minutes; 60 with the faster engine
#   MINUTES="1 10 60" ENGINES="finer faster" bench/memory/run.sh
#   STRETCH=/path/to/tessaly-stretch bench/memory/run.sh   # another build, e.g. an older one
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build/bench}
WORK=$BUILD/memory
MINUTES=${MINUTES:-1 10}
ENGINES=${ENGINES:-finer faster}
LONG=${LONG-60}   # also run this length, faster engine only ("" for none)
RATIO=1.1

die() { echo "run.sh: $*" >&2; exit 1; }
command -v sox >/dev/null || die "sox is missing: run tools/install-deps.sh bench"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing: install the Debian package 'time'"

if [ -z "${STRETCH:-}" ]; then
    echo "== Building (Release) in $BUILD"
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$BUILD.configure.log" 2>&1 ||
        { cat "$BUILD.configure.log" >&2; die "configure failed"; }
    cmake --build "$BUILD" -j2 --target tessaly-stretch >"$BUILD.build.log" 2>&1 ||
        { tail -40 "$BUILD.build.log" >&2; die "build failed"; }
    STRETCH=$BUILD/tools/tessaly-stretch/tessaly-stretch
fi
mkdir -p "$WORK"

# 44.1 kHz 16-bit stereo: two tones and pink noise, different per channel.
signal() {
    local f=$WORK/stereo-$1min.wav
    [ -f "$f" ] || sox -n -r 44100 -c 2 -b 16 "$f" synth $(($1 * 60)) sine 220 sine 330 pinknoise vol 0.3
    echo "$f"
}

run() { # minutes engine
    local in out log
    in=$(signal "$1")
    out=$WORK/out.wav
    log=$WORK/time-$2-$1min.log
    /usr/bin/time -v "$STRETCH" -q --engine "$2" --time $RATIO "$in" "$out" 2>"$log" ||
        { cat "$log" >&2; die "$2 on $1 min failed"; }
    rm -f "$out"
    awk -v m="$1" -v e="$2" '
        /Maximum resident set size/ { kb = $NF }
        /User time/ { u = $NF } /System time/ { s = $NF }
        END { printf "| %s | %d | %.0f | %.1f |\n", e, m, kb / 1024, u + s }' "$log"
}

echo "| engine | minutes | peak MB | CPU s |"
echo "|---|---|---|---|"
for m in $MINUTES; do
    for e in $ENGINES; do run "$m" "$e"; done
done
[ -z "$LONG" ] || run "$LONG" faster
