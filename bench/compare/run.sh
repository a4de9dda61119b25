#!/usr/bin/env bash
# Side-by-side comparison of both Tessaly engines with peer time-stretchers
# (SoundTouch's soundstretch, sox, sonic, SBSMS) on the same signals, in one
# run. Builds what it needs, makes its own signals, prints one table and
# writes it to $BUILD_DIR/compare/results.md. See bench/README.md.
#
#   bench/compare/run.sh            # from anywhere; about 4 minutes after the first build
#   REPEATS=1 bench/compare/run.sh  # one timing run per tool instead of 3
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build/bench}
WORK=$BUILD/compare
REPEATS=${REPEATS:-3}
TOOLS=(finer faster soundstretch sox sonic sbsms)

# The timed case: 60 s of stereo music stretched to 90 s.
TIMED_RATIO=1.5
TIMEFORMAT='%3R %3U %3S'

die() { echo "run.sh: $*" >&2; exit 1; }

for cmd in soundstretch sox soxi sonic espeak-ng taskset python3 cmake ninja pkg-config; do
    command -v "$cmd" >/dev/null || die "$cmd is missing: run tools/install-deps.sh bench"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is missing: install the Debian package 'time'"
pkg-config --exists sbsms || die "libsbsms-dev is missing: run tools/install-deps.sh bench"

echo "== Building (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$BUILD.configure.log" 2>&1 ||
    { cat "$BUILD.configure.log" >&2; die "configure failed"; }
cmake --build "$BUILD" -j2 --target tessaly-stretch stretch-compare sbsms-stretch >"$BUILD.build.log" 2>&1 ||
    { tail -40 "$BUILD.build.log" >&2; die "build failed"; }
STRETCH=$BUILD/tools/tessaly-stretch/tessaly-stretch
COMPARE=$BUILD/bench/compare/stretch-compare
SBSMS=$BUILD/bench/compare/sbsms-stretch

"$COMPARE" selftest >"$BUILD.selftest.log" || { cat "$BUILD.selftest.log" >&2; die "the measurements fail their self-test"; }

rm -rf "$WORK"
mkdir -p "$WORK/in" "$WORK/out" "$WORK/time" "$WORK/log"
RESULTS=$WORK/results.tsv
: >"$RESULTS"

echo "== Making signals in $WORK/in"
"$COMPARE" signals "$WORK/in"
espeak-ng -v en -s 150 -w "$WORK/in/speech-22k.wav" \
    "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, \
and the shells she sells are surely sea shells. Peter Piper picked a peck of pickled peppers."
sox "$WORK/in/speech-22k.wav" -b 16 "$WORK/in/speech.wav" rate -v 44100
rm "$WORK/in/speech-22k.wav"

calc() { awk "BEGIN { printf \"%.8g\", $1 }"; }

# tool_command TOOL RATIO SEMITONES IN OUT: sets CMD to the tool's command line for
# a time ratio (output/input duration) and pitch shift, in its own terms.
tool_command() {
    local tool=$1 ratio=$2 semis=$3 in=$4 out=$5
    case $tool in
        finer | faster)
            CMD=("$STRETCH" -q --engine "$tool" --time "$ratio" --pitch "$semis" "$in" "$out") ;;
        soundstretch)
            CMD=(soundstretch "$in" "$out" -tempo="$(calc "(1/$ratio-1)*100")" -pitch="$semis") ;;
        sox)
            # 24-bit output like the engines, so sox adds no dither.
            CMD=(sox "$in" -b 24 "$out")
            [ "$ratio" = 1 ] || CMD+=(tempo "$(calc "1/$ratio")")
            [ "$semis" = 0 ] || CMD+=(pitch "$(calc "$semis*100")") ;;
        sonic)
            CMD=(sonic -s "$(calc "1/$ratio")" -p "$(calc "2^($semis/12)")" "$in" "$out") ;;
        sbsms)
            CMD=("$SBSMS" --time "$ratio" --pitch "$semis" "$in" "$out") ;;
        *) die "unknown tool $tool" ;;
    esac
}

