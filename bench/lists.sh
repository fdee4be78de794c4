#!/usr/bin/env bash
# How fast the target lists appear: drovask-cli --list /ALL (with and without the disk
# service) and the window's time to show, against lsblk -J, with 30 loop devices and one
# slow disk (the fault-injecting disk, 200 ms per transfer) attached; and a console run
# that names its target, against dd on the same target. Needs root.
#   bash bench/lists.sh [rounds, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-5}
LOOPS=${LOOPS:-30}
BUILD_DIR=${BUILD_DIR:-build}
CLI=$BUILD_DIR/cli/drovask-cli
GUI=$BUILD_DIR/app/drovask
FAULTDISK=$BUILD_DIR/tools/faultdisk/drovask-faultdisk
[ "$(id -u)" -eq 0 ] || { echo "needs root for the loop devices" >&2; exit 1; }
for program in "$CLI" "$GUI" "$FAULTDISK"; do
    [ -x "$program" ] || { echo "build first: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/drovask-lists-XXXXXX)
loops=()
mounts=()
fault_pid=
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
    for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
    if [ -n "$fault_pid" ]; then
        fusermount3 -u "$work/fault" 2>/dev/null || kill "$fault_pid" 2>/dev/null || true
        wait "$fault_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
attached=
attach() { truncate -s "${2}M" "$1"; attached=$(losetup --show -f "$1"); loops+=("$attached"); }

# Loop devices over files in /dev/shm: ext4, FAT and unformatted ones; three ext4 mounted.
for i in $(seq "$LOOPS"); do
    attach "$work/disk$i.img" 16
    l=$attached
    case $((i % 3)) in
        0) mkfs.ext4 -q -F -L "EXT$i" "$l" ;;
        1) mkfs.vfat -n "FAT$i" "$l" >/dev/null ;;
        *) ;;
    esac
    if [ $((i % 9)) -eq 0 ]; then
        mkdir -p "$work/mnt$i"
        mount "$l" "$work/mnt$i"
        mounts+=("$work/mnt$i")
    fi
done

# The slow disk: every transfer of the fault-injecting disk sleeps 200 ms.
mkdir -p "$work/fault"
"$FAULTDISK" --size 64M --delay-ms 200 "$work/fault" 2>"$work/fault.log" &
fault_pid=$!
for _ in $(seq 100); do [ -e "$work/fault/disk" ] && break; sleep 0.05; done
slow=$(losetup --show -f --direct-io=on "$work/fault/disk")
loops+=("$slow")
# The target of a console run that names its device: 64 MiB beside all of the above.
attach "$work/target.img" 64
target=$attached
sync
echo 3 >/proc/sys/vm/drop_caches

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
rounds() { for _ in $(seq "$ROUNDS"); do seconds "$@"; done | median; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }  # our time / lsblk's: 1.00 = as fast as lsblk
row() { printf '%-52s %8.3f %8s\n' "$1" "$2" "$(ratio "$2" "$lsblk_s")"; }

lsblk_s=$(rounds lsblk -J -o NAME,SIZE,TYPE,FSTYPE,LABEL,MOUNTPOINT,MODEL,SERIAL)
list_s=$(rounds "$CLI" --list /ALL)
nowmi_s=$(rounds "$CLI" --list /ALL /NOWMI)
# The window: from the start of the process until it is shown with its lists filled;
# DROVASK_QUIT_WHEN_SHOWN makes it close itself at that moment.
window_s=$(rounds env QT_QPA_PLATFORM=offscreen DROVASK_QUIT_WHEN_SHOWN=1 "$GUI" /ALL)

# A console run that names its target: the read stability test's first pass reads the
# target twice, as two dd runs do.
run_s=$(rounds "$CLI" /ALL /ACCESS=2 /ACTION=0 /SURE "/START=$target")
dd_s=$(rounds sh -c "dd if=$target of=/dev/null bs=1M iflag=direct status=none; dd if=$target of=/dev/null bs=1M iflag=direct status=none")

echo "$(nproc) cores; $LOOPS loop devices ($(ls /sys/block | wc -l) block devices in all) and a disk that sleeps 200 ms per transfer ($slow); median of $ROUNDS"
printf '%-52s %8s %8s\n' "job" "seconds" "/ lsblk"
row "lsblk -J -o NAME,SIZE,TYPE,FSTYPE,LABEL,...,SERIAL" "$lsblk_s"
row "drovask-cli --list /ALL" "$list_s"
row "drovask-cli --list /ALL /NOWMI" "$nowmi_s"
row "drovask /ALL, window shown with its lists" "$window_s"
printf '%-52s %8.3f %8s\n' "drovask-cli read test of $target (64 MiB)" "$run_s" "$(ratio "$run_s" "$dd_s") x 2 dd"
printf '%-52s %8.3f\n' "2 x dd if=$target of=/dev/null bs=1M iflag=direct" "$dd_s"
# Once udev has written a record for the slow disk's medium (its own probe of it takes a
# while), the lists need no probe at all.
udev_knows() {
    local name=${1#/dev/}
    grep -qx "S:disk/by-diskseq/$(cat "/sys/block/$name/diskseq")" \
        "/run/udev/data/b$(cat "/sys/block/$name/dev")" 2>/dev/null
}
for _ in $(seq 300); do udev_knows "$slow" && break; sleep 0.2; done
if udev_knows "$slow"; then
    settled_lsblk=$(rounds lsblk -J -o NAME,SIZE,TYPE,FSTYPE,LABEL,MOUNTPOINT,MODEL,SERIAL)
    settled_list=$(rounds "$CLI" --list /ALL)
    lsblk_s=$settled_lsblk
    row "once udev knows the slow disk: lsblk -J" "$settled_lsblk"
    row "once udev knows the slow disk: drovask-cli --list" "$settled_list"
else
    echo "udev wrote no record of the slow disk within 60 s (is udev running?)"
fi
echo "entries listed: $("$CLI" --list /ALL | wc -l) (with /NOWMI: $("$CLI" --list /ALL /NOWMI | wc -l))"
