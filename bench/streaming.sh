#!/usr/bin/env bash
# Every streaming action of the console against its peer tool, side by side in one run:
# on a loop device over a file in /dev/shm (RAM) and over a file on disk (attached with
# direct I/O, so the backing file's page cache plays no part), each on all cores and
# pinned to two cores (taskset, for the program and its peer alike). Needs root.
#   bash bench/streaming.sh [RAM MiB, default 1024] [disk MiB, default 256]
#                           [.zim MiB, default 128] [rounds, default 3]
# Environment: CLI (the console program), DISK_DIR (default /var/tmp), PIN (default 0,1),
# BACKINGS (default "ram disk"), CORES (default "all pinned"); CLI_B: a second build of
# the console (another branch), measured in the same rounds, in turn with the first and
# the peers, so that a busy machine treats the two builds alike.
#
# Jobs and peers (the peer does the same transfers, as the action does them):
# - read stability test, first pass (/ACTION=0: reads the target twice, CRC of every chunk)
#   against two `dd if=DEV of=/dev/null bs=1M iflag=direct`;
# - small pattern set (/ACTION=1 /PATTERN=0: write AAh, flush, verify, write 55h, flush,
#   verify) against `badblocks -w -t 0xaa -t 0x55 -b 4096 -c 256` and against two rounds of
#   `dd if=/dev/zero of=DEV bs=1M oflag=direct conv=fsync` + `dd if=DEV ... iflag=direct`;
# - raw save (/ACTION=3: direct reads, buffered writes of the image, fsync at the end)
#   against `dd if=DEV of=FILE bs=1M iflag=direct conv=fsync`, and without conv=fsync for
#   comparison (dd then ends with the image still in the page cache);
# - raw load (/ACTION=4: buffered reads of the image, direct writes, flush) against
#   `dd if=FILE of=DEV bs=1M oflag=direct conv=fsync`, both from one image file whose pages
#   are dropped from the page cache before each;
# - full erase, four passes (/ACTION=5 /TESTLEN=2 /TESTCOUNT=4: FFh, AAh, 55h, 00h, a flush
#   after each) against four `dd if=/dev/zero of=DEV bs=1M oflag=direct conv=fsync`;
# - .zim save of an ext4 image filled with a copy of /usr (/ACTION=3 /FILE=x.zim) against
#   `pigz -9 -c < DEV > FILE` followed by an fsync of FILE; the device's buffer cache is
#   flushed before each (pigz reads through it, the program reads with direct I/O).
# Program and peer take turns job by job in every round (the program first in odd rounds,
# last in even ones) and on both sets of cores in turn; the best wall time of each is
# kept, with the largest peak memory (max RSS) and the fewest context switches (voluntary +
# involuntary) of its rounds, as /usr/bin/time measures them for the process and its
# children.
set -euo pipefail
cd "$(dirname "$0")/.."
RAM_MIB=${1:-1024}
DISK_MIB=${2:-256}
ZIM_MIB=${3:-128}
ROUNDS=${4:-3}
CLI=$(realpath "${CLI:-build/cli/drovask-cli}")
CLI_B=${CLI_B:+$(realpath "$CLI_B")}
programs=(ours); [ -n "$CLI_B" ] && programs+=(oursb)
DISK_DIR=${DISK_DIR:-/var/tmp}
PIN=${PIN:-0,1}
BACKINGS=${BACKINGS:-ram disk}
CORES=${CORES:-all pinned}
for program in "$CLI" $CLI_B; do
    [ -x "$program" ] || { echo "build first: $program is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "needs root for the loop devices" >&2; exit 1; }
for tool in badblocks pigz taskset mkfs.ext4 python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install pigz time e2fsprogs)" >&2; exit 1; }
done

dirs=(); loops=(); mounts=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
    for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
    for d in "${dirs[@]}"; do rm -rf "$d"; done
}
trap cleanup EXIT
log=$(mktemp /tmp/drovask-streaming-XXXXXX.log)
dirs+=("$log" "$log.time")

# attach FILE MIB ram|disk: a loop device over a new file; on disk the file's blocks are
# allocated first and the loop does direct I/O on it.
attached=
attach() {
    if [ "$3" = disk ]; then
        fallocate -l "${2}M" "$1"
        attached=$(losetup --direct-io=on --show -f "$1")
    else
        truncate -s "${2}M" "$1"
        attached=$(losetup --show -f "$1")
    fi
    loops+=("$attached")
}
detach() { losetup -d "$1"; }

