#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks it as Debian's own tools do:
# lintian reports no error and no warning (an override is allowed only with its reason in a
# comment above it), the desktop entry and the AppStream metadata validate, and every
# installed program has its manual page. Skipped (77) without cpack, lintian,
# desktop-file-validate or appstreamcli.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in cpack dpkg-deb lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/out/*.deb)
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root

# Every override carries its reason: a comment right above it.
overrides=$root/usr/share/lintian/overrides/velmorant
if [ -f "$overrides" ]; then
  awk '/^#/ { reason = 1; next } /^[^[:space:]]/ { if (!reason) { print "no reason: " $0; bad = 1 } }
       /^$/ { reason = 0 } END { exit bad }' "$overrides" || fail "a lintian override without its reason"
fi
# lintian refuses to judge as root unless told; its verdict is the same.
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log"; fail "lintian"; }
grep -E '^[EW]: ' "$scratch/lintian.log" && fail "lintian reported errors or warnings"

for desktop in "$root"/usr/share/applications/*.desktop; do
  desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
done
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate"
# The metadata names the desktop entry that is installed, and the song type it opens.
id=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[ -f "$root/usr/share/applications/$id" ] || fail "the metadata's desktop entry $id is not installed"
grep -q '<mediatype>application/x-velmorant-song</mediatype>' "$metainfo" ||
  fail "the metadata does not name the song type"

# A manual page for every program, compressed, that man reads without a warning.
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  page=$root/usr/share/man/man1/$name.1.gz
  [ -f "$page" ] || fail "no manual page for $name"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$scratch/man.err") ||
    fail "man cannot read the page of $name"
  [ -s "$scratch/man.err" ] && { cat "$scratch/man.err"; fail "man warns about the page of $name"; }
  grep -q "^NAME" <<<"$text" || fail "the page of $name has no NAME"
done
# The command line's page has a section per command, from the program's own help.
commands=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/velmorant.1.gz")
for command in $("$build/cli/velmorant" help | sed -n 's/^  velmorant \([a-z-]*\).*/\1/p'); do
  grep -qx "   $command" <<<"$commands" || fail "velmorant(1) has no section for $command"
done
echo "$(basename "$deb"): lintian clean, metadata valid, $(ls "$root"/usr/share/man/man1 | wc -l) manual pages"
