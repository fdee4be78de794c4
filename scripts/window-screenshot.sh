#!/usr/bin/env bash
# Takes the README's screenshot: the window under Xvfb in the middle of a write and read
# test of a scratch disk image, which is removed again. Usage: window-screenshot.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-docs/drovask-window.png}
IMAGE=$(mktemp /tmp/drovask-screenshot-XXXXXX.img)
# The window at its designed size, whatever size the user's own settings keep.
export XDG_CONFIG_HOME=$(mktemp -d /tmp/drovask-screenshot-config-XXXXXX)
trap 'rm -f "$IMAGE"; rm -rf "$XDG_CONFIG_HOME"' EXIT
truncate -s 8G "$IMAGE"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    build/app/drovask /ACCESS=2 /ACTION=1 /TESTLEN=1 /SURE "/START=$1" & pid=$!
    sleep 2
    import -window root "$2.full.png"
    kill $pid; wait $pid || true
' _ "$IMAGE" "$OUT"
# The window sits in the top left corner of an otherwise black screen.
convert "$OUT.full.png" -trim +repage "$OUT"
rm -f "$OUT.full.png"
echo "$OUT"
