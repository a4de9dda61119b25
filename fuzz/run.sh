#!/usr/bin/env bash
# Builds the reader fuzz targets, writes their seed corpora and runs each
# for a fixed time. Any crash, leak, sanitizer report or hang fails the run;
# the input that caused it is left in build/fuzz/findings.
#
#   fuzz/run.sh [SECONDS] [TARGET...]   (default 30 s each; wav opus ffmpeg)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(wav opus ffmpeg)
dir=build/fuzz

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}

cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target make_corpus "${targets[@]/#/fuzz_}"

rm -rf "$dir/seeds"
"$dir/make_corpus" "$dir/seeds" 2>/dev/null
mkdir -p "$dir/findings"

status=0
for t in "${targets[@]}"; do
  # A fresh working corpus each run, so its growth is this run's; the
  # regression inputs of earlier findings are seeds as well.
  work=$dir/corpus/$t
  rm -rf "$work"
  mkdir -p "$work"
  seeds=("$dir/seeds/$t")
  [ -d tests/zmaudiostream/fuzz-regressions/$t ] && seeds+=(tests/zmaudiostream/fuzz-regressions/$t)
  before=$(find "${seeds[@]}" -type f | wc -l)
  log=$dir/fuzz_$t.log
  # -timeout: a small file that takes over 10 s to read is a hang.
  # The time given is wall-clock time; the CPU time it got (user and
  # system) tells the rate on a machine shared with other work.
  TIMEFORMAT='%U %S'
  if { time "$dir/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
         -print_final_stats=1 -artifact_prefix="$dir/findings/$t-" \
         "$work" "${seeds[@]}" >"$log" 2>&1; } 2>"$dir/fuzz_$t.cpu"; then
    result=ok
  else
    result=FAILED
    status=1
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20 >&2 || true
  fi
  # The log holds raw input bytes (the recommended dictionary): grep -a.
  stat() { grep -a "stat::$1:" "$log" | grep -oE '[0-9]+$' || true; }
  runs=$(stat number_of_executed_units)
  rate=$(stat average_exec_per_sec)
  cov=$(grep -aoE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2 || true)
  after=$(find "$work" -type f | wc -l)
  cpu=$(tail -1 "$dir/fuzz_$t.cpu" | awk '{ printf "%.1f", $1 + $2 }')
  per_cpu=$(awk -v r="${runs:-0}" -v c="$cpu" 'BEGIN { if (c > 0) printf "%.0f", r / c; else print "?" }')
  echo "fuzz_$t: $result: ${runs:-?} runs in ${seconds} s (${rate:-?} exec/s; ${cpu} s CPU, ${per_cpu} exec per CPU second), coverage ${cov:-?} edges, corpus $before seeds + $after new inputs (log: $log)"
done
exit $status
