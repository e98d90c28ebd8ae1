#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need, or the packages
# named as arguments instead. Safe to run again.
set -euo pipefail
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(
  build-essential cmake pkg-config git lintian
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcli11-dev libtomlplusplus-dev
  portaudio19-dev libgsm1-dev libsamplerate0-dev libsndfile1-dev
  fluid-soundfont-gm libinstpatch-dev
  libebur128-dev libfftw3-dev
  ffmpeg sox jq
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils
  clang-14 libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
