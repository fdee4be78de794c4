#!/usr/bin/env bash
# Read stability test against dd, small pattern set against badblocks, on one loop
# device over a file in /dev/shm, side by side in one run. Needs root.
#   bash bench/engine.sh [size in MiB, default 2048] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MIB=${1:-2048}
ROUNDS=${2:-3}
CLI=${CLI:-build/cli/drovask-cli}
[ -x "$CLI" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for the loop device" >&2; exit 1; }

backing=$(mktemp /dev/shm/drovask-bench-XXXXXX)
truncate -s "${SIZE_MIB}M" "$backing"
loop=$(losetup --show -f "$backing")
cleanup() { losetup -d "$loop" 2>/dev/null || true; rm -f "$backing"; }
trap cleanup EXIT
dd if=/dev/urandom of="$loop" bs=1M count="$SIZE_MIB" oflag=direct status=none

# Wall time of a command; a command that fails ends the benchmark, so that a run
# that did nothing is never timed as a fast one.
seconds() {
    local start end
    start=$(date +%s.%N)
    if ! "$@" >/tmp/drovask-bench-last.log 2>&1; then
        echo "failed: $*" >&2
        tail -n 5 /tmp/drovask-bench-last.log >&2
        exit 1
    fi
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
best() { sort -g | head -n 1; }
mbps() { echo "scale=1; $1 / $2" | bc -l; }

# Ours and the peer's take turns, so that both meet the same state of the machine.
read_ours_all=(); read_dd_all=(); write_ours_all=(); write_bb_all=()
for _ in $(seq "$ROUNDS"); do
    read_ours_all+=("$(seconds "$CLI" /ALL /ACCESS=2 /ACTION=0 "/START=$loop")")
    read_dd_all+=("$(seconds sh -c "dd if=$loop of=/dev/null bs=1M iflag=direct status=none && dd if=$loop of=/dev/null bs=1M iflag=direct status=none")")
    write_ours_all+=("$(seconds "$CLI" /ALL /ACCESS=2 /ACTION=1 /SURE "/START=$loop")")
    write_bb_all+=("$(seconds badblocks -w -t 0xaa -t 0x55 -b 4096 -c 256 "$loop")")
done
read_ours=$(printf '%s\n' "${read_ours_all[@]}" | best)
read_dd=$(printf '%s\n' "${read_dd_all[@]}" | best)
write_ours=$(printf '%s\n' "${write_ours_all[@]}" | best)
write_bb=$(printf '%s\n' "${write_bb_all[@]}" | best)

read_bytes=$((SIZE_MIB * 2))   # two reads per first pass
write_bytes=$((SIZE_MIB * 4))  # write and verify, two patterns
printf '%-34s %10s %10s\n' "job (${SIZE_MIB} MiB, best of ${ROUNDS})" "seconds" "MiB/s"
printf '%-34s %10.2f %10s\n' "read stability test (drovask)" "$read_ours" "$(mbps $read_bytes "$read_ours")"
printf '%-34s %10.2f %10s\n' "2 x dd iflag=direct bs=1M" "$read_dd" "$(mbps $read_bytes "$read_dd")"
printf '%-34s %10.2f %10s\n' "small pattern set (drovask)" "$write_ours" "$(mbps $write_bytes "$write_ours")"
printf '%-34s %10.2f %10s\n' "badblocks -w -t 0xaa -t 0x55" "$write_bb" "$(mbps $write_bytes "$write_bb")"
printf 'ratio read  (drovask / dd):        %s\n' "$(echo "scale=3; $read_dd / $read_ours" | bc -l)"
printf 'ratio write (drovask / badblocks): %s\n' "$(echo "scale=3; $write_bb / $write_ours" | bc -l)"
