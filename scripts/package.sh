#!/usr/bin/env bash
# Builds the Debian package into build-package/ (the programs for /usr, without the tests
# and test rigs, unless the arguments, which go to cmake, turn them on) and checks it with
# lintian. Prints the path of the .deb last.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-package}
# Debian's usual hardening: fortified calls, stack protector, read-only relocations.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DDROVASK_BUILD_TESTS=OFF -DDROVASK_BUILD_TOOLS=OFF \
    "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
    "-DCMAKE_C_FLAGS=-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
    "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
DEB=$(ls -t "$BUILD_DIR"/drovask_*.deb | head -n 1)
desktop-file-validate data/org.drovask.Drovask.desktop
appstreamcli validate --no-net data/org.drovask.Drovask.metainfo.xml >/dev/null
# Errors fail the build; warnings are shown.
lintian --fail-on error "$DEB"
echo "$DEB"
