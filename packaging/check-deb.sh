#!/usr/bin/env bash
# Builds the Debian package of a build tree into a temporary folder and
# checks its control data and contents: the name, version and
# architecture, files under /usr, the shlibs and ldconfig hooks of
# libtessaly, and dependencies that cover every shared library the
# packaged binaries need (as dpkg-shlibdeps computes them, and those they
# load at run time).
#
#   packaging/check-deb.sh BUILD_DIR [OUT_DIR]
# With OUT_DIR the package is kept there.
set -euo pipefail
# No 'cmd | grep -q' here: grep -q closes the pipe at its first match and
# pipefail would then report the writer's SIGPIPE, at random.
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=${2:-$tmp/out}
mkdir -p "$out"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=$out/tessaly-audio_3.0.3_$arch.deb
[ -f "$deb" ] || { ls -l "$out" >&2; echo "FAIL: no $deb" >&2; exit 1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tessaly-audio ] || fail "Package: $(field Package)"
[ "$(field Version)" = 3.0.3 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
size=$(field Installed-Size)
[ "${size:-0}" -gt 0 ] || fail "no Installed-Size"
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends"

# Contents: everything under /usr, the programs, library, entry, icon,
# metadata and manual pages at their places.
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/contents"
grep -vE '^/usr(/|$)|^/$' "$tmp/contents" >&2 && fail "files outside /usr"
for f in /usr/bin/tessaly-audio /usr/bin/tessaly-stretch /usr/include/tessaly/TessalyStretcher.h \
         /usr/share/applications/tessaly-audio.desktop \
         /usr/share/metainfo/com.quorvel.TessalyAudio.metainfo.xml \
         /usr/share/icons/hicolor/256x256/apps/tessaly-audio.png \
         /usr/share/icons/hicolor/scalable/apps/tessaly-audio.svg \
         /usr/share/man/man1/tessaly-audio.1.gz /usr/share/man/man1/tessaly-stretch.1.gz; do
  grep -qxF "$f" "$tmp/contents" || fail "$f not in the package"
done
grep -qE '^/usr/lib/([a-z0-9_-]+/)?libtessaly\.so\.3\.0\.3$' "$tmp/contents" || fail "libtessaly.so.3.0.3 not in /usr/lib"
grep -qE '^/usr/lib/([a-z0-9_-]+/)?pkgconfig/tessaly\.pc$' "$tmp/contents" || fail "tessaly.pc not in /usr/lib"

# The package's files: the pkg-config file names /usr (not the staging
# folder), binaries are stripped.
dpkg-deb -x "$deb" "$tmp/root"
pc=$(find "$tmp/root" -name tessaly.pc)
grep -qx 'prefix=/usr' "$pc" || fail "tessaly.pc: $(grep prefix= "$pc")"
file -b "$tmp/root/usr/bin/tessaly-audio" | grep ', stripped' >/dev/null || fail "tessaly-audio is not stripped"

# Control: shlibs for the library, ldconfig when it comes and goes.
dpkg-deb -e "$deb" "$tmp/control"
grep -qE '^libtessaly 3 tessaly-audio' "$tmp/control/shlibs" 2>/dev/null || fail "no shlibs entry for libtessaly"
grep -q ldconfig "$tmp/control/postinst" 2>/dev/null || fail "postinst does not run ldconfig"

# Dependencies: the package of every library a packaged binary needs is
# among them (libtessaly itself is in the package).
names=$(echo "$depends" | tr ',' '\n' | sed 's/([^)]*)//g; s/|/\n/g' | tr -d ' ' | sort -u)
ldconfig -p >"$tmp/ldcache"
owner_of() { { dpkg -S "$1" 2>/dev/null || true; } | awk -F: 'NR == 1 {print $1}'; }
for elf in "$tmp/root/usr/bin/tessaly-audio" "$tmp/root/usr/bin/tessaly-stretch" \
           "$(find "$tmp/root" -name libtessaly.so.3.0.3)"; do
  # Linked, and loaded at run time by name (FFmpeg's libraries).
  for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') \
                $(strings "$elf" | grep -E '^lib(avformat|avcodec|avutil|swresample)\.so\.[0-9]+$' | sort -u); do
    [ "$soname" = libtessaly.so.3 ] && continue
    path=$(awk -v s="$soname" '$1 == s && /x86-64|AArch64|64bit/ {print $NF; exit}' "$tmp/ldcache")
    [ -n "$path" ] || path=$(awk -v s="$soname" '$1 == s {print $NF; exit}' "$tmp/ldcache")
    owner=
    if [ -n "$path" ]; then
      # Registered under /lib or /usr/lib, whichever the package ships.
      owner=$(owner_of "$(readlink -f "$path")")
      [ -n "$owner" ] || owner=$(owner_of "$path")
    fi
    if [ -z "$owner" ]; then
      fail "$(basename "$elf") needs $soname, which no installed package provides"
    elif ! grep -qxF "$owner" <<<"$names"; then
      fail "$(basename "$elf") needs $soname from $owner, not in Depends"
    fi
  done
done

if [ $status -eq 0 ]; then
  echo "$(basename "$deb"): Installed-Size $size KiB"
  echo "Depends: $depends"
fi
exit $status
