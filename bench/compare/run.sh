#!/usr/bin/env bash
# Side-by-side comparison of both Tessaly engines (offline and real-time)
# with peer time-stretchers (SoundTouch's soundstretch, sox, sonic, SBSMS)
# on the same signals, in one run: speed, transients, round trips, stereo
# image, purity, very short input, peak memory against input length, and
# where the engines spend their time. Builds what it needs, makes its own
# signals, prints the tables and writes them to $BUILD_DIR/compare/results.md.
# See bench/README.md.
#
#   bench/compare/run.sh            # full run: 3 timing runs, memory at 1, 10 and 60 minutes
#   QUICK=1 bench/compare/run.sh    # one timing run, memory at 1 minute, no profile
#   ONLY="finer quality" bench/compare/run.sh   # a subset: see ONLY below
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build/bench}
WORK=$BUILD/compare
QUICK=${QUICK:-0}
if [ "$QUICK" = 1 ]; then
    REPEATS=${REPEATS:-1} MEM_MINUTES=${MEM_MINUTES:-1} PROFILE=${PROFILE:-0}
else
    REPEATS=${REPEATS:-3} MEM_MINUTES=${MEM_MINUTES:-1 10 60} PROFILE=${PROFILE:-1}
fi
# CPU seconds a memory run may take; a slow tool stops there and its peak so
# far is reported as a lower bound (the peers stream, so it is reached early).
MEM_CPU_LIMIT=${MEM_CPU_LIMIT:-900}
TOOLS=(finer faster soundstretch sox sonic sbsms)
# Quality runs: both engines also in real-time mode; the peers have none.
VARIANTS=(finer finer-rt faster faster-rt soundstretch sox sonic sbsms)
ROUND_TRIP_SIGNALS=(sweep speech speech2 voice loop music20 rec1 rec2 rec3 rec4 rec5)
ROUND_TRIP_RATIOS=(1.5 0.7)
TIMEFORMAT='%3R %3U %3S'

die() { echo "run.sh: $*" >&2; exit 1; }

# ONLY: names of tools (as in TOOLS; an engine's name also picks its
# real-time rows, finer-rt or faster-rt picks those alone) and of parts
# (speed, quality, memory, profile). Of each kind, none named means all.
ONLY_TOOLS=() ONLY_PARTS=()
for word in ${ONLY:-}; do
    case $word in
        speed | quality | memory | profile) ONLY_PARTS+=("$word") ;;
        finer | finer-rt | faster | faster-rt | soundstretch | sox | sonic | sbsms) ONLY_TOOLS+=("$word") ;;
        *) die "ONLY: unknown name '$word'" ;;
    esac
