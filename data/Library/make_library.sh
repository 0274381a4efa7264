#!/usr/bin/env bash
# Rebuilds the sample songs of this folder from their descriptions in src/.
#   data/Library/make_library.sh [PATH-TO-mwdmake]
# Without an argument the tool is built in build-library/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tool=${1:-}
if [ -z "$tool" ]; then
  cmake -S "$root" -B "$root/build-library" -G Ninja -DVMP_BUILD_TESTS=OFF >/dev/null
  ninja -C "$root/build-library" -j2 mwdmake >/dev/null
  tool="$root/build-library/tools/mwdmake/mwdmake"
fi
for src in "$here"/src/*.txt; do
  name="$(basename "$src" .txt)"
  "$tool" "$src" "$here/$name.mwd"
  echo "$name.mwd"
done
