#!/usr/bin/env bash
# Runs a Windows program under Wine without a display or Wine's own chatter, in a Wine prefix of
# the build's own (WINEPREFIX, or build-win/wineprefix), made on first use.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$top/build-win/wineprefix}"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" cmd /c exit >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
