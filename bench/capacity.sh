#!/usr/bin/env bash
# The capacity probe against f3probe (Debian package f3) on the same simulated devices,
# side by side in one run: the fault-injecting disk announces 32 GiB (a sparse backing
# file) and keeps 1, 4 or 16 GiB that lose or wrap what lies past them, or wrap at
# twice the capacity (a chain); a genuine 32 GiB disk besides. Both tools run in the
# data-keeping mode (drovask's default, f3probe's default) and in the destructive mode
# (drovask /DESTRUCTIVE, f3probe --destructive). Needs root.
#   bash bench/capacity.sh [rounds, default 1]
# CLI_BEFORE=path/to/another/drovask-cli adds that build's time (and verdict) to each row,
# on a fresh device of its own, e.g. a build of main before a change.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-1}
CLI=${CLI:-build/cli/drovask-cli}
CLI_BEFORE=${CLI_BEFORE:-}
FAULTDISK=${FAULTDISK:-build/tools/faultdisk/drovask-faultdisk}
[ -x "$CLI" ] && [ -x "$FAULTDISK" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
[ -z "$CLI_BEFORE" ] || [ -x "$CLI_BEFORE" ] || { echo "no program $CLI_BEFORE" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for the loop device" >&2; exit 1; }
command -v f3probe >/dev/null || { echo "needs f3probe: apt-get install f3" >&2; exit 1; }

work=$(mktemp -d /tmp/drovask-capbench-XXXXXX)
pid=""
loop=""
detach() {
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
    loop=""
    if [ -n "$pid" ]; then
        # The loop device lets go of the file a moment after it is detached.
        for _ in $(seq 50); do
            fusermount3 -u "$work/mnt" 2>/dev/null && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        umount -l "$work/mnt" 2>/dev/null || true
    fi
    pid=""
    rm -f "$work/backing"
}
cleanup() { detach; rm -rf "$work"; }
trap cleanup EXIT

# One fresh device per tool and mode, so that no run meets what another left.
attach() {
    detach
    mkdir -p "$work/mnt"
    "$FAULTDISK" --size 32G --backing "$work/backing" "$@" "$work/mnt" >"$work/faultdisk.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do [ -e "$work/mnt/disk" ] && break; sleep 0.05; done
    loop=$(losetup --show -f --direct-io=on "$work/mnt/disk")
    # udev reads a new device (blkid); neither tool is timed while it does.
    udevadm settle 2>/dev/null || sleep 1
}

seconds() {  # wall time of a command; its output goes to $work/out
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/out" 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

ours() {  # kind and usable bytes from drovask's result line
    local line
    line=$(grep -m1 '^Capacity: ' "$work/out" || true)
    [ -n "$line" ] || { echo "FAILED"; return; }
    echo "$(echo "$line" | sed -E 's/^Capacity: ([a-z]+).*/\1/') $(echo "$line" | sed -E 's/.*Usable:? ([0-9]+) bytes.*/\1/')"
}

theirs() {  # kind and usable bytes from f3probe's report (blocks of 512 bytes)
    local kind blocks
    if grep -q 'is the real thing' "$work/out"; then kind=good
    else kind=$(grep -m1 -oE 'counterfeit of type [a-z]+' "$work/out" | awk '{print $4}'); fi
    blocks=$(grep -m1 -E '\*Usable\* size' "$work/out" | sed -E 's/.*\(([0-9]+) blocks\).*/\1/')
    [ -n "$kind" ] && [ -n "$blocks" ] || { echo "FAILED"; return; }
    echo "$kind $((blocks * 512))"
}

G=$((1024 * 1024 * 1024))
cases=(
    "genuine|"
    "limbo 1G|--capacity 1G --past-capacity lose"
    "limbo 4G|--capacity 4G --past-capacity lose"
    "limbo 16G|--capacity 16G --past-capacity lose"
    "wraparound 1G|--capacity 1G --past-capacity wrap"
    "wraparound 4G|--capacity 4G --past-capacity wrap"
    "wraparound 16G|--capacity 16G --past-capacity wrap"
    "chain 1G (wrap 2G)|--capacity 1G --past-capacity wrap --wrap-period 2G"
    "chain 4G (wrap 8G)|--capacity 4G --past-capacity wrap --wrap-period 8G"
    "chain 16G (wrap 24G)|--capacity 16G --past-capacity wrap --wrap-period 24G"
)

probe() {  # wall time of drovask's probe ($1: the program) in mode $mode, on the attached device
    if [ "$mode" = keep ]; then
        seconds "$1" /ALL /ACCESS=2 /ACTION=6 /SURE "/START=$loop"
    else
        seconds "$1" /ALL /ACCESS=2 /ACTION=6 /DESTRUCTIVE /SURE "/START=$loop"
    fi
}

faster() { [ -z "$2" ] || (( $(echo "$1 < $2" | bc -l) )); }  # $1 beats the best $2 so far

if [ -n "$CLI_BEFORE" ]; then
    printf '| device (32 GiB announced) | mode | drovask before: kind, usable bytes | s | drovask: kind, usable bytes | s | f3probe: kind, usable bytes | s | ratio |\n'
    printf '|---|---|---|---|---|---|---|---|---|\n'
else
    printf '| device (32 GiB announced) | mode | drovask: kind, usable bytes | s | f3probe: kind, usable bytes | s | ratio |\n'
    printf '|---|---|---|---|---|---|---|\n'
fi
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a faults <<<"${entry#*|}"
    for mode in keep destroy; do
        best_ours=""; best_theirs=""; best_before=""
        for _ in $(seq "$ROUNDS"); do
            if [ -n "$CLI_BEFORE" ]; then
                attach "${faults[@]}"
                t=$(probe "$CLI_BEFORE")
                verdict_before=$(ours)
                faster "$t" "$best_before" && best_before=$t
            fi
            attach "${faults[@]}"
            t=$(probe "$CLI")
            verdict_ours=$(ours)
            faster "$t" "$best_ours" && best_ours=$t
            attach "${faults[@]}"
            if [ "$mode" = keep ]; then
                t=$(seconds f3probe "$loop")
            else
                t=$(seconds f3probe --destructive "$loop")
            fi
            verdict_theirs=$(theirs)
            faster "$t" "$best_theirs" && best_theirs=$t
        done
        before=""
        [ -z "$CLI_BEFORE" ] || before=$(printf '%s | %.2f | ' "$verdict_before" "$best_before")
        printf '| %s | %s | %s%s | %.2f | %s | %.2f | %.1f |\n' "$name" "$mode" "$before" \
            "$verdict_ours" "$best_ours" "$verdict_theirs" "$best_theirs" \
            "$(echo "$best_theirs / $best_ours" | bc -l)"
    done
done
echo "ratio: f3probe's time over drovask's (above 1 = drovask faster)"
