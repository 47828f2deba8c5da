#!/usr/bin/env bash
# Builds the configuration fuzzer with clang into build-fuzz/ and runs it for a bounded time.
#   scripts/fuzz-config.sh [SECONDS]   (default 60)
# New inputs go to build-fuzz/corpus/; the saved corpus in tests/fuzz/corpus/config/ seeds it.
# Copy a crash or an interesting input there to keep it: the unit tests replay that folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
"$root/scripts/deps.sh" packages.txt packages-fuzz.txt

# libstdc++ 12 offers std::expected only when __cpp_concepts reports C++20's final value;
# clang 16 implements what it needs but still reports the older value.
cxx=clang++-16
flags="-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined"
flags+=" -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DQUILLBOX_FUZZ=ON -DQUILLBOX_GTK=OFF -DQUILLBOX_WERROR=ON >/dev/null
cmake --build "$root/build-fuzz" --target config_fuzz -j2

mkdir -p "$root/build-fuzz/corpus"
cd "$root/build-fuzz"
./tests/fuzz/config_fuzz -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$root/build-fuzz/" corpus "$root/tests/fuzz/corpus/config"
