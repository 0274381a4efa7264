#!/usr/bin/env bash
# The main job: builds the player and runs it on a bundled song.
#   tools/demo.sh [SONG.mwd]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velmorant
song=${1:-$(ls data/Library/*.mwd 2>/dev/null | head -n 1)}
[ -n "$song" ] || { echo "no bundled song found in data/Library"; exit 1; }
exec build/cli/velmorant --program-folder "$PWD/data" info "$song"
