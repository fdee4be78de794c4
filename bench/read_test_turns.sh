#!/usr/bin/env bash
# The read stability test alone against two dd reads, in turn, many rounds, on a loop
# device over a 1 GiB file in /dev/shm: best and median of the ratio (dd's time over the
# program's; above 1, the program is faster). Needs root.
#   bash bench/read_test_turns.sh [rounds, default 21] [cores for taskset, e.g. 0,1]
# Environment: CLI (default build/cli/drovask-cli).
set -euo pipefail
CLI=${CLI:-build/cli/drovask-cli}
rounds=${1:-21}
pin=()
[ -n "${2:-}" ] && pin=(taskset -c "$2")

image=$(mktemp /dev/shm/drovask-read-turns-XXXXXX)
loop=""
cleanup() { [ -n "$loop" ] && losetup -d "$loop"; rm -f "$image"; }
trap cleanup EXIT
dd if=/dev/urandom of="$image" bs=1M count=1024 status=none
loop=$(losetup --show -f --direct-io=on "$image")
udevadm settle 2>/dev/null || sleep 1

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

times=$(mktemp)
for _ in $(seq "$rounds"); do
    ours=$(seconds "${pin[@]}" "$CLI" /ALL /ACCESS=2 /ACTION=0 "/START=$loop")
    theirs=$(seconds "${pin[@]}" bash -c "dd if=$loop of=/dev/null bs=1M iflag=direct status=none
        dd if=$loop of=/dev/null bs=1M iflag=direct status=none")
    echo "$ours $theirs" >>"$times"
done
best=$(sort -n -k1,1 "$times" | head -1 | cut -d' ' -f1)
peer=$(sort -n -k2,2 "$times" | head -1 | cut -d' ' -f2)
median=$(awk '{ print $2 / $1 }' "$times" | sort -n | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }')
rm -f "$times"
printf "drovask best %.3f s, 2 x dd best %.3f s, ratio of the bests %.2f, median ratio %.2f (%d rounds)\n" \
    "$best" "$peer" "$(echo "$peer / $best" | bc -l)" "$median" "$rounds"
