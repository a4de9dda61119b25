#!/usr/bin/env bash
# One-command set-up on a fresh Debian 12 machine.
#
#   ./setup.sh run [ARGS...]   install, build (Release) and start the program
#   ./setup.sh test            install, build and run every test: the normal
#                              build, then AddressSanitizer+UBSan, then
#                              ThreadSanitizer
#   ./setup.sh build [TYPE]    install and build only (TYPE: release, asan, tsan)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

configure_and_build() {
  local kind=$1 dir=build/$1
  local flags=(-DCMAKE_BUILD_TYPE=Release)
  case "$kind" in
    release) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_SANITIZE=ON) ;;
    tsan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_TSAN=ON) ;;
    *) echo "unknown build type $kind" >&2; exit 2 ;;
  esac
  cmake -S . -B "$dir" -G Ninja -DTESSALY_WERROR=ON "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {
  local kind=$1
  echo "=== tests: $kind build ==="
  (cd "build/$kind" && ctest --output-on-failure -j "$jobs" "${@:2}")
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
    configure_and_build release
    configure_and_build asan
    configure_and_build tsan
    run_tests asan || status=1
    # Qt itself is not built with ThreadSanitizer: widget tests are left out.
    run_tests tsan -LE gui || status=1
    run_tests release || status=1
    exit $status
    ;;
  *)
    sed -n '2,10p' "$0" >&2
    exit 2
    ;;
esac
