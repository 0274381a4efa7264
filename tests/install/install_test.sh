#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as a user would: the installed
# velmorant loads the installed singer in the installed plug-in host and arranges a bundled
# song from an unrelated folder, finding its program folder
# beside its own bin/ (also after the whole prefix has moved), writing nothing there, and
# with the same bytes as the build tree's program; the desktop entry, icon and song MIME
# type, the AppStream metadata and the manual pages are in place; the installed window
# starts and keeps its settings in the user folder; the installed server, with its system
# unit, serves a catalogue to the installed command line.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install"; }

for f in bin/velmorant share/velmorant/PATTERN.DB share/velmorant/RESTIME.DB \
         share/velmorant/Library/furusato.mwd share/velmorant/help/index.htm; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
[ -x "$prefix/bin/velmorant" ] || fail "bin/velmorant is not executable"
[ ! -e "$prefix/share/velmorant/Library/src" ] || fail "the library's sources were installed"
[ ! -e "$prefix/share/velmorant/Library/make_library.sh" ] || fail "a build script was installed"

# A user with an empty home, in a folder that has nothing of the program.
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/.local/share
mkdir -p "$HOME" "$scratch/elsewhere"
cd "$scratch/elsewhere"
cp "$prefix/share/velmorant/Library/furusato.mwd" song.mwd
before=$(cd "$prefix/share/velmorant" && find . -printf '%p %s %T@\n' | sort)

"$prefix/bin/velmorant" info song.mwd >info.txt || fail "installed velmorant info"
# The same messages as the build tree's program given its data folder: a knowledge base that
# is not found is reported (and the arrangement still written), so both must match.
arrange() { local out=$1; shift; "$@" arrange song.mwd -o "$out" --genre 5 --style 9 --seed 7; }
arrange built.mid "$build/cli/velmorant" --program-folder "$source/data" 2>built.err ||
  fail "build tree velmorant arrange"
arrange installed.mid "$prefix/bin/velmorant" 2>installed.err ||
  { cat installed.err; fail "installed velmorant arrange"; }
[ "$(head -c 4 installed.mid)" = "MThd" ] || fail "the arrangement is not a MIDI file"
cmp -s installed.mid built.mid || fail "the installed program arranges differently"
diff built.err installed.err || fail "the installed program reports differently"

# Plug-ins run in velmorant-plughost beside the programs: the installed singer loads in it.
[ -x "$prefix/bin/velmorant-plughost" ] || fail "missing bin/velmorant-plughost"
"$prefix/bin/velmorant" plugin-info --json >plugin.json 2>plugin.err || { cat plugin.err; fail "installed plugin-info"; }
grep -q '"category": "synth"' plugin.json || fail "the installed singer did not load"

# The prefix moves as a whole (a package unpacked elsewhere): still found.
mv "$prefix" "$scratch/moved"
arrange moved.mid "$scratch/moved/bin/velmorant" 2>moved.err ||
  fail "velmorant from the moved prefix"
cmp -s moved.mid built.mid || fail "the moved program arranges differently"
diff built.err moved.err || fail "the moved program reports differently"
mv "$scratch/moved" "$prefix"

if [ -x "$prefix/bin/velmorant-gui" ]; then
  desktop=$prefix/share/applications/org.velmorant.player.desktop
  [ -f "$desktop" ] || fail "missing the desktop entry"
  grep -qx 'Exec=velmorant-gui %f' "$desktop" || fail "the desktop entry does not start the window"
  grep -qx 'MimeType=application/x-velmorant-song;' "$desktop" || fail "no song type in the entry"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
  fi
  for size in 16 32 48 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/velmorant.png
    [ -f "$png" ] || fail "missing the ${size}px icon"
    # PNG signature, then the IHDR width as a big-endian number.
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    [ "$(od -An -j16 -N4 -tu1 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4}')" = "$size" ] ||
      fail "$png is not ${size} pixels wide"
  done
  [ -f "$prefix/share/mime/packages/velmorant.xml" ] || fail "missing the MIME type"
  [ -f "$prefix/share/metainfo/org.velmorant.player.metainfo.xml" ] || fail "missing the AppStream metadata"
  if command -v update-mime-database >/dev/null; then
    # The install step refreshed the prefix's MIME database: .mwd names the song type.
    grep -q 'application/x-velmorant-song:\*\.mwd' "$prefix/share/mime/globs2" ||
      fail "the MIME database does not know .mwd"
  fi
  # The window from the installation: opens the song, saves a picture of itself, closes;
  # its settings file goes to the user folder, never into the shared data folder.
  QT_QPA_PLATFORM=offscreen "$prefix/bin/velmorant-gui" --screenshot shot.png song.mwd ||
    fail "installed velmorant-gui"
  [ -s shot.png ] || fail "the window showed nothing"
  [ -f "$XDG_DATA_HOME/VMP/setup.ini" ] || fail "the window kept no settings in the user folder"
fi

# `man velmorant` finds the installed page (built with help2man when it is there).
if [ -d "$build/man" ] && command -v man >/dev/null; then
  for page in velmorant velmorant-tools; do
    MANPATH=$prefix/share/man man -w "$page" >/dev/null || fail "man $page finds no page"
  done
  MANPATH=$prefix/share/man MANWIDTH=80 man velmorant 2>/dev/null | grep -q 'velmorant arrange SONG.mwd' ||
    fail "man velmorant does not show the commands"
fi

if [ -x "$build/server/velmorant-server" ]; then
  # The server and its system unit, which names the installed program.
  server=$prefix/bin/velmorant-server
  unit=$prefix/lib/systemd/system/velmorant-server.service
  [ -x "$server" ] || fail "bin/velmorant-server is not installed"
  [ -f "$unit" ] || fail "the server's systemd unit is not installed"
  grep -q "^ExecStart=$server --listen " "$unit" || fail "the unit does not start the installed server"
  grep -qx 'DynamicUser=yes' "$unit" && grep -qx 'StateDirectory=velmorant-server' "$unit" ||
    fail "the unit has no user and folder of its own"
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
  fi
  # The installed server serves a catalogue made by itself to the installed command line.
  "$server" --make-catalogue "$prefix/share/velmorant/Library" "$scratch/catalogue" >/dev/null ||
    fail "velmorant-server --make-catalogue"
  "$server" --listen 127.0.0.1:0 --storage "$scratch/uploads" --catalogue "$scratch/catalogue" --quiet \
    >"$scratch/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do grep -q 'listening on' "$scratch/server.out" && break; sleep 0.1; done
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$scratch/server.out")
  listed=$("$prefix/bin/velmorant" catalogue list --server "http://127.0.0.1:$port" 2>&1) || listed=
  kill "$server_pid"
  wait "$server_pid" || true
  echo "$listed" | grep -q $'^1\tふるさと$' || { cat "$scratch/server.out"; fail "the installed server's catalogue: $listed"; }
fi

after=$(cd "$prefix/share/velmorant" && find . -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || fail "the program wrote into its installed data folder"
echo "installed into $prefix and ran from $scratch/elsewhere"
