#!/usr/bin/env bash
# Proves that the Debian package installs and runs on a clean Debian 12:
# a minimal bookworm (debootstrap, kept as a pristine copy and reused), a
# fresh copy of it for each run, `apt-get install ./tessaly-audio_*.deb`
# in there, then the programs' --version and a stretch of a generated
# file. Takes minutes the first time (the download), so it is run by hand,
# not by the tests. Needs root and debootstrap.
#
#   packaging/check-clean-install.sh DEB [WORK_DIR]
# WORK_DIR defaults to build/clean-install beside the package's tree.
set -euo pipefail
deb=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(readlink -f "${2:-$here/../build/clean-install}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "needs debootstrap (apt-get install debootstrap)" >&2; exit 1; }

base=$work/bookworm-base
if [ ! -f "$base/.complete" ]; then
  rm -rf "$base"
  echo "=== debootstrap --variant=minbase bookworm (once)"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >"$work.debootstrap.log" 2>&1 ||
    { tail -20 "$work.debootstrap.log" >&2; exit 1; }
  touch "$base/.complete"
fi

root=$work/run
rm -rf "$root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
mount -t proc proc "$root/proc"
trap 'umount "$root/proc" 2>/dev/null || true' EXIT
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

echo "=== apt-get install ./$(basename "$deb") on a clean bookworm"
in_root sh -c 'echo "deb '"$mirror"' bookworm main" >/etc/apt/sources.list; apt-get update -qq'
before=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
in_root sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$(basename "$deb")" \
  >"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log" >&2; exit 1; }
after=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
echo "installed tessaly-audio and $((after - before - 1)) dependencies"

echo "=== running"
status=0
in_root tessaly-stretch --version || status=1
in_root tessaly-audio --version || status=1
in_root test -e /usr/include/tessaly/TessalyStretcher.h || status=1
in_root test -e /usr/share/man/man1/tessaly-stretch.1.gz || status=1
# A generated tone: 1 s of 440 Hz, 16-bit mono, written by perl-base.
in_root sh -c '
  set -e
  cd /tmp
  perl -e '"'"'
    my $d = "";
    $d .= pack("s<", int(16000 * sin(2 * 3.14159265358979 * 440 * $_ / 44100))) for 0 .. 44099;
    print "RIFF", pack("V", 36 + length $d), "WAVEfmt ", pack("VvvVVvv", 16, 1, 1, 44100, 88200, 2, 16),
          "data", pack("V", length $d), $d;'"'"' > tone.wav
  tessaly-stretch --speed 0.5 tone.wav slow.wav
  tessaly-stretch --pitch 12 --formant tone.wav high.opus
  tessaly-stretch --estimate-tempo tone.wav
  ls -l tone.wav slow.wav high.opus
' || status=1
# The window on the offscreen platform: starts, takes a second launch's
# file, then quits on the signal.
in_root sh -c '
  export QT_QPA_PLATFORM=offscreen
  log="/root/.local/share/Quorvel/Tessaly Audio/log/debug.log"
  tessaly-audio /tmp/slow.wav 2>/dev/null & pid=$!
  sleep 5
  grep -q "SingleInstance: Listening at" "$log" || { echo "the window did not start"; exit 1; }
  start=$(date +%s%N)
  (cd /tmp && timeout 20 tessaly-audio tone.wav) || { echo "the second launch failed: $?"; exit 1; }
  echo "second launch handed over and left in $(( ($(date +%s%N) - start) / 1000000 )) ms"
  sleep 1
  grep -E "SingleInstance|file-open event|Processor::open\(" "$log" | sed "s/^/  log: /"
  grep -q "Processor::open(\"/tmp/tone.wav\")" "$log" || { echo "the window did not open it"; exit 1; }
  kill -TERM $pid
  for i in 1 2 3 4 5 6 7 8 9 10; do kill -0 $pid 2>/dev/null && sleep 1; done
  kill -KILL $pid 2>/dev/null && echo "tessaly-audio did not quit on SIGTERM"
  wait $pid
' || status=1
[ $status -eq 0 ] && echo "=== clean install: all passed"
exit $status
