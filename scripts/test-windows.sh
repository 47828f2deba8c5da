#!/usr/bin/env bash
# Cross-builds the runtime (quillbox.exe), the packaging tool, the libraries beneath them and
# their tests for 64-bit Windows (MinGW-w64) into OUT (default build/windows), then runs those
# tests: the unit tests under Wine with a private prefix and no display, the resource check on
# the host, and quillbox.exe itself under Wine on an X display (Xvfb and openbox, started here).
# The installers are made by the native packaging tool, $QUILLBOX_HOST_PACK (default:
# build/quillbox-pack of the native build).
#   scripts/test-windows.sh [OUT]                     build, then run every test
#   scripts/test-windows.sh --build OUT [TEST...]     build only; with TEST names, fail unless the
#                                                     cross build's tests are exactly those
#   scripts/test-windows.sh --run OUT TEST            run one test of the cross build
# The native build's CTest uses the last two, so each Windows test is a test of its own there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=all
case "${1:-}" in
  --build) mode=build; shift ;;
  --run) mode=run; shift ;;
esac
out=$(realpath -m "${1:-$root/build/windows}")
shift || true
prefix=$out/wine-prefix
export QUILLBOX_HOST_PACK=${QUILLBOX_HOST_PACK:-$root/build/quillbox-pack}

if [ "$mode" != run ]; then
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine-run.sh;$prefix" >/dev/null
  cmake --build "$out" -j"${QUILLBOX_WINDOWS_JOBS:-2}"
fi
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Each run has a wine server of its own: Wine's desktop process belongs to the display of the
# program that started it, and one started without a display takes no window for good.
stop_wine() {
  WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true
  WINEPREFIX=$prefix timeout 60 "$wineserver" -w >/dev/null 2>&1 || true
}
if [ "$mode" != run ]; then
  # The prefix, set up with the build: a fresh one is made by the first program Wine runs in it.
  # No test may reach the desktop's real browser or mail program through Wine's winebrowser,
  # which by default tries /usr/bin/open and xdg-open: tests that open addresses set their own.
  "$root/scripts/wine-run.sh" "$prefix" cmd /c exit 0 >/dev/null 2>&1
  for opener in Browsers Mailers; do
    "$root/scripts/wine-run.sh" "$prefix" reg add 'HKCU\Software\Wine\WineBrowser' \
      /v "$opener" /t REG_SZ /d /bin/false /f >/dev/null 2>&1
  done
fi
stop_wine
if [ "$mode" = build ]; then
  if (($#)); then
    # A test of the cross build that the native build does not name would never run.
    found=$(ctest --test-dir "$out" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
    wanted=$(printf '%s\n' "$@" | sort)
    if [ "$found" != "$wanted" ]; then
      echo "the cross build's tests differ from those the native build runs:" >&2
      diff <(echo "$wanted") <(echo "$found") >&2 || true
      exit 1
    fi
  fi
  exit 0
fi

pids=()
cleanup() {
  stop_wine
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
# A display of our own for the windows of quillbox.exe: Xvfb picks a free number.
display_file=$(mktemp)
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$display_file" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export QUILLBOX_TEST_DISPLAY=":$(head -n1 "$display_file")"
rm -f "$display_file"
DISPLAY=$QUILLBOX_TEST_DISPLAY openbox >/dev/null 2>&1 &
pids+=($!)
# One wine server for all the tests of this run instead of one per program start.
WINEPREFIX=$prefix "$wineserver" -p 60 >/dev/null 2>&1 || true
# The first program on the display starts Wine's desktop process, and a window made while it
# sets itself up fails ("Invalid window handle"): wait until a window can be made.
for attempt in $(seq 120); do
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 \
    DISPLAY=$QUILLBOX_TEST_DISPLAY timeout 60 "$(command -v wine64 || echo /usr/lib/wine/wine64)" \
    "$out/tests/windows/desktop_ready.exe" >/dev/null 2>&1 && break
  if [ "$attempt" = 120 ]; then
    echo "Wine's desktop takes no window on $QUILLBOX_TEST_DISPLAY" >&2
    exit 1
  fi
  sleep 0.5
done
if [ "$mode" = run ]; then
  ctest --test-dir "$out" --output-on-failure --no-tests=error -R "^${1:?a test name}\$"
else
  ctest --test-dir "$out" --output-on-failure --no-tests=error
fi
