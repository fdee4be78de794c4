#!/usr/bin/env bash
# A save with a map file against GNU ddrescue -d, in turn on the same fault disks (a FUSE
# file with unreadable ranges and a delay for every failing read, as a dying card's
# timeout, attached as a loop device). For each case: the sectors each recovered (each
# compared with the source data), the time, and ddrescue's time over ours. Needs root,
# FUSE and ddrescue (Debian package gddrescue).
#   bash bench/rescue.sh [rounds, default 3]
# Environment: CASES (default "a b c"), FAIL_DELAY_MS (default 200), AREA_FAIL_DELAY_MS (the
# delay of case c, default FAIL_DELAY_MS), AREA_KIB (the size of case c's area, default 8192),
# WORK (a folder for the images, default /tmp).
#   a  64 MiB of random data, one unreadable 4 KiB spot
#   b  1 GiB, 200 scattered unreadable sectors
#   c  1 GiB, one unreadable 8 MiB area (at 200 ms per failed read its 16384 sectors take
#      55 minutes per program: AREA_KIB=256 gives 512 sectors, under two minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-3}
CASES=${CASES:-a b c}
FAIL_DELAY_MS=${FAIL_DELAY_MS:-200}
AREA_FAIL_DELAY_MS=${AREA_FAIL_DELAY_MS:-$FAIL_DELAY_MS}
AREA_KIB=${AREA_KIB:-8192}
BUILD_DIR=${BUILD_DIR:-build}
CLI=$BUILD_DIR/cli/drovask-cli
FAULTDISK=$BUILD_DIR/tools/faultdisk/drovask-faultdisk
[ "$(id -u)" -eq 0 ] || { echo "needs root for the loop devices" >&2; exit 1; }
command -v ddrescue >/dev/null || { echo "needs ddrescue (apt-get install gddrescue)" >&2; exit 1; }
[ -x "$CLI" ] && [ -x "$FAULTDISK" ] || { echo "build $CLI and $FAULTDISK first" >&2; exit 1; }

work=$(mktemp -d "${WORK:-/tmp}/drovask-rescue-XXXXXX")
loop= server=
detach() {
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
    loop=
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    server=
    mountpoint -q "$work/mnt" && fusermount3 -u "$work/mnt" 2>/dev/null || true
}
trap 'detach; rm -rf "$work"' EXIT

# serve SIZE FAIL_DELAY RANGE...: the fault disk over $work/source.bin, as $loop.
serve() {
    local size=$1 delay=$2
    shift 2
    mkdir -p "$work/mnt"
    local args=(--size "$size" --backing "$work/source.bin" --fail-delay-ms "$delay")
    for range in "$@"; do args+=(--read-fail "$range"); done
    "$FAULTDISK" "${args[@]}" "$work/mnt" 2>"$work/faultdisk.log" &
    server=$!
    for _ in $(seq 100); do [ -e "$work/mnt/disk" ] && break; sleep 0.05; done
    loop=$(losetup -f --show --direct-io=on "$work/mnt/disk")
    # udev probes a new device: the first program would share the disk with that probe.
    udevadm settle 2>/dev/null || sleep 1
}

# Sectors of the image that hold what the source holds.
recovered() {
    python3 - "$work/source.bin" "$1" <<'EOF'
import sys
good = 0
with open(sys.argv[1], "rb") as source, open(sys.argv[2], "rb") as image:
    while True:
        a = source.read(1 << 20)
        if not a:
            break
        b = image.read(len(a)).ljust(len(a), b"\0")
        for i in range(0, len(a), 512):
            good += a[i:i + 512] == b[i:i + 512]
print(good)
EOF
}

seconds_of() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

run_drovask() {
    rm -f "$work/d.img" "$work/d.map"
    seconds_of "$CLI" /ALL /ACCESS=2 /ACTION=3 "/FILE=$work/d.img" "/MAPFILE=$work/d.map" \
        "/START=$loop"
}
# ddrescue leaves its image in the page cache; Drovask's save ends once the image is on
# the medium (it syncs the image before each map file that says what it holds). The
# second figure adds the sync of ddrescue's image.
run_ddrescue() {
    rm -f "$work/r.img" "$work/r.map"
    local copy flush
    copy=$(seconds_of ddrescue -d "$loop" "$work/r.img" "$work/r.map")
    flush=$(seconds_of sync "$work/r.img")
    echo "$copy $(echo "$copy + $flush" | bc -l)"
}

# bench NAME SIZE FAIL_DELAY RANGE...
bench() {
    local name=$1 size=$2 delay=$3
    shift 3
    serve "$size" "$delay" "$@"
    : >"$work/ours" && : >"$work/peer"
    sync
    for round in $(seq "$ROUNDS"); do
        # The order flips each round.
        if [ $((round % 2)) -eq 1 ]; then
            run_drovask >>"$work/ours"
            run_ddrescue >>"$work/peer"
        else
            run_ddrescue >>"$work/peer"
            run_drovask >>"$work/ours"
        fi
    done
    detach
    local ours peer peer_synced ours_sectors peer_sectors
    ours=$(median <"$work/ours")
    peer=$(cut -d' ' -f1 "$work/peer" | median)
    peer_synced=$(cut -d' ' -f2 "$work/peer" | median)
    ours_sectors=$(recovered "$work/d.img")
    peer_sectors=$(recovered "$work/r.img")
    printf '| %s | %d | %d | %d | %.2f | %.2f | %.2f | %.2f | %.2f |\n' "$name" \
        $((size / 512)) "$ours_sectors" "$peer_sectors" "$ours" "$peer" "$peer_synced" \
        "$(echo "$peer / $ours" | bc -l)" "$(echo "$peer_synced / $ours" | bc -l)"
}

echo "Rounds: $ROUNDS (median), failing reads wait ${FAIL_DELAY_MS} ms (case c: ${AREA_FAIL_DELAY_MS} ms)."
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| case | sectors | Drovask recovered | ddrescue recovered | Drovask s | ddrescue s | ddrescue + sync s | ddrescue / Drovask | ddrescue + sync / Drovask |"
echo "|---|---|---|---|---|---|---|---|---|"
for case in $CASES; do
    case $case in
        a)
            head -c 64M /dev/urandom >"$work/source.bin"
            bench "a: 64 MiB, one 4 KiB spot" $((64 << 20)) "$FAIL_DELAY_MS" \
                "$((23 << 20))-$(((23 << 20) + 4096))"
            ;;
        b)
            head -c 1G /dev/urandom >"$work/source.bin"
            mapfile -t spots < <(python3 -c '
import random
random.seed(22)
for s in sorted(random.sample(range(1, (1 << 30) // 512 - 1), 200)):
    print(f"{s * 512}-{s * 512 + 512}")')
            bench "b: 1 GiB, 200 bad sectors" $((1 << 30)) "$FAIL_DELAY_MS" "${spots[@]}"
            ;;
        c)
            head -c 1G /dev/urandom >"$work/source.bin"
            bench "c: 1 GiB, one ${AREA_KIB} KiB area" \
                $((1 << 30)) "$AREA_FAIL_DELAY_MS" "$((300 << 20))-$(((300 << 20) + (AREA_KIB << 10)))"
            ;;
    esac
done
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
