#!/usr/bin/env bash
# Configures and builds into build/, warnings as errors.
#   scripts/build.sh [--demo] [CMAKE_OPTION...]
# Without --demo: everything, tests included. With --demo: only the runtime and the packaging
# tool, tests off, so GoogleTest, ICU and the Windows cross tools need not be installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tests=ON
targets=()
if [ "${1:-}" = --demo ]; then
  shift
  tests=OFF
  targets=(--target quillbox quillbox-pack)
fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLBOX_WERROR=ON -DQUILLBOX_TESTS="$tests" "$@" >/dev/null
cmake --build "$root/build" -j"$(nproc)" "${targets[@]}"