# Debian's sonic writes interleaved stereo under a mono header.
repair() {
    local tool=$1 in=$2 out=$3 ch
    ch=$(soxi -c "$in")
    if [ "$tool" = sonic ] && [ "$ch" != 1 ]; then "$COMPARE" rechannel "$out" "$ch"; fi
}

# record TOOL CASE: append the measurement lines of stdin to the results.
record() { awk -v t="$1" -v c="$2" '{ print t "\t" c "\t" $1 "\t" $2 }' >>"$RESULTS"; }

# run TOOL CASE KIND SIGNAL RATIO SEMITONES
run() {
    local tool=$1 case=$2 kind=$3 signal=$4 ratio=$5 semis=$6
    local in=$WORK/in/$signal.wav out=$WORK/out/$tool-$case.wav
    tool_command "$tool" "$ratio" "$semis" "$in" "$out"
    if ! "${CMD[@]}" >"$WORK/log/$tool-$case.log" 2>&1 || ! repair "$tool" "$in" "$out"; then
        echo "   $tool $case FAILED (see $WORK/log/$tool-$case.log)" >&2
        echo -e "$tool\t$case\tfailed\t1" >>"$RESULTS"
        return 0
    fi
    "$COMPARE" measure "$kind" "$in" "$out" "$ratio" "$semis" | record "$tool" "$case"
}

# The input itself, as the best any tool can do.
"$COMPARE" measure sine "$WORK/in/sine.wav" "$WORK/in/sine.wav" 1 0 | record input sine
"$COMPARE" measure clicks "$WORK/in/clicks.wav" "$WORK/in/clicks.wav" 1 0 | record input clicks

for tool in "${TOOLS[@]}"; do
    echo "== $tool"
    # Timed: pinned to one core; CPU time from bash (millisecond resolution,
    # GNU time rounds to 10 ms), peak memory from GNU time. Best of REPEATS,
    # as the machine may be busy with other work.
    in=$WORK/in/music60.wav out=$WORK/out/$tool-music.wav
    tool_command "$tool" "$TIMED_RATIO" 0 "$in" "$out"
    for ((r = 1; r <= REPEATS; r++)); do
        if ! { time taskset -c 0 /usr/bin/time -f %M -o "$WORK/time/$tool-$r.rss" "${CMD[@]}" \
            >"$WORK/log/$tool-music-$r.log" 2>&1; } 2>"$WORK/time/$tool-$r.cpu"; then
            echo "   $tool timing run FAILED (see $WORK/log/$tool-music-$r.log)" >&2
            rm -f "$out"
            break
        fi
        read -r wall user sys <"$WORK/time/$tool-$r.cpu"
        {
            echo -e "$tool\tmusic\tcpu_s\t$(calc "$user+$sys")"
            echo -e "$tool\tmusic\twall_s\t$wall"
            echo -e "$tool\tmusic\tmaxrss_kb\t$(tail -1 "$WORK/time/$tool-$r.rss")"
        } >>"$RESULTS"
    done
    if [ -f "$out" ] && repair "$tool" "$in" "$out"; then
        "$COMPARE" measure plain "$in" "$out" "$TIMED_RATIO" 0 | record "$tool" music
    fi
    run "$tool" sine sine sine 1.5 0
    run "$tool" pitch pitch harmonic 1 5
    run "$tool" clicks clicks clicks 2 0
    run "$tool" loop plain loop 1.5 0
    run "$tool" speech plain speech 1.5 0
    run "$tool" speech-up plain speech 1 5
done

{
    echo "host	$(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
    echo "commit	$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "soundstretch	$(soundstretch 2>&1 | grep -o 'v[0-9.]*' | head -1)"
    echo "sox	$(sox --version | grep -o 'v[0-9.]*')"
    echo "sonic	$(dpkg-query -W -f='${Version}' sonic 2>/dev/null || echo unknown)"
    echo "sbsms	$(pkg-config --modversion sbsms)"
    echo "repeats	$REPEATS"
} >"$WORK/meta.tsv"

python3 "$ROOT/bench/compare/report.py" "$RESULTS" "$WORK/meta.tsv" "$WORK/results.md"
echo
echo "Table written to $WORK/results.md; outputs for listening in $WORK/out"