# Results, by "backing|cores|job|side": best wall seconds, largest max RSS (KiB), fewest
# context switches.
declare -A WALL RSS CTX
pin=()

# run KEY COMMAND...: times one run of COMMAND (pinned when asked) and keeps the best. A
# command that fails ends the benchmark: a run that did nothing is never timed as fast.
run() {
    local key=$1 start end rss vol invol wall
    shift
    start=$(date +%s.%N)
    if ! /usr/bin/time -f "%M %w %c" -o "$log.time" "${pin[@]}" "$@" </dev/null >"$log" 2>&1; then
        echo "failed: $*" >&2
        tail -n 5 "$log" >&2
        exit 1
    fi
    end=$(date +%s.%N)
    read -r rss vol invol <"$log.time"
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "${WALL[$key]:-}" ] || awk -v a="$wall" -v b="${WALL[$key]}" 'BEGIN { exit !(a < b) }'; then
        WALL[$key]=$wall
    fi
    if [ -z "${RSS[$key]:-}" ] || [ "$rss" -gt "${RSS[$key]}" ]; then RSS[$key]=$rss; fi
    if [ -z "${CTX[$key]:-}" ] || [ $((vol + invol)) -lt "${CTX[$key]}" ]; then CTX[$key]=$((vol + invol)); fi
}

# Drops one file's pages from the page cache (only that file: the machine stays as it is).
drop_file_cache() { dd if="$1" iflag=nocache count=0 status=none; }

# Fills the loop device DEV with a copy of /usr in an ext4 file system, as far as it goes:
# tar keeps owners, modes and links as cp -a does, and the stream is cut at the free space.
fill_with_usr() {
    local dev=$1 mnt avail
    mkfs.ext4 -q -F "$dev"
    mnt=$(mktemp -d /tmp/drovask-streaming-mnt-XXXXXX)
    dirs+=("$mnt")
    mount "$dev" "$mnt"
    mounts+=("$mnt")
    avail=$(df -B1 --output=avail "$mnt" | tail -n 1)
    { tar -C / -cf - usr 2>/dev/null || true; } | head -c "$((avail * 9 / 10))" \
        | { tar -C "$mnt" -xf - 2>/dev/null || true; }
    echo "  ext4 of /usr: $(df -h --output=used,size "$mnt" | tail -n 1 | xargs) used, $(find "$mnt" -type f | wc -l) files"
    umount "$mnt"
    unset 'mounts[-1]'
}

