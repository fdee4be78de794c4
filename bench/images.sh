#!/usr/bin/env bash
# Save, load and erase against dd and fio, compressed save against pigz -9 and
# gzip -9, on loop devices over files in /dev/shm, side by side in one run. Needs root.
#   bash bench/images.sh [raw size in MiB, default 2048] [compressed size in MiB, default 256] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
RAW_MIB=${1:-2048}
ZIM_MIB=${2:-256}
ROUNDS=${3:-3}
BUILD_DIR=${BUILD_DIR:-build}
BENCH=$BUILD_DIR/bench/image_bench
[ "$(id -u)" -eq 0 ] || { echo "needs root for the loop devices" >&2; exit 1; }
if [ ! -x "$BENCH" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DDROVASK_BUILD_BENCH=ON >/dev/null
    cmake --build "$BUILD_DIR" --target image_bench >/dev/null
fi

work=$(mktemp -d /dev/shm/drovask-bench-XXXXXX)
loops=()
cleanup() {
    for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# Sets $attached (not printed: a $(...) would record the device in a subshell's list,
# and the cleanup would never detach it).
attached=
attach() { truncate -s "${2}M" "$1"; attached=$(losetup --show -f "$1"); loops+=("$attached"); }

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
best() { sort -g | head -n 1; }
rounds() { for _ in $(seq "$ROUNDS"); do seconds "$@"; done | best; }
mbps() { echo "scale=1; $1 / $2" | bc -l; }
ratio() { echo "scale=2; $2 / $1" | bc -l; }  # peer time / our time: 1.00 = as fast as the peer
row() { printf '%-44s %8.2f %9s\n' "$1" "$2" "$(mbps "$3" "$2")"; }

attach "$work/raw.bin" "$RAW_MIB"
raw=$attached
dd if=/dev/urandom of="$raw" bs=1M count="$RAW_MIB" oflag=direct status=none

echo "raw: ${RAW_MIB} MiB of random bytes on $raw, image files in /dev/shm, best of $ROUNDS"
printf '%-44s %8s %9s\n' "job" "seconds" "MiB/s"
save_ours=$(rounds "$BENCH" save "$raw" "$work/ours.img" raw)
save_dd=$(rounds dd if="$raw" of="$work/dd.img" bs=1M iflag=direct status=none)
cmp -s "$work/ours.img" "$work/dd.img" || echo "WARNING: the saved image differs from dd's copy"
row "save raw (drovask)" "$save_ours" "$RAW_MIB"
row "dd if=DEV of=FILE bs=1M iflag=direct" "$save_dd" "$RAW_MIB"
rm -f "$work/dd.img"

load_ours=$(rounds "$BENCH" load "$raw" "$work/ours.img" raw)
load_dd=$(rounds dd if="$work/ours.img" of="$raw" bs=1M oflag=direct status=none)
load_dsync=$(rounds dd if="$work/ours.img" of="$raw" bs=1M oflag=direct,dsync status=none)
row "load raw (drovask)" "$load_ours" "$RAW_MIB"
row "dd if=FILE of=DEV bs=1M oflag=direct" "$load_dd" "$RAW_MIB"
row "dd ... oflag=direct,dsync" "$load_dsync" "$RAW_MIB"
rm -f "$work/ours.img"

erase_ours=$(rounds "$BENCH" erase "$raw")
erase_dd=$(rounds dd if=/dev/zero of="$raw" bs=1M count="$RAW_MIB" oflag=direct status=none)
erase_dsync=$(rounds dd if=/dev/zero of="$raw" bs=1M count="$RAW_MIB" oflag=direct,dsync status=none)
erase_fio=$(rounds fio --name=erase --filename="$raw" --rw=write --bs=1M --direct=1 --ioengine=psync \
    --size="${RAW_MIB}M" --output=/dev/null)
row "full erase, one pass (drovask)" "$erase_ours" "$RAW_MIB"
row "dd if=/dev/zero bs=1M oflag=direct" "$erase_dd" "$RAW_MIB"
row "dd ... oflag=direct,dsync" "$erase_dsync" "$RAW_MIB"
row "fio --rw=write --bs=1M --direct=1" "$erase_fio" "$RAW_MIB"
echo "ratio save / dd:           $(ratio "$save_ours" "$save_dd")"
echo "ratio load / dd:           $(ratio "$load_ours" "$load_dd")   (/ dd dsync: $(ratio "$load_ours" "$load_dsync"))"
echo "ratio erase / dd:          $(ratio "$erase_ours" "$erase_dd")   (/ dd dsync: $(ratio "$erase_ours" "$erase_dsync"), / fio: $(ratio "$erase_ours" "$erase_fio"))"
losetup -d "$raw"; rm -f "$work/raw.bin"

attach "$work/zim.bin" "$ZIM_MIB"
zim=$attached
echo
echo "compressed: ${ZIM_MIB} MiB on $zim, $(nproc) cores; pigz and gzip read the same device (best of $ROUNDS; gzip once)"
printf '%-10s %-22s %8s %9s %12s\n' "content" "job" "seconds" "MiB/s" "file bytes"
for kind in zeros random mix; do
    case $kind in
        zeros) dd if=/dev/zero of="$zim" bs=1M count="$ZIM_MIB" oflag=direct status=none ;;
        random) dd if=/dev/urandom of="$zim" bs=1M count="$ZIM_MIB" oflag=direct status=none ;;
        mix) # the files of an installed system: programs, libraries, text, images
            { tar cf - /usr/lib /usr/share /usr/bin 2>/dev/null || true; } | head -c "$((ZIM_MIB * 1048576))" \
                | dd of="$zim" bs=1M iflag=fullblock oflag=direct status=none ;;
    esac
    ours=$(rounds "$BENCH" save "$zim" "$work/ours.zim" zim)
    pigz_s=$(rounds sh -c "pigz -9 -c < $zim > $work/pigz.gz")
    gzip_s=$(seconds sh -c "gzip -9 -c < $zim > $work/gzip.gz")
    printf '%-10s %-22s %8.2f %9s %12s\n' "$kind" "save .zim (drovask)" "$ours" "$(mbps "$ZIM_MIB" "$ours")" "$(stat -c %s "$work/ours.zim")"
    printf '%-10s %-22s %8.2f %9s %12s\n' "$kind" "pigz -9" "$pigz_s" "$(mbps "$ZIM_MIB" "$pigz_s")" "$(stat -c %s "$work/pigz.gz")"
    printf '%-10s %-22s %8.2f %9s %12s\n' "$kind" "gzip -9" "$gzip_s" "$(mbps "$ZIM_MIB" "$gzip_s")" "$(stat -c %s "$work/gzip.gz")"
    echo "ratio $kind .zim / pigz -9: $(ratio "$ours" "$pigz_s")   / gzip -9: $(ratio "$ours" "$gzip_s")"
    # The image must hold the device's bytes: inflate it with Python's zlib and compare.
    python3 -c "import sys, zlib; d = open(sys.argv[1], 'rb').read(); sys.stdout.buffer.write(zlib.decompress(d[14:]))" \
        "$work/ours.zim" | cmp -s - "$zim" || echo "WARNING: the .zim does not inflate to the device's bytes"
    load_z=$(rounds "$BENCH" load "$zim" "$work/ours.zim" zim)
    printf '%-10s %-22s %8.2f %9s\n' "$kind" "load .zim (drovask)" "$load_z" "$(mbps "$ZIM_MIB" "$load_z")"
    rm -f "$work/ours.zim" "$work/pigz.gz" "$work/gzip.gz"
done
