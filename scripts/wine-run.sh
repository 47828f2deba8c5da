#!/usr/bin/env bash
# Runs a Windows program under Wine: private prefix (first argument), no display, no debug
# output, bounded in time. The cross build's CTest uses it as its emulator.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || true
fi
exec timeout "${QUILLBOX_WINE_TIMEOUT:-900}" "$wine" "$@"
