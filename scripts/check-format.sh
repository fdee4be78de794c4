#!/usr/bin/env bash
# Fails, naming the files, when a C++ source of the tree differs from what the root
# .clang-format makes of it. With --fix the files are formatted in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
    echo "check-format: the files above are not formatted; run: bash scripts/check-format.sh --fix" >&2
    exit 1
fi
