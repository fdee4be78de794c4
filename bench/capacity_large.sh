#!/usr/bin/env bash
# The fast probe of a large genuine disk: a fault-injecting disk (tools/faultdisk, its
# bytes in a sparse file) that announces SIZE and keeps all of it, attached as a loop
# device with direct I/O. Each round probes it with the program (data kept) and, with
# CLI_BEFORE, with another build, in turn (order flipped each round), on a fresh disk
# each time; it prints the verdict, the wall time and the transfers the loop device
# completed (reads + writes, from its /sys/block/*/stat), median and best of the rounds,
# with the load check of bench/turns.sh. Needs root.
#   bash bench/capacity_large.sh [size, default 2048G] [rounds, default 9]
# Environment: CLI (default build/cli/drovask-cli), CLI_BEFORE, FAULTDISK.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/turns.sh
SIZE=${1:-2048G}
ROUNDS=${2:-9}
CLI=$(realpath "${CLI:-build/cli/drovask-cli}")
FAULTDISK=$(realpath "${FAULTDISK:-build/tools/faultdisk/drovask-faultdisk}")
work=$(mktemp -d /tmp/drovask-caplarge-XXXXXX)
pid="" loop=""
detach() {
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
    loop=""
    if [ -n "$pid" ]; then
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
attach() {
    detach
    mkdir -p "$work/mnt"
    "$FAULTDISK" --size "$SIZE" --backing "$work/backing" "$work/mnt" >"$work/faultdisk.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do [ -e "$work/mnt/disk" ] && break; sleep 0.05; done
    loop=$(losetup --show -f --direct-io=on "$work/mnt/disk")
    udevadm settle 2>/dev/null || sleep 1
}
transfers() { awk '{ print $1 + $5 }' "/sys/block/$(basename "$loop")/stat"; }
# probe NAME CLI: one probe on a fresh disk; appends "seconds transfers" to $work/NAME
probe() {
    local before start end after line
    attach
    before=$(transfers)
    start=$(date +%s.%N)
    "$2" /ALL /ACCESS=2 /ACTION=6 /SURE "/START=$loop" >"$work/out" 2>&1 || true
    end=$(date +%s.%N)
    after=$(transfers)
    line=$(grep -m1 '^Capacity: ' "$work/out" || echo "FAILED")
    echo "$(echo "$end - $start" | bc -l) $((after - before))" >>"$work/$1"
    echo "$1: ${line:0:80}" >>"$work/verdicts"
}
turns_begin
for round in $(seq "$ROUNDS"); do
    if [ -z "${CLI_BEFORE:-}" ]; then
        probe drovask "$CLI"
    elif [ $((round % 2)) -eq 1 ]; then
        probe drovask "$CLI"; probe before "$CLI_BEFORE"
    else
        probe before "$CLI_BEFORE"; probe drovask "$CLI"
    fi
done
detach
sort "$work/verdicts" | uniq -c
for name in drovask before; do
    [ -f "$work/$name" ] || continue
    printf '%s on a genuine %s disk: median %.3f s (best %.3f s), median %d transfers (fewest %d), %d rounds\n' \
        "$name" "$SIZE" "$(cut -d' ' -f1 "$work/$name" | turns_median)" "$(cut -d' ' -f1 "$work/$name" | sort -g | head -1)" \
        "$(cut -d' ' -f2 "$work/$name" | turns_median)" "$(cut -d' ' -f2 "$work/$name" | sort -g | head -1)" "$(wc -l <"$work/$name")"
done
after=$(turns_load)
if [ "$(echo "$TURNS_LOAD_BEFORE > $TURNS_LOAD_LIMIT || $after > $TURNS_LOAD_LIMIT" | bc -l)" -eq 1 ]; then
    echo "load $TURNS_LOAD_BEFORE -> $after: REFUSED: load above $TURNS_LOAD_LIMIT (the transfer counts do not depend on it)"
else
    echo "load $TURNS_LOAD_BEFORE -> $after: ok"
fi
