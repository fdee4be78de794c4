#!/usr/bin/env bash
# Takes the README's screenshot: the window under Xvfb in the middle of a write and read
# test of a scratch disk image, which is removed again. With a language name the window
# shows that language of drovask.lng (a copy of the program with the file beside it).
# Usage: window-screenshot.sh [OUT.png] [LANGUAGE]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-docs/drovask-window.png}
LANGUAGE=${2:-}
WORK=$(mktemp -d /tmp/drovask-screenshot-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
IMAGE=$WORK/disk.img
# The window at its designed size, whatever size the user's own settings keep.
export XDG_CONFIG_HOME=$WORK/config
truncate -s 8G "$IMAGE"
PROGRAM=build/app/drovask
SWITCHES=()
if [ -n "$LANGUAGE" ]; then
    cp build/app/drovask drovask.lng "$WORK/"
    PROGRAM=$WORK/drovask
    SWITCHES=("/LANG=$LANGUAGE")
fi
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    program=$1 image=$2 out=$3
    shift 3
    "$program" /ACCESS=2 /ACTION=1 /TESTLEN=1 /SURE "/START=$image" "$@" & pid=$!
    sleep 2
    import -window root "$out.full.png"
    kill $pid; wait $pid || true
' _ "$PROGRAM" "$IMAGE" "$OUT" "${SWITCHES[@]}"
# The window sits in the top left corner of an otherwise black screen.
convert "$OUT.full.png" -trim +repage "$OUT"
rm -f "$OUT.full.png"
echo "$OUT"
