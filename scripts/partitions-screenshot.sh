#!/usr/bin/env bash
# Takes the README's screenshot of the Partitions dialog: under Xvfb, "Low level
# initialization" on a scratch 4 GB disk image, one FAT32 partition over the whole image
# made through New... (the image is removed again; nothing is written to it). Needs
# xdotool. Usage: partitions-screenshot.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-docs/drovask-partitions.png}
IMAGE=$(mktemp /tmp/drovask-screenshot-XXXXXX.img)
trap 'rm -f "$IMAGE"' EXIT
truncate -s 4009754624 "$IMAGE"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    build/app/drovask /ACCESS=2 /ACTION=2 "/START=$1" & pid=$!
    sleep 3
    # The first row, then New...: the dialog has no window manager to place it, so it
    # stands in the top left corner and its controls at fixed places.
    dialog=$(xdotool search --name "^Partitions$" | head -1)
    xdotool windowfocus --sync "$dialog"
    xdotool mousemove 60 83 click 1
    sleep 0.3
    xdotool mousemove 62 181 click 1
    sleep 1
    # FAT32, active, the largest size: OK.
    edit=$(xdotool search --name "^New partition$" | head -1)
    xdotool windowfocus --sync "$edit"
    xdotool key Down Tab space Return
    sleep 1
    import -window "$dialog" "$2"
    kill $pid; wait $pid || true
' _ "$IMAGE" "$OUT"
echo "$OUT"
