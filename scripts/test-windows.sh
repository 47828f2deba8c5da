#!/usr/bin/env bash
# Cross-builds the runtime (quillbox.exe), the packaging tool, the libraries beneath them and
# their tests for 64-bit Windows (MinGW-w64) into build-windows/ (or $1), then runs those tests:
# the unit tests under Wine with a private prefix and no display, the resource check on the
# host, and quillbox.exe itself under Wine on an X display (Xvfb and openbox, started here).
# The installers are made by the native packaging tool, $QUILLBOX_HOST_PACK (default:
# build/quillbox-pack of the native build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-windows}
prefix=$out/wine-prefix
export QUILLBOX_HOST_PACK=${QUILLBOX_HOST_PACK:-$root/build/quillbox-pack}
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine-run.sh;$prefix" >/dev/null
cmake --build "$out" -j"${QUILLBOX_WINDOWS_JOBS:-2}"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
pids=()
cleanup() {
  WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
# A display of our own for the windows of quillbox.exe: Xvfb picks a free number.
display_file=$(mktemp)
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$display_file" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export QUILLBOX_TEST_DISPLAY=":$(head -n1 "$display_file")"
rm -f "$display_file"
DISPLAY=$QUILLBOX_TEST_DISPLAY openbox >/dev/null 2>&1 &
pids+=($!)
# One wine server for all the tests instead of one per program start; the first start of a
# new prefix sets it up.
WINEPREFIX=$prefix "$wineserver" -p 60 >/dev/null 2>&1 || true
"$root/scripts/wine-run.sh" "$prefix" cmd /c exit 0 >/dev/null 2>&1
ctest --test-dir "$out" --output-on-failure