done
# listed NAME [WORDS...]: true if there are no WORDS or NAME is one of them.
listed() {
    local name=$1 word
    shift
    [ $# = 0 ] && return 0
    for word; do [ "$word" = "$name" ] && return 0; done
    return 1
}
part() { listed "$1" "${ONLY_PARTS[@]}"; }
picked() { listed "$1" "${ONLY_TOOLS[@]}" || { [ "$1" != "${1%-rt}" ] && listed "${1%-rt}" "${ONLY_TOOLS[@]}"; }; }
keep() {
    local name
    for name; do if picked "$name"; then echo "$name"; fi; done
}
mapfile -t TOOLS < <(keep "${TOOLS[@]}")
mapfile -t VARIANTS < <(keep "${VARIANTS[@]}")

for cmd in soundstretch sox soxi sonic espeak-ng taskset python3 cmake ninja pkg-config; do
    command -v "$cmd" >/dev/null || die "$cmd is missing: run tools/install-deps.sh bench"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is missing: install the Debian package 'time'"
pkg-config --exists sbsms || die "libsbsms-dev is missing: run tools/install-deps.sh bench"
# Recordings, from Debian: a voice (alsa-utils' speaker-test announcements)
# and music (drascula-music, a game's soundtrack).
ALSA_SOUNDS=/usr/share/sounds/alsa
MUSIC=/usr/share/scummvm/drascula/audio
[ -f "$ALSA_SOUNDS/Front_Center.wav" ] || die "alsa-utils is missing: run tools/install-deps.sh bench"
[ -f "$MUSIC/track1.ogg" ] || die "drascula-music is missing: run tools/install-deps.sh bench"
if [ "$PROFILE" = 1 ] && ! perf stat -e task-clock true >/dev/null 2>&1; then
    echo "run.sh: perf is missing or not permitted here; no profile" >&2
    PROFILE=0
fi

echo "== Building (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$BUILD.configure.log" 2>&1 ||
    { cat "$BUILD.configure.log" >&2; die "configure failed"; }
cmake --build "$BUILD" -j2 --target tessaly-stretch stretch-compare sbsms-stretch >"$BUILD.build.log" 2>&1 ||
    { tail -40 "$BUILD.build.log" >&2; die "build failed"; }
STRETCH=$BUILD/tools/tessaly-stretch/tessaly-stretch
COMPARE=$BUILD/bench/compare/stretch-compare
SBSMS=$BUILD/bench/compare/sbsms-stretch

"$COMPARE" selftest >"$BUILD.selftest.log" || { cat "$BUILD.selftest.log" >&2; die "the WAV code fails its self-test"; }

rm -rf "$WORK"
mkdir -p "$WORK/in" "$WORK/out" "$WORK/time" "$WORK/log"
RESULTS=$WORK/results.tsv
: >"$RESULTS"

echo "== Making signals in $WORK/in"
"$COMPARE" signals "$WORK/in"
speech() {
    local name=$1 voice=$2 text=$3
    espeak-ng -v "$voice" -s 150 -w "$WORK/in/$name-22k.wav" "$text"
    # No dither: its noise is random, and the voices must be the same in every run.
    sox -D "$WORK/in/$name-22k.wav" -b 16 "$WORK/in/$name.wav" rate -v 44100
    rm "$WORK/in/$name-22k.wav"
}
speech speech en "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, \
and the shells she sells are surely sea shells. Peter Piper picked a peck of pickled peppers."
speech speech2 en+f3 "Measure twice and cut once. A stitch in time saves nine, \
but six thick thistle sticks will test the sharpest ear."
# A recorded voice: the eight announcements, one after another (48 kHz mono).
sox -D "$ALSA_SOUNDS"/{Front_Left,Front_Center,Front_Right,Side_Left,Side_Right,Rear_Left,Rear_Center,Rear_Right}.wav \
    -b 16 "$WORK/in/voice.wav" rate -v 44100
# Recorded music: 20 s of each of the first five tracks, from 20 s in.
for i in 1 2 3 4 5; do
    sox -D "$MUSIC/track$i.ogg" -b 16 "$WORK/in/rec$i.wav" trim 20 20
done

calc() { awk "BEGIN { printf \"%.8g\", $1 }"; }

# tool_command VARIANT RATIO SEMITONES IN OUT: sets CMD to the command line
# for a time ratio (output/input duration) and pitch shift, in its own terms.
tool_command() {
    local variant=$1 ratio=$2 semis=$3 in=$4 out=$5
    case $variant in
        finer | faster)
            CMD=("$STRETCH" -q --engine "$variant" --time "$ratio" --pitch "$semis" "$in" "$out") ;;
        finer-rt | faster-rt)
            CMD=("$STRETCH" -q --realtime --engine "${variant%-rt}" --time "$ratio" --pitch "$semis" "$in" "$out") ;;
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
        *) die "unknown tool $variant" ;;
    esac
}

# Debian's sonic writes interleaved stereo under a mono header.
repair() {
    local variant=$1 in=$2 out=$3 ch
    ch=$(soxi -c "$in")
    if [ "$variant" = sonic ] && [ "$ch" != 1 ]; then "$COMPARE" rechannel "$out" "$ch"; fi
}

# record VARIANT CASE: append the measurement lines of stdin to the results.
record() { awk -v t="$1" -v c="$2" '{ print t "\t" c "\t" $1 "\t" $2 }' >>"$RESULTS"; }

# stretch VARIANT CASE RATIO SEMITONES IN OUT: one run, logged; a failure is
# recorded and returns 1.
stretch() {
    local variant=$1 case=$2 ratio=$3 semis=$4 in=$5 out=$6
    tool_command "$variant" "$ratio" "$semis" "$in" "$out"
    if ! "${CMD[@]}" >"$WORK/log/$variant-$case.log" 2>&1 || ! repair "$variant" "$in" "$out"; then
        echo "   $variant $case FAILED (see $WORK/log/$variant-$case.log)" >&2
        echo -e "$variant\t$case\tfailed\t1" >>"$RESULTS"
        return 1
    fi
}