# One side of a job: "JOB SIDE" runs it once, with what it needs set up untimed before.
# $k names the backing and cores, $dev the target, $work the folder of the image files.
side() {
    local key="$k|$1|$2" cli=$CLI side=$2
    if [ "$2" = oursb ]; then cli=$CLI_B; side=ours; fi
    case $1/$side in
        read/ours) run "$key" "$cli" /ALL /ACCESS=2 /ACTION=0 "/START=$dev" ;;
        read/dd) run "$key" sh -c "dd if=$dev of=/dev/null bs=1M iflag=direct status=none &&
                dd if=$dev of=/dev/null bs=1M iflag=direct status=none" ;;
        save/ours)
            rm -f "$work/$2.img"; sync -f "$work"
            run "$key" "$cli" /ALL /ACCESS=2 /ACTION=3 "/FILE=$work/$2.img" "/START=$dev" ;;
        save/dd)
            rm -f "$work/dd.img"; sync -f "$work"
            run "$key" dd if="$dev" of="$work/dd.img" bs=1M iflag=direct conv=fsync status=none ;;
        save/ddnosync)
            rm -f "$work/dd.img"; sync -f "$work"
            run "$key" dd if="$dev" of="$work/dd.img" bs=1M iflag=direct status=none ;;
        load/ours)
            drop_file_cache "$work/load.img"
            run "$key" "$cli" /ALL /ACCESS=2 /ACTION=4 "/FILE=$work/load.img" /SURE "/START=$dev" ;;
        load/dd)
            drop_file_cache "$work/load.img"
            run "$key" dd if="$work/load.img" of="$dev" bs=1M oflag=direct conv=fsync status=none ;;
        pattern/ours) run "$key" "$cli" /ALL /ACCESS=2 /ACTION=1 /PATTERN=0 /SURE "/START=$dev" ;;
        pattern/badblocks) run "$key" badblocks -w -t 0xaa -t 0x55 -b 4096 -c 256 "$dev" ;;
        pattern/dd) run "$key" sh -c "for p in 1 2; do
                dd if=/dev/zero of=$dev bs=1M count=$mib oflag=direct conv=fsync status=none &&
                dd if=$dev of=/dev/null bs=1M iflag=direct status=none || exit 1; done" ;;
        erase/ours) run "$key" "$cli" /ALL /ACCESS=2 /ACTION=5 /TESTLEN=2 /TESTCOUNT=4 /SURE "/START=$dev" ;;
        erase/dd) run "$key" sh -c "for p in 1 2 3 4; do
                dd if=/dev/zero of=$dev bs=1M count=$mib oflag=direct conv=fsync status=none || exit 1; done" ;;
        zim/ours)
            rm -f "$work/$2.zim"; sync -f "$work"; blockdev --flushbufs "$dev"
            run "$key" "$cli" /ALL /ACCESS=2 /ACTION=3 "/FILE=$work/$2.zim" "/START=$dev" ;;
        zim/pigz)
            rm -f "$work/pigz.gz"; sync -f "$work"; blockdev --flushbufs "$dev"
            run "$key" sh -c "pigz -9 -c < $dev > $work/pigz.gz && sync $work/pigz.gz" ;;
    esac
}

# turns ROUND JOB PEER...: the program (and the second build) and the peers, the program
# first in odd rounds and last in even ones, so that none always meets the state another
# left.
turns() {
    local round=$1 job=$2 order
    shift 2
    order=("${programs[@]}" "$@")
    if [ $((round % 2)) -eq 0 ]; then
        order=("$@"); for ((i = ${#programs[@]} - 1; i >= 0; i--)); do order+=("${programs[i]}"); done
    fi
    for s in "${order[@]}"; do side "$job" "$s"; done
}

# every_round JOBS...: each job with its peers, in every round on every set of cores.
every_round() {
    local round cores
    for round in $(seq "$ROUNDS"); do
        for cores in $CORES; do
            if [ "$cores" = pinned ]; then pin=(taskset -c "$PIN"); else pin=(); fi
            k="$backing|$cores"
            "$@" "$round"
        done
        echo "  round $round done"
    done
    pin=()
}

streaming_jobs() {
    turns "$1" read dd
    turns "$1" save ddnosync dd
    for p in "${programs[@]}"; do
        cmp -s "$work/$p.img" "$work/dd.img" || { echo "the saved image differs from dd's copy" >&2; exit 1; }
        rm -f "$work/$p.img"
    done
    rm -f "$work/dd.img"
    turns "$1" load dd
    turns "$1" pattern badblocks dd
    turns "$1" erase dd
}
zim_job() { turns "$1" zim pigz; }

for backing in $BACKINGS; do
    case $backing in
        ram) work=$(mktemp -d /dev/shm/drovask-streaming-XXXXXX); mib=$RAM_MIB ;;
        disk) work=$(mktemp -d "$DISK_DIR/drovask-streaming-XXXXXX"); mib=$DISK_MIB ;;
        *) echo "unknown backing $backing (ram or disk)" >&2; exit 1 ;;
    esac
    dirs+=("$work")
    attach "$work/target.bin" "$mib" "$backing"
    dev=$attached
    dd if=/dev/urandom of="$dev" bs=1M count="$mib" oflag=direct status=none
    dd if="$dev" of="$work/load.img" bs=1M iflag=direct conv=fsync status=none
    echo "$backing: $mib MiB on $dev (direct I/O on the backing file: $(losetup -n -O DIO "$dev" | xargs)), image files in $work"
    every_round streaming_jobs
    detach "$dev"; unset 'loops[-1]'
    rm -f "$work/target.bin" "$work/load.img"

    attach "$work/usr.bin" "$ZIM_MIB" "$backing"
    dev=$attached
    fill_with_usr "$dev"
    every_round zim_job
    # The image must hold the device's bytes: inflate it with Python's zlib and compare.
    for p in "${programs[@]}"; do
        python3 -c "import sys, zlib; d = open(sys.argv[1], 'rb').read(); sys.stdout.buffer.write(zlib.decompress(d[14:]))" \
            "$work/$p.zim" | cmp -s - "$dev" || { echo "the .zim does not inflate to the device's bytes" >&2; exit 1; }
        echo "  .zim ($p) $(stat -c %s "$work/$p.zim") bytes"
    done
    echo "  pigz -9 $(stat -c %s "$work/pigz.gz") bytes"
    detach "$dev"; unset 'loops[-1]'
    rm -rf "$work"
