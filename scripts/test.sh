#!/usr/bin/env bash
# Installs the dependencies, checks the formatting, builds, and runs the whole test
# suite; then builds once more with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the unit and engine tests under them, the engine tests once more under
# ThreadSanitizer, and the fuzz targets briefly. The Debian package is built in the
# Release type with the tests, installed, run and removed in between, and its unit tests
# run too. Every build treats compiler warnings as errors, so that the warnings of each
# optimisation level are seen.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The sources as the root .clang-format formats them.
bash scripts/check-format.sh
bash scripts/build.sh -DDROVASK_WERROR=ON
# The device tests read udev's records. A udev that a test starts (for the disk service)
# and stops again while other tests run would change what those see midway: where it is
# not running yet, it runs for the whole suite.
if [ "$(id -u)" -eq 0 ] && ! udevadm control --ping >/dev/null 2>&1; then
    /lib/systemd/systemd-udevd --daemon
    udevadm trigger --action=add
    udevadm settle -t 60 || true
fi
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
# The Debian package: built, checked by lintian, installed, run and removed again.
bash tests/package/install_test.sh -DDROVASK_WERROR=ON -DDROVASK_BUILD_TESTS=ON -DDROVASK_BUILD_TOOLS=ON
if [ -f build-package/CTestTestfile.cmake ]; then  # not built where the install test skipped
    ctest --test-dir build-package --output-on-failure -j"$(nproc)" -L unit --timeout 600
fi
BUILD_DIR=build-sanitize bash scripts/build.sh -DDROVASK_SANITIZE=ON -DDROVASK_BUILD_GUI=OFF -DDROVASK_WERROR=ON
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" -L 'unit|engine' --timeout 600
# The engine's reader threads under ThreadSanitizer (the window is left out: Qt's own
# locks are invisible to it and would only give false reports).
BUILD_DIR=build-tsan bash scripts/build.sh -DDROVASK_TSAN=ON -DDROVASK_BUILD_GUI=OFF -DDROVASK_WERROR=ON
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -L 'engine' --timeout 600
DROVASK_WERROR=ON bash scripts/fuzz.sh 15
