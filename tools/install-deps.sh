#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: quiet when
# everything is already there. Groups: build (compiler, libraries),
# test (test framework, sound server, virtual display), bench (peers and
# signal sources used only by the benchmarks).
#
#   tools/install-deps.sh build|test|bench ...
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config git ccache
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools
  portaudio19-dev libsamplerate0-dev
  libopusfile-dev libopusenc-dev libopus-dev libogg-dev
  vamp-plugin-sdk libfftw3-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libkainjow-mustache-dev libbenchmark-dev
)
test_pkgs=(
  libgtest-dev libgmock-dev googletest
  pulseaudio pulseaudio-utils libasound2-plugins
  xvfb xauth xdotool imagemagick
  desktop-file-utils appstream man-db dpkg-dev file shared-mime-info bsdextrautils
  clang libfuzzer-14-dev
)
bench_pkgs=(
  valgrind
  soundstretch sox libsbsms-dev sonic espeak-ng
  time python3
  alsa-utils drascula-music
)

want=()
for group in "$@"; do
  case "$group" in
    build) want+=("${build_pkgs[@]}") ;;
    test) want+=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
    bench) want+=("${build_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
    *) echo "install-deps: unknown group '$group' (build, test, bench)" >&2; exit 2 ;;
  esac
done
[ ${#want[@]} -gt 0 ] || { echo "usage: $0 build|test|bench ..." >&2; exit 2; }

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  SUDO=sudo
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Refuse a plan that would bring in the media framework's filter library
# or its players: they carry third-party audio processing we must not use.
plan=$($SUDO apt-get install -s --no-install-recommends "${missing[@]}" | awk '/^Inst /{print $2}')
if echo "$plan" | grep -qiE '^(libavfilter|ffmpeg$|mpv$)'; then
  echo "install-deps: refusing: the plan would install a forbidden package:" >&2
  echo "$plan" | grep -iE '^(libavfilter|ffmpeg$|mpv$)' >&2
  exit 1
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
