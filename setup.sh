#!/usr/bin/env bash
# One-command set-up on a fresh Debian 12 machine.
#
#   ./setup.sh run [ARGS...]   install, build (Release) and start the program
#   ./setup.sh test            install, build and run every test: under
#                              AddressSanitizer+UBSan, the threaded ones under
#                              ThreadSanitizer, a short fuzz run of the file
#                              readers, then all in the normal build
#   ./setup.sh build [TYPE]    install and build only (TYPE: release, asan, tsan)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
# ccache (the compiler launcher) then finds a build made in another clone.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

configure_and_build() {
  local kind=$1 dir=build/$1
  shift
  local flags=(-DCMAKE_BUILD_TYPE=Release)
  case "$kind" in
    release) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_SANITIZE=ON) ;;
    tsan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_TSAN=ON) ;;
    *) echo "unknown build type $kind" >&2; exit 2 ;;
  esac
  cmake -S . -B "$dir" -G Ninja -DTESSALY_WERROR=ON "${flags[@]}" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "$@"
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

run_tests() {
  local dir=$1
  shift
  echo "=== tests: $dir ==="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 "$@"
}

cmd=${1:-}
shift || true
case "$cmd" in
  run)
    tools/install-deps.sh build
    configure_and_build release
    exec build/release/app/tessaly-audio "$@"
    ;;
  build)
    tools/install-deps.sh test
    configure_and_build "${1:-release}"
    ;;
  test)
    tools/install-deps.sh test
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
    status=0
    configure_and_build asan
    run_tests build/asan || status=1
    # Code that runs on more than one thread, checked under ThreadSanitizer:
    # the tests labelled "threads" (tests/CMakeLists.txt).
    configure_and_build tsan threaded_tests
    run_tests build/tsan -L threads || status=1
    # A short run of every file reader's fuzz target (fuzz/README.md).
    echo "=== fuzz: file readers ==="
    fuzz/run.sh 30 || status=1
    # The full suite on the normal build comes last, so its summary closes the run.
    configure_and_build release
    run_tests build/release || status=1
    exit $status
    ;;
  *)
    sed -n '2,10p' "$0" >&2
    exit 2
    ;;
esac
