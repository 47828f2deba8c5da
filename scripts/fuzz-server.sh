#!/usr/bin/env bash
# Builds the request-handler fuzz target with clang into build-fuzz-server/ and runs it for a
# bounded time: scripts/fuzz-server.sh [SECONDS] (default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz-server"
"$root/scripts/deps.sh" packages.txt packages-fuzz.txt
# libstdc++ 12 offers std::expected only when __cpp_concepts reports C++20's final value;
# clang 16 implements what it needs but still reports the older value.
flags="-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined"
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DQUILLBOX_FUZZ=ON -DQUILLBOX_GTK=OFF -DQUILLBOX_WERROR=ON >/dev/null
cmake --build "$build" --target server_handler_fuzz -j2
corpus="$build/corpus/server_handler"
mkdir -p "$corpus"
seed() { printf '%b' "$2" >"$corpus/seed-$1"; }
seed index '\x00/'
seed sub '\x00/sub/'
seed query '\x01/a.txt?v=2#x'
seed range '\x00/a.txt\n\nbytes=2-4\n'
seed etag '\x00/a.txt\n\n\n"a-1"\nSun, 06 Nov 1994 08:49:37 GMT\n'
seed dots '\x00/%2e%2e/secret.txt'
seed double '\x00/%252e%252e%252fconfig.json'
seed overlong '\x00/%c0%ae%c0%ae/secret.txt'
seed backslash '\x00/..%5csecret.txt'
seed drive '\x00/C:/x'
seed absolute '\x00http://h/../secret.txt'
seed nul '\x00/a.txt%00.html'
seed link-out '\x00/out.txt'
seed link-up '\x00/up/secret.txt'
seed link-in '\x00/in/index.html'
seed folder '\x00/sub?x=1'
seed folder-slashes '\x00//sub'
seed other-host '\x00/a.txt\nrebound.example:8080'
seed no-host '\x80/a.txt\n-'
seed own-absolute '\x00http://localhost:8080/sub'
"$build/tests/fuzz/server_handler/server_handler_fuzz" -max_total_time="$seconds" \
  -max_len=4096 -timeout=10 -print_final_stats=1 "$corpus"
