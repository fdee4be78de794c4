#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer) and runs each briefly,
# starting from its seed corpus in tests/fuzz/corpus/<name>/. What a run finds is kept
# in build-fuzz/corpus/<name>/ for the next run, a crash input in build-fuzz/crashes/.
#   bash scripts/fuzz.sh [seconds per target, default 20]
#   bash scripts/fuzz.sh --replay NAME FILE...   runs target NAME (zim, mbr, lng, switches,
#                                                safe_format) once on each file
set -euo pipefail
cd "$(dirname "$0")/.."
targets=$(sed -n 's/^set(DROVASK_FUZZ_TARGETS \(.*\))$/\1/p' tests/fuzz/CMakeLists.txt)

build() {
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDROVASK_FUZZ=ON -DDROVASK_BUILD_GUI=OFF -DDROVASK_BUILD_TESTS=OFF \
        -DDROVASK_BUILD_TOOLS=OFF "-DDROVASK_WERROR=${DROVASK_WERROR:-OFF}" >/dev/null
    cmake --build build-fuzz -j"$(nproc)" --target "$@"
}

if [[ ${1:-} == --replay ]]; then
    if [[ $# -lt 3 ]]; then
        echo "usage: $0 --replay NAME FILE..." >&2
        exit 2
    fi
    name=${2%_fuzz}
    shift 2
    if ! grep -qw "${name}_fuzz" <<<"$targets"; then
        echo "no fuzz target $name; there are: ${targets//_fuzz/}" >&2
        exit 2
    fi
    build "${name}_fuzz"
    # Given files, libFuzzer runs each once and stops at the first crash with its report.
    exec "build-fuzz/tests/fuzz/${name}_fuzz" "$@"
fi

SECONDS_EACH=${1:-20}
build $targets
mkdir -p build-fuzz/crashes
for target in $targets; do
    name=${target%_fuzz}
    echo "fuzzing $name for ${SECONDS_EACH}s"
    found=build-fuzz/corpus/$name
    mkdir -p "$found"
    if ! build-fuzz/tests/fuzz/$target -max_total_time="$SECONDS_EACH" -max_len=1024 \
        -artifact_prefix="build-fuzz/crashes/$name-" "$found" "tests/fuzz/corpus/$name" \
        >"build-fuzz/$name.log" 2>&1; then
        tail -n 30 "build-fuzz/$name.log"
        echo "$name failed; replay its crash input with: $0 --replay $name build-fuzz/crashes/$name-*" >&2
        exit 1
    fi
    tail -n 2 "build-fuzz/$name.log"
done
