#!/usr/bin/env bash
# Cross-builds the core, the server, the packaging tool, the Windows resources and their
# tests for 64-bit Windows (MinGW-w64) into build-windows/ (or $1), then runs those tests:
# the .exe files under Wine with a private prefix and no display, the resource check on the host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-windows}
prefix=$out/wine-prefix
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine-run.sh;$prefix" >/dev/null
cmake --build "$out" -j"${QUILLBOX_WINDOWS_JOBS:-2}"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
trap 'WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true' EXIT
# One wine server for all the tests instead of one per program start; the first start of a
# new prefix sets it up.
WINEPREFIX=$prefix "$wineserver" -p 60 >/dev/null 2>&1 || true
"$root/scripts/wine-run.sh" "$prefix" cmd /c exit 0 >/dev/null 2>&1
ctest --test-dir "$out" --output-on-failure
