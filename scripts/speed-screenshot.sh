#!/usr/bin/env bash
# Takes the screenshot of the page "Speed": the window under Xvfb after a write and read
# test of a 128 MiB fault disk that moves 120 MB/s but only 30 MB/s in one zone, with the page
# chosen by a click on its tab. Needs root (the fault disk is a loop device over FUSE).
# Usage: speed-screenshot.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-docs/drovask-speed.png}
WORK=$(mktemp -d /tmp/drovask-speed-shot-XXXXXX)
mkdir "$WORK/mnt"
build/tools/faultdisk/drovask-faultdisk --size 128M --read-mbps 120 --write-mbps 120 \
    --slow-zone 48M-64M:30 "$WORK/mnt" & disk=$!
LOOP=
cleanup() {
    [ -n "$LOOP" ] && losetup -d "$LOOP"
    fusermount3 -u "$WORK/mnt" 2>/dev/null || true
    wait $disk 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e "$WORK/mnt/disk" ] && break; sleep 0.1; done
LOOP=$(losetup -f --show "$WORK/mnt/disk")
export XDG_CONFIG_HOME=$WORK/config
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    loop=$1 out=$2
    build/app/drovask /ACCESS=2 /ACTION=1 /ALL /SURE "/START=$loop" & pid=$!
    # The run (two patterns written and read) takes about 8 s and ends on the page "Log";
    # the window sits in the top left corner, its fourth tab "Speed" at the top right.
    sleep 16
    xdotool mousemove 635 14 click 1
    sleep 1
    import -window root "$out.full.png"
    kill $pid; wait $pid || true
' _ "$LOOP" "$OUT"
convert "$OUT.full.png" -trim +repage "$OUT"
rm -f "$OUT.full.png"
echo "$OUT"
