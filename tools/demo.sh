#!/usr/bin/env bash
# The main job: installs what the player needs, builds it and runs it on a bundled song.
#   tools/demo.sh [SONG.mwd [--genre G --style S | --style-name NAME] [other arrange options]]
# With a display the window opens with the song loaded. Without one the song is arranged
# and played through the built-in synthesizer; when no sound card works the performance
# goes into a WAV file, whose path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
song=${1:-data/Library/sakura.mwd}
[ $# -gt 0 ] && shift
[ -f "$song" ] || song=$(ls data/Library/*.mwd 2>/dev/null | head -n 1)
[ -n "$song" ] || { echo "no bundled song found in data/Library"; exit 1; }
song=$(realpath "$song")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
   cmake --build build -j "$(nproc)" --target velmorant-gui 2>/dev/null; then
  exec build/ui/velmorant-gui --program-folder "$PWD/data" "$song"
fi
cmake --build build -j "$(nproc)" --target velmorant
echo "no display: arranging and playing $(basename "$song") in the terminal"
exec build/cli/velmorant --program-folder "$PWD/data" play "$song" "$@"
