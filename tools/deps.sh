#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the player need (as root, or via
# sudo). Does nothing when they are all present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  python3 python3-mido
  libfluidsynth-dev fluid-soundfont-gm fluidsynth libasound2-dev
  libcurl4-openssl-dev libcpp-httplib-dev zlib1g-dev libebur128-dev
  libmecab-dev mecab-ipadic-utf8 libzbar-dev libqrencode-dev libpng-dev
  libpugixml-dev libzip-dev
  timidity libsmf-dev mma
  qt6-base-dev fonts-noto-cjk xvfb xauth
  qt6-webengine-dev qt6-translations-l10n
  desktop-file-utils
  help2man lintian appstream man-db
  dpf-plugins-vst pulseaudio pulseaudio-utils libasound2-plugins hyperfine
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