# run VARIANT CASE KIND SIGNAL RATIO SEMITONES: stretch and measure.
run() {
    local variant=$1 case=$2 kind=$3 signal=$4 ratio=$5 semis=$6
    local in=$WORK/in/$signal.wav out=$WORK/out/$variant-$case.wav
    stretch "$variant" "$case" "$ratio" "$semis" "$in" "$out" || return 0
    "$COMPARE" measure "$kind" "$in" "$out" "$ratio" "$semis" | record "$variant" "$case"
}

# round_trip VARIANT SIGNAL RATIO: stretch by RATIO, back by 1/RATIO, compare.
round_trip() {
    local variant=$1 signal=$2 ratio=$3 case=rt-$2-$3
    local in=$WORK/in/$signal.wav mid=$WORK/out/$variant-$case-there.wav out=$WORK/out/$variant-$case.wav
    stretch "$variant" "$case-there" "$ratio" 0 "$in" "$mid" || return 0
    stretch "$variant" "$case" "$(calc "1/$ratio")" 0 "$mid" "$out" || return 0
    "$COMPARE" roundtrip "$in" "$out" | record "$variant" "$case"
}

# timed TOOL CASE RATIO SEMITONES IN: CPU time (user + system, from bash to
# the millisecond; GNU time rounds to 10 ms) and peak memory (GNU time) of
# one offline run pinned to one core, appended as cpu_s, wall_s, maxrss_kb;
# with a CPU limit, a stopped run is recorded as stopped_s.
timed() {
    local tool=$1 case=$2 ratio=$3 semis=$4 in=$5 limit=${6:-unlimited}
    local out=$WORK/out/$tool-$case.wav tag=$tool-$case-$RUN
    tool_command "$tool" "$ratio" "$semis" "$in" "$out"
    local ok=1
    # The tool's output is redirected inside the subshell: on the subshell
    # itself the redirection would swallow the time report too.
    { time (ulimit -c 0; ulimit -t "$limit"; taskset -c 0 /usr/bin/time -f %M -o "$WORK/time/$tag.rss" \
        "${CMD[@]}" >"$WORK/log/$tag.log" 2>&1); } 2>"$WORK/time/$tag.cpu" || ok=0
    read -r wall user sys < <(tail -1 "$WORK/time/$tag.cpu")
    {
        echo -e "$tool\t$case\tcpu_s\t$(calc "$user+$sys")"
        echo -e "$tool\t$case\twall_s\t$wall"
        echo -e "$tool\t$case\tmaxrss_kb\t$(tail -1 "$WORK/time/$tag.rss")"
        [ $ok = 1 ] || echo -e "$tool\t$case\tstopped_s\t$(calc "$user+$sys")"
    } >>"$RESULTS"
    if [ $ok = 0 ] && [ "$limit" = unlimited ]; then
        echo "   $tool $case FAILED (see $WORK/log/$tag.log)" >&2
        echo -e "$tool\t$case\tfailed\t1" >>"$RESULTS"
    fi
    return 0
}

# Speed first: the figures the engines are most often judged by. 60 s of
# stereo music, best of REPEATS as the machine may be busy.
for tool in "${TOOLS[@]}"; do
    part speed || break
    echo "== $tool: speed"
    for RUN in $(seq "$REPEATS"); do
        timed "$tool" speed1.5 1.5 0 "$WORK/in/music60.wav"
        timed "$tool" speed0.75 0.75 0 "$WORK/in/music60.wav"
        timed "$tool" speed+5 1 5 "$WORK/in/music60.wav"
    done
    in=$WORK/in/music60.wav out=$WORK/out/$tool-speed1.5.wav
    if [ -f "$out" ] && repair "$tool" "$in" "$out"; then
        "$COMPARE" measure plain "$in" "$out" 1.5 0 | record "$tool" speed1.5
    fi
    rm -f "$WORK/out/$tool"-speed*.wav
done

# The inputs themselves, as the best any tool can do.
"$COMPARE" measure sine "$WORK/in/sine.wav" "$WORK/in/sine.wav" 1 0 | record input sine
"$COMPARE" measure clicks "$WORK/in/clicks.wav" "$WORK/in/clicks.wav" 1 0 | record input clicks2
"$COMPARE" measure image "$WORK/in/panned.wav" "$WORK/in/panned.wav" 1 0 | record input image1.5

