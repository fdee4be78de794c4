#!/usr/bin/env bash
# The read stability test alone against two dd reads, in turn (order flipped each round),
# on a loop device over a file in /dev/shm (RAM) or, with DISK_DIR set, over a file there
# (attached with direct I/O): median and best of the ratio (dd's time over the program's;
# above 1, the program is faster), refused when the load was above half the cores. Needs root.
#   bash bench/read_test_turns.sh [rounds, default 21] [cores for taskset, e.g. 0,1] [MiB, default 1024]
# Environment: CLI (default build/cli/drovask-cli), DISK_DIR (default: /dev/shm).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/turns.sh
CLI=$(realpath "${CLI:-build/cli/drovask-cli}")
rounds=${1:-21}
pin=""
[ -n "${2:-}" ] && pin="taskset -c $2"
mib=${3:-1024}
dir=${DISK_DIR:-/dev/shm}

image=$(mktemp "$dir/drovask-read-turns-XXXXXX")
loop=""
cleanup() { [ -n "$loop" ] && losetup -d "$loop"; rm -f "$image"; }
trap cleanup EXIT
dd if=/dev/urandom of="$image" bs=1M count="$mib" status=none
loop=$(losetup --show -f --direct-io=on "$image")
udevadm settle 2>/dev/null || sleep 1

times=$(mktemp)
turns_begin
turns_pair "$rounds" "$pin $CLI /ALL /ACCESS=2 /ACTION=0 /START=$loop" \
    "$pin dd if=$loop of=/dev/null bs=1M iflag=direct status=none; $pin dd if=$loop of=/dev/null bs=1M iflag=direct status=none" >"$times"
turns_report "read stability test ($mib MiB in $dir, cores ${2:-all}) / 2 x dd" "$times" || true
rm -f "$times"
