#!/usr/bin/env bash
# Installs a build tree to a temporary prefix and checks what a Linux
# desktop and another program expect to find there: exactly the listed
# files, valid desktop entry and AppStream data, icons of their sizes,
# manual pages that render and document every option, programs that run
# from the install, and a library that builds and links through pkg-config.
#
#   packaging/check-install.sh BUILD_DIR LIBRARY_CHECK_SOURCE
set -euo pipefail
# No 'cmd | grep -q' here: grep -q closes the pipe at its first match and
# pipefail would then report the writer's SIGPIPE, at random.
build=$(cd "$1" && pwd)
check_source=$2
here=$(cd "$(dirname "$0")" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

# The library directory is the build's choice (lib, lib/<triplet>).
libdir=$(cd "$prefix" && dirname "$(find . -name libtessaly.so.3 | head -1)")
libdir=${libdir#./}
[ -n "$libdir" ] && [ "$libdir" != . ] || { echo "FAIL: no libtessaly.so.3 installed" >&2; exit 1; }

# Exactly these, nothing left out and nothing more (no static libraries,
# test programs or build leftovers).
expected=(
  bin/tessaly-audio
  bin/tessaly-stretch
  "$libdir/libtessaly.so"
  "$libdir/libtessaly.so.3"
  "$libdir/libtessaly.so.3.0.3"
  "$libdir/pkgconfig/tessaly.pc"
  include/tessaly/TessalyStretcher.h
  share/applications/tessaly-audio.desktop
  share/metainfo/com.quorvel.TessalyAudio.metainfo.xml
  share/man/man1/tessaly-audio.1.gz
  share/man/man1/tessaly-stretch.1.gz
  share/icons/hicolor/scalable/apps/tessaly-audio.svg
)
sizes=(16 32 64 128 256 512)
for s in "${sizes[@]}"; do expected+=("share/icons/hicolor/${s}x${s}/apps/tessaly-audio.png"); done
printf '%s\n' "${expected[@]}" | sort >"$tmp/expected"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$tmp/installed"
if ! diff -u "$tmp/expected" "$tmp/installed" >"$tmp/diff"; then
  fail "installed files differ from the list (- missing, + unexpected):"
  sed -n '3,$p' "$tmp/diff" | grep '^[-+]' >&2 || true
fi
[ -L "$prefix/$libdir/libtessaly.so" ] && [ -L "$prefix/$libdir/libtessaly.so.3" ] ||
  fail "libtessaly.so and libtessaly.so.3 should be links to libtessaly.so.3.0.3"
readelf -d "$prefix/$libdir/libtessaly.so.3.0.3" | grep 'SONAME.*\[libtessaly\.so\.3\]' >/dev/null ||
  fail "libtessaly's SONAME is not libtessaly.so.3"
# Nothing may point back into the build tree.
for f in "$prefix"/bin/* "$prefix/$libdir/libtessaly.so.3.0.3"; do
  if readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)' >/dev/null ; then
    fail "$(basename "$f") keeps a run path: $(readelf -d "$f" | grep -E 'RPATH|RUNPATH')"
  fi
done

# Icons: a PNG of its folder's size each, and the scalable source.
for s in "${sizes[@]}"; do
  f=$prefix/share/icons/hicolor/${s}x${s}/apps/tessaly-audio.png
  [ -f "$f" ] || continue
  file -b "$f" | grep "^PNG image data, $s x $s," >/dev/null || fail "$f is not a ${s}x${s} PNG: $(file -b "$f")"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/tessaly-audio.svg" || fail "the scalable icon is not SVG"

# Desktop entry and AppStream data, by the desktop's own validators; and
# the metadata against the tree (launchable, icon).
desktop=$prefix/share/applications/tessaly-audio.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/com.quorvel.TessalyAudio.metainfo.xml" >"$tmp/as.log" 2>&1 ||
  { cat "$tmp/as.log" >&2; fail "appstreamcli validate"; }
appstreamcli validate-tree --no-net "$prefix" >"$tmp/astree.log" 2>&1 ||
  { cat "$tmp/astree.log" >&2; fail "appstreamcli validate-tree"; }

# The programs run from the install, in a private home (the program writes
# its debug log even for --version).
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/config XDG_DATA_HOME=$tmp/home/data XDG_RUNTIME_DIR=$tmp/home
mkdir -p "$HOME"
chmod 700 "$HOME"
v=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/tessaly-audio" --version) || true
[ "$v" = "Tessaly Audio 3.0.3" ] || fail "tessaly-audio --version printed '$v'"
v=$("$prefix/bin/tessaly-stretch" --version) || true
[ "$v" = "tessaly-stretch 3.0.3" ] || fail "tessaly-stretch --version printed '$v'"

# Every readable format opens from a file manager: each extension the
# program reads has one of its MIME types (shared-mime-info) in the entry.
mimes=";$(sed -n 's/^MimeType=//p' "$desktop")"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/tessaly-audio" --help | tr -s ' \n' '  ')
exts=$(echo "$help" | sed -n 's/.*(supported: \([a-z0-9 ]*\)).*/\1/p')
[ -n "$exts" ] || fail "no supported extensions in tessaly-audio --help"
for e in $exts; do
  types=$(grep -E ":\*\.$e(:|$)" /usr/share/mime/globs2 | cut -d: -f2 | sort -u)
  found=
  for t in $types; do case "$mimes" in *";$t;"*) found=$t ;; esac; done
  [ -n "$found" ] || fail "no MIME type of .$e ($(echo $types)) in the desktop entry"
done

# Manual pages: render without a warning, hold their sections, the files
# and every option the program's --help lists.
# Read back unwrapped, so that no name is split across lines.
man_text() { MANWIDTH=$1 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$2" 2>"$tmp/man.err" | col -b; }
for page in tessaly-audio tessaly-stretch; do
  f=$prefix/share/man/man1/$page.1.gz
  man_text 80 "$f" >/dev/null || fail "man -l $page"
  [ -s "$tmp/man.err" ] && { cat "$tmp/man.err" >&2; fail "man -l $page warns"; }
  text=$(man_text 1000 "$f")
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^$section" <<<"$text" || fail "$page(1) has no $section section"
  done
  grep -qF ".config/Quorvel/Tessaly Audio.conf" <<<"$text" || fail "$page(1) does not name the settings file"
  grep -qF ".local/share/Quorvel/Tessaly Audio/log/debug.log" <<<"$text" || fail "$page(1) does not name the debug log"
  opts=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$page" --help |
         grep -oE '^ +(-[A-Za-z?], )*--[a-z][a-z-]*' | grep -oE -- '--[a-z][a-z-]*')
  [ -n "$opts" ] || fail "no options in $page --help"
  for o in $opts; do
    grep -qE -- "(^|[^a-z-])$o([^a-z-]|$)" <<<"$text" || fail "$page(1) does not document $o"
  done
done

# The library, as another program uses it: found by pkg-config, built
# against the installed header, linked, run.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion tessaly)" = 3.0.3 ] || fail "pkg-config --modversion tessaly"
# shellcheck disable=SC2046
if c++ -std=c++17 -O2 -o "$tmp/use_libtessaly" "$check_source" $(pkg-config --cflags --libs tessaly) 2>"$tmp/cc.log"; then
  LD_LIBRARY_PATH=$prefix/$libdir "$tmp/use_libtessaly" || fail "the installed library stretches wrongly"
  LD_LIBRARY_PATH=$prefix/$libdir ldd "$tmp/use_libtessaly" | grep -F "$prefix/$libdir/libtessaly.so.3" >/dev/null ||
    fail "not linked to the installed library"
  # And the installed tool stretches a file.
  LD_LIBRARY_PATH=$prefix/$libdir "$tmp/use_libtessaly" tone "$tmp/tone.wav"
  "$prefix/bin/tessaly-stretch" -q --time 2 "$tmp/tone.wav" "$tmp/slow.wav" || fail "tessaly-stretch on a tone"
  # 24-bit mono: 2 s are 2 x 44100 x 3 bytes, plus a header.
  bytes=$(stat -c %s "$tmp/slow.wav" 2>/dev/null || echo 0)
  [ "$bytes" -ge 264600 ] && [ "$bytes" -le 266000 ] || fail "tessaly-stretch --time 2 wrote $bytes bytes for 1 s"
else
  cat "$tmp/cc.log" >&2
  fail "a program does not build against the installed header and library"
fi

[ $status -eq 0 ] && echo "install tree at $prefix: all checks passed"
exit $status