for variant in "${VARIANTS[@]}"; do
    part quality || break
    echo "== $variant: quality"
    run "$variant" sine sine sine 1.5 0
    run "$variant" pitch pitch harmonic 1 5
    run "$variant" clicks2 clicks clicks 2 0
    run "$variant" clicks0.5 clicks clicks 0.5 0
    run "$variant" image1.5 image panned 1.5 0
    run "$variant" image0.7 image panned 0.7 0
    run "$variant" short plain short 1.25 0
    for signal in "${ROUND_TRIP_SIGNALS[@]}"; do
        for ratio in "${ROUND_TRIP_RATIOS[@]}"; do round_trip "$variant" "$signal" "$ratio"; done
    done
done

# Peak memory against input length: the 60 s music repeated, stretched x1.5.
RUN=1
for minutes in $MEM_MINUTES; do
    part memory && [ ${#TOOLS[@]} -gt 0 ] || break
    in=$WORK/in/music60.wav
    if [ "$minutes" != 1 ]; then
        in=$WORK/in/music-${minutes}min.wav
        sox $(for _ in $(seq "$minutes"); do echo "$WORK/in/music60.wav"; done) "$in"
    fi
    for tool in "${TOOLS[@]}"; do
        echo "== $tool: memory, $minutes min"
        timed "$tool" "mem$minutes" 1.5 0 "$in" "$MEM_CPU_LIMIT"
        rm -f "$WORK/out/$tool-mem$minutes.wav"
    done
    [ "$minutes" = 1 ] || rm -f "$in"
done

# Where the engines spend their time: 60 s of music x1.5, sampled by perf.
if [ "$PROFILE" = 1 ]; then
    for tool in finer faster; do
        part profile && picked "$tool" || continue
        echo "== $tool: profile"
        tool_command "$tool" 1.5 0 "$WORK/in/music60.wav" "$WORK/out/$tool-profile.wav"
        perf record -q -F 999 -o "$WORK/log/$tool.perf" -- taskset -c 0 "${CMD[@]}" >"$WORK/log/$tool-profile.log" 2>&1 ||
            { echo "   $tool profile FAILED" >&2; continue; }
        perf report -q -i "$WORK/log/$tool.perf" --no-children --sort sym --percent-limit 1.5 --stdio 2>/dev/null |
            awk -v t="$tool" '$1 ~ /%$/ { p = $1; sub(/%/, "", p); $1 = ""; $2 = ""; sub(/^ +/, ""); print t "\tprofile\t" $0 "\t" p }' \
                >>"$RESULTS"
        rm -f "$WORK/out/$tool-profile.wav"
        # The engines' hop sizes, for the time per hop.
        "$STRETCH" --verbose 1 --engine "$tool" --time 1.5 "$WORK/in/loop.wav" "$WORK/out/$tool-hop.wav" \
            >"$WORK/log/$tool-hop.log" 2>&1 || true
        rm -f "$WORK/out/$tool-hop.wav"
    done
fi

{
    echo "host	$(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
    echo "commit	$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "soundstretch	$(soundstretch 2>&1 | grep -o 'v[0-9.]*' | head -1)"
    echo "sox	$(sox --version | grep -o 'v[0-9.]*')"
    echo "sonic	$(dpkg-query -W -f='${Version}' sonic 2>/dev/null || echo unknown)"
    echo "sbsms	$(pkg-config --modversion sbsms)"
    echo "repeats	$REPEATS"
    echo "mem_cpu_limit	$MEM_CPU_LIMIT"
    for tool in finer faster; do
        [ -f "$WORK/log/$tool-hop.log" ] || continue
        echo "hop_$tool	$(grep -m1 -oE '(inhop and outhop|input increment and mean output increment): \([0-9]+' \
            "$WORK/log/$tool-hop.log" | grep -oE '[0-9]+$' || true)"
    done
} >"$WORK/meta.tsv"

python3 "$ROOT/bench/compare/report.py" "$RESULTS" "$WORK/meta.tsv" "$WORK/results.md"
echo
echo "Tables written to $WORK/results.md; outputs for listening in $WORK/out"