done

# The table: the ratio is the peer's time over the program's (above 1: the program is faster).
peer_name() {
    case $1 in
        read/dd) echo "2 x dd iflag=direct" ;;
        save/dd) echo "dd iflag=direct conv=fsync" ;;
        save/ddnosync) echo "dd iflag=direct (no fsync)" ;;
        load/dd) echo "dd oflag=direct conv=fsync" ;;
        pattern/badblocks) echo "badblocks -w -t 0xaa -t 0x55" ;;
        pattern/dd) echo "2 x (dd oflag=direct conv=fsync + dd iflag=direct)" ;;
        erase/dd) echo "4 x dd oflag=direct conv=fsync" ;;
        zim/pigz) echo "pigz -9 (+ fsync)" ;;
    esac
}
job_name() {
    case $1 in
        read) echo "read stability test, first pass" ;;
        save) echo "raw save" ;;
        load) echo "raw load" ;;
        pattern) echo "small pattern set" ;;
        erase) echo "full erase, 4 passes" ;;
        zim) echo ".zim save, ext4 of /usr" ;;
    esac
}
mib_of() { case $1 in ram) echo "$RAM_MIB" ;; disk) echo "$DISK_MIB" ;; esac; }
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { printf "%.2f", p / o }'; }
echo
echo "Best of $ROUNDS; $(nproc) cores, pinned = taskset -c $PIN; RAM $RAM_MIB MiB, disk $DISK_MIB MiB, .zim $ZIM_MIB MiB"
echo "drovask: $CLI"
[ -n "$CLI_B" ] && echo "B: $CLI_B"
echo
if [ -n "$CLI_B" ]; then
    echo "| loop | cores | job | peer | peer s | drovask s | ratio | B s | B ratio | max RSS KiB: drovask / B / peer | context switches: drovask / B / peer |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
else
    echo "| loop | cores | job | peer | peer s | drovask s | ratio | max RSS KiB: drovask / peer | context switches: drovask / peer |"
    echo "|---|---|---|---|---|---|---|---|---|"
fi
for backing in $BACKINGS; do
    for cores in $CORES; do
        for pair in read/dd pattern/badblocks pattern/dd save/dd save/ddnosync load/dd erase/dd zim/pigz; do
            job=${pair%/*}; peer=${pair#*/}
            k="$backing|$cores|$job"
            [ -n "${WALL[$k|ours]:-}" ] || continue
            size=$(mib_of "$backing"); [ "$job" = zim ] && size=$ZIM_MIB
            printf '| %s %s MiB | %s | %s | %s | %.2f | %.2f | %s |' "$backing" "$size" "$cores" \
                "$(job_name "$job")" "$(peer_name "$pair")" "${WALL[$k|$peer]}" "${WALL[$k|ours]}" \
                "$(ratio "${WALL[$k|$peer]}" "${WALL[$k|ours]}")"
            if [ -n "$CLI_B" ]; then
                printf ' %.2f | %s | %s / %s / %s | %s / %s / %s |\n' "${WALL[$k|oursb]}" \
                    "$(ratio "${WALL[$k|$peer]}" "${WALL[$k|oursb]}")" \
                    "${RSS[$k|ours]}" "${RSS[$k|oursb]}" "${RSS[$k|$peer]}" \
                    "${CTX[$k|ours]}" "${CTX[$k|oursb]}" "${CTX[$k|$peer]}"
            else
                printf ' %s / %s | %s / %s |\n' "${RSS[$k|ours]}" "${RSS[$k|$peer]}" \
                    "${CTX[$k|ours]}" "${CTX[$k|$peer]}"
            fi
        done
    done
done
