#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer) and runs each briefly.
#   bash scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDROVASK_FUZZ=ON -DDROVASK_BUILD_GUI=OFF -DDROVASK_BUILD_TESTS=OFF -DDROVASK_BUILD_TOOLS=OFF >/dev/null
targets=$(sed -n 's/^foreach(target \(.*\))$/\1/p' tests/fuzz/CMakeLists.txt)
cmake --build build-fuzz -j"$(nproc)" --target $targets
for target in $targets; do
    echo "fuzzing $target for ${SECONDS_EACH}s"
    corpus=$(mktemp -d)
    build-fuzz/tests/fuzz/$target -max_total_time="$SECONDS_EACH" -max_len=512 "$corpus" 2>&1 | tail -n 2
    rm -rf "$corpus"
done
