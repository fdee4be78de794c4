#!/usr/bin/env bash
# `drovask-cli --list /ALL` against `lsblk -J` with 30 extra loop devices (ext4 ones, a few
# mounted, and unformatted ones) in turn, the order flipped each round: median and best
# of the ratio (lsblk's time over the program's; 0.5 = twice lsblk's time), with the load
# check of bench/turns.sh. Needs root.
#   bash bench/list_turns.sh [rounds, default 21]
# Environment: CLI (default build/cli/drovask-cli).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/turns.sh
CLI=$(realpath "${CLI:-build/cli/drovask-cli}")
rounds=${1:-21}

work=$(mktemp -d /dev/shm/drovask-list-turns-XXXXXX)
loops=() mounts=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
    for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
for i in $(seq 30); do
    truncate -s 8M "$work/d$i.img"
    [ "$i" -le 20 ] && mkfs.ext4 -q -F "$work/d$i.img"
    loop=$(losetup --show -f "$work/d$i.img")
    loops+=("$loop")
    if [ "$i" -le 3 ]; then
        mkdir "$work/m$i"
        mount "$loop" "$work/m$i"
        mounts+=("$work/m$i")
    fi
done
udevadm settle 2>/dev/null || sleep 2

times=$(mktemp)
turns_begin
turns_pair "$rounds" "$CLI --list /ALL" "lsblk -J -o NAME,SIZE,TYPE,FSTYPE,LABEL,MOUNTPOINT,MODEL,SERIAL" >"$times"
echo "block devices: $(ls /sys/block | wc -l)"
turns_report "--list /ALL / lsblk -J" "$times" || true
rm -f "$times"
