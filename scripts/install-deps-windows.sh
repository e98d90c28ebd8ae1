#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need (Debian 12). Safe to run again.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
  wine64 wine
