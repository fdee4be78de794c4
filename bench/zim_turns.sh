#!/usr/bin/env bash
# The .zim save against pigz at the same level, in turn (order flipped each round), on an
# ext4 file system filled with a copy of /usr on a loop device over /dev/shm: median and
# best of the ratio (pigz's time over the program's; above 1, the program is faster), the
# peak memory (max RSS) of each, and the load check of bench/turns.sh. Needs root.
#   bash bench/zim_turns.sh [rounds, default 9] [level, default 9] [cores for taskset, e.g. 0,1] [MiB, default 256]
# Environment: CLI (default build/cli/drovask-cli), TURNS_PAUSE (default 3 s here: both
# jobs use every core, and back to back they would raise the load above the refusal limit).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/turns.sh
export TURNS_PAUSE=${TURNS_PAUSE:-3}
CLI=$(realpath "${CLI:-build/cli/drovask-cli}")
rounds=${1:-9}
level=${2:-9}
pin=""
[ -n "${3:-}" ] && pin="taskset -c $3"
mib=${4:-256}
for tool in pigz mkfs.ext4 python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install pigz time e2fsprogs)" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/drovask-zim-turns-XXXXXX)
loop="" mnt=""
cleanup() {
    [ -n "$mnt" ] && mountpoint -q "$mnt" && umount "$mnt"
    [ -n "$loop" ] && losetup -d "$loop"
    rm -rf "$work"
}
trap cleanup EXIT
truncate -s "${mib}M" "$work/usr.bin"
loop=$(losetup --show -f "$work/usr.bin")
mkfs.ext4 -q -F "$loop"
mnt="$work/mnt"
mkdir "$mnt"
mount "$loop" "$mnt"
avail=$(df --output=avail -B1 "$mnt" | tail -n 1)
{ tar -C / -cf - usr 2>/dev/null || true; } | head -c "$((avail * 9 / 10))" | { tar -C "$mnt" -xf - 2>/dev/null || true; }
umount "$mnt"
mnt=""
udevadm settle 2>/dev/null || sleep 1

# Level 9 is the default: left out, the same command runs builds that have no /LEVEL.
level_switch=""
[ "$level" != 9 ] && level_switch="/LEVEL=$level"
# Each run's max RSS in KiB goes to a file of its own beside the times.
ours="rm -f $work/ours.zim; blockdev --flushbufs $loop; /usr/bin/time -f %M -a -o $work/ours.rss $pin $CLI /ALL /ACCESS=2 /ACTION=3 $level_switch /FILE=$work/ours.zim /START=$loop"
peer="rm -f $work/pigz.gz; blockdev --flushbufs $loop; /usr/bin/time -f %M -a -o $work/pigz.rss $pin sh -c 'pigz -$level -c < $loop > $work/pigz.gz && sync $work/pigz.gz'"
turns_begin
turns_pair "$rounds" "$ours" "$peer" >"$work/times"
python3 -c "import sys, zlib; d = open(sys.argv[1], 'rb').read(); sys.stdout.buffer.write(zlib.decompress(d[14:]))" \
    "$work/ours.zim" | cmp -s - "$loop" || echo "WARNING: the .zim does not inflate to the device's bytes"
echo ".zim $(stat -c %s "$work/ours.zim") bytes, pigz -$level $(stat -c %s "$work/pigz.gz") bytes;" \
    "max RSS KiB: drovask $(sort -n "$work/ours.rss" | tail -1), pigz $(sort -n "$work/pigz.rss" | tail -1)"
turns_report ".zim save level $level ($mib MiB ext4 of /usr, cores ${3:-all}) / pigz -$level" "$work/times" || true
