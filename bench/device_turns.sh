#!/usr/bin/env bash
# The capacity check's full test of a device and the raw save against dd, each in turn with
# its peer (order flipped each round), on a loop device over a file in /dev/shm attached
# with direct I/O: median and best of the ratio (dd's time over the program's; above 1, the
# program is faster), refused when the load was above half the cores. Needs root.
#   bash bench/device_turns.sh [rounds, default 9] [MiB, default 1024] [cores for taskset]
# Environment: CLI (default build/cli/drovask-cli).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/turns.sh
CLI=$(realpath "${CLI:-build/cli/drovask-cli}")
rounds=${1:-9}
mib=${2:-1024}
pin=""
[ -n "${3:-}" ] && pin="taskset -c $3"

backing=$(mktemp /dev/shm/drovask-device-turns-XXXXXX)
ours=/dev/shm/drovask-device-turns-ours.img
peer=/dev/shm/drovask-device-turns-dd.img
loop=""
times=$(mktemp)
cleanup() { [ -n "$loop" ] && losetup -d "$loop"; rm -f "$backing" "$ours" "$peer" "$times"; }
trap cleanup EXIT
dd if=/dev/urandom of="$backing" bs=1M count="$mib" status=none
loop=$(losetup --show -f --direct-io=on "$backing")
udevadm settle 2>/dev/null || sleep 1

turns_begin
turns_pair "$rounds" "$pin $CLI /ALL /ACCESS=2 /ACTION=6 /PATTERN=1 /SURE /START=$loop" \
    "$pin dd if=/dev/zero of=$loop bs=1M count=$mib oflag=direct conv=fsync status=none; $pin dd if=$loop of=/dev/null bs=1M iflag=direct status=none" >"$times"
turns_report "full test of a device ($mib MiB RAM loop, cores ${3:-all}) / dd write + dd read" "$times" || true

turns_begin
turns_pair "$rounds" "rm -f $ours; $pin $CLI /ALL /ACCESS=2 /ACTION=3 /FILE=$ours /START=$loop" \
    "rm -f $peer; $pin dd if=$loop of=$peer bs=1M iflag=direct conv=fsync status=none" >"$times"
turns_report "raw save ($mib MiB RAM loop, cores ${3:-all}) / dd iflag=direct conv=fsync" "$times" || true
cmp "$ours" "$peer" && echo "the two images are the same"
