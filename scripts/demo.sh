#!/usr/bin/env bash
# The write and read test on a 64 MiB scratch disk image that is created and removed again:
# in the window when a display is available (the image is preselected; the window asks
# before it writes), on the console otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ ! -x build/app/drovask ]; then
    exec build/cli/drovask-cli --demo
fi
IMAGE=$(mktemp "${TMPDIR:-/tmp}/drovask-demo-XXXXXX.img")
trap 'rm -f "$IMAGE"' EXIT
truncate -s 64M "$IMAGE"
build/app/drovask /ACCESS=2 /ACTION=1 "/START=$IMAGE"
