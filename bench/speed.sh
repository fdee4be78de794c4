#!/usr/bin/env bash
# The speed check against fio on the same devices, in turn: a loop device over a file in
# /dev/shm (RAM), one over a file on disk attached with direct I/O, and the throttled
# fault disk (40 MB/s, 5 MB/s in a zone inside its fourth region). Needs root, fio and the
# fault disk program.
#   bash bench/speed.sh [rounds, default 3] [random ms, default 3000] [size MiB, default 2048]
# Environment: CLI (the console program), DISK_DIR (default /var/tmp), BIG=1 also times one
# check with the default 10 s random phases on a sparse 32 GiB disk-backed loop device.
#
# fio does what the check does, with the check's own regions (read from its report): per
# region --rw=write then --rw=read, --bs=1M and --bs=4M, --direct=1, --end_fsync=1 on the
# writes (fio's bandwidth; for the writes its run time when longer, as that holds the fsync); --rw=randread /
# --rw=randwrite --bs=4k inside the regions (--zonemode=strided, a zone of the region's size,
# of the first 8 MiB of it for the writes, every region's stride) at --iodepth=1 (psync) and
# at --iodepth=32 (io_uring), --runtime as the check's phase. The figures compared: the sustained (slowest
# region) and average sequential speeds in 4 MiB transfers, and the four IOPS figures.
# Program and fio take turns device by device, the check first in odd rounds; each figure is
# the median of the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-3}
RANDOM_MS=${2:-3000}
SIZE_MIB=${3:-2048}
CLI=${CLI:-build/cli/drovask-cli}
FAULTDISK=${FAULTDISK:-build/tools/faultdisk/drovask-faultdisk}
DISK_DIR=${DISK_DIR:-/var/tmp}
WORK=$(mktemp -d /tmp/drovask-speed-bench-XXXXXX)
LOOPS=()
FUSE_PID=
cleanup() {
    for loop in "${LOOPS[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
    if [ -n "$FUSE_PID" ]; then
        # A loop device's detach is deferred while udev still looks at it.
        for _ in $(seq 50); do fusermount3 -u "$WORK/fault" 2>/dev/null && break; sleep 0.1; done
        kill "$FUSE_PID" 2>/dev/null || true
        wait "$FUSE_PID" || true
    fi
    rm -rf "$WORK" "$DISK_DIR"/drovask-speed-bench-*.img /dev/shm/drovask-speed-bench-ram.img
}
trap cleanup EXIT

ATTACHED=
attach() {  # file direct-io: the loop device in ATTACHED
    ATTACHED=$(losetup -f --show --direct-io="$2" "$1")
    LOOPS+=("$ATTACHED")
}

RAMFILE=/dev/shm/drovask-speed-bench-ram.img
dd if=/dev/zero of="$RAMFILE" bs=1M count="$SIZE_MIB" status=none
attach "$RAMFILE" off
RAM=$ATTACHED
DISKFILE="$DISK_DIR/drovask-speed-bench-disk.img"
dd if=/dev/zero of="$DISKFILE" bs=1M count="$SIZE_MIB" status=none
attach "$DISKFILE" on
DISK=$ATTACHED
mkdir "$WORK/fault"
"$FAULTDISK" --size 256M --read-mbps 40 --write-mbps 40 --slow-zone 96M-128M:5 "$WORK/fault" &
FUSE_PID=$!
for _ in $(seq 100); do [ -e "$WORK/fault/disk" ] && break; sleep 0.1; done
attach "$WORK/fault/disk" off
FAULT=$ATTACHED

python3 - "$CLI" "$ROUNDS" "$RANDOM_MS" "$WORK" "ram:$RAM" "disk:$DISK" "fault:$FAULT" <<'PY'
import json, os, statistics, subprocess, sys, time
cli, rounds, random_ms, work = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
devices = [arg.split(":", 1) for arg in sys.argv[5:]]
MIB = 1048576

def check(device):
    report = os.path.join(work, "check.json")
    started = time.monotonic()
    subprocess.run([cli, "/ALL", "/ACCESS=2", "/ACTION=7", "/DESTRUCTIVE", "/SURE",
                    f"/RANDOMMS={random_ms}", f"/START={device}", f"/REPORT={report}"],
                   check=True, stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - started
    speed = json.load(open(report))["speed"]
    return speed, seconds

def fio(device, **job):
    args = ["fio", "--name=job", f"--filename={device}", "--direct=1", "--output-format=json"]
    args += [f"--{key}={value}" for key, value in job.items()]
    result = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
    return result["jobs"][0]

def fio_figures(device, regions, region_bytes):
    figures = {}
    for transfer in (MIB, 4 * MIB):
        write_speeds, read_speeds, write_us, read_us = [], [], 0, 0
        for start in regions:
            w = fio(device, rw="write", bs=transfer, offset=start, size=region_bytes,
                    end_fsync=1, ioengine="psync")
            r = fio(device, rw="read", bs=transfer, offset=start, size=region_bytes,
                    ioengine="psync")
            # fio's own rate of the transfers, or for the writes its run time when longer (it
            # holds the final fsync, in milliseconds): the check times its flush too.
            w_s = max(region_bytes / w["write"]["bw_bytes"], w["job_runtime"] / 1000)
            r_s = region_bytes / r["read"]["bw_bytes"] if r["read"]["bw_bytes"] else 0
            write_speeds.append(region_bytes / MIB / w_s)
            read_speeds.append(region_bytes / MIB / r_s)
            write_us += w_s * 1e6
            read_us += r_s * 1e6
        total = region_bytes * len(regions) / MIB
        figures[transfer] = {
            "write": (min(write_speeds), regions[write_speeds.index(min(write_speeds))],
                      total / (write_us / 1e6)),
            "read": (min(read_speeds), regions[read_speeds.index(min(read_speeds))],
                     total / (read_us / 1e6)),
        }
    seconds = random_ms / 1000
    # The random transfers inside the regions, as the check does them: fio's strided zones
    # (a zone of the region's size every stride); the writes inside the first 8 MiB of each.
    stride = regions[1] - regions[0] if len(regions) > 1 else region_bytes
    span = regions[-1] + region_bytes
    write_zone = min(region_bytes, 8 * MIB)
    for depth, engine in ((1, "psync"), (32, "io_uring")):
        r = fio(device, rw="randread", bs=4096, size=span, iodepth=depth, ioengine=engine,
                runtime=seconds, time_based=1, norandommap=1, zonemode="strided",
                zonesize=region_bytes, zonerange=stride)
        w = fio(device, rw="randwrite", bs=4096, size=span, iodepth=depth, ioengine=engine,
                runtime=seconds, time_based=1, norandommap=1, zonemode="strided",
                zonesize=write_zone, zonerange=stride)
        figures[f"r{depth}"] = r["read"]["iops"]
        figures[f"w{depth}"] = w["write"]["iops"]
    return figures

rows = {}
for name, device in devices:
    rows[name] = {"check": [], "fio": [], "seconds": []}
for round_number in range(1, rounds + 1):
    for name, device in devices:
        order = ("check", "fio") if round_number % 2 else ("fio", "check")
        for tool in order:
            if tool == "check":
                speed, seconds = check(device)
                rows[name]["check"].append(speed)
                rows[name]["seconds"].append(seconds)
                rows[name]["regions"] = speed["regions"]
                rows[name]["regionBytes"] = speed["regionBytes"]
            else:
                if "regions" not in rows[name]:
                    speed, _ = check(device)  # the regions come from the check's report
                    rows[name]["regions"] = speed["regions"]
                    rows[name]["regionBytes"] = speed["regionBytes"]
                rows[name]["fio"].append(fio_figures(device, rows[name]["regions"],
                                                      rows[name]["regionBytes"]))

def median(values):
    return statistics.median(values)

print(f"Rounds: {rounds}, random phases {random_ms} ms, medians of the rounds.\n")
print("| Device | Figure | Speed check | fio | Check / fio |")
print("|---|---|---|---|---|")
for name, row in rows.items():
    checks, fios = row["check"], row["fio"]
    figures = [
        ("sequential write 4 MiB, sustained (MB/s)",
         [c["byTransferSize"][1]["write"]["sustained"] for c in checks],
         [f[4 * MIB]["write"][0] for f in fios]),
        ("sequential write 4 MiB, average (MB/s)",
         [c["byTransferSize"][1]["write"]["average"] for c in checks],
         [f[4 * MIB]["write"][2] for f in fios]),
        ("sequential read 4 MiB, sustained (MB/s)",
         [c["byTransferSize"][1]["read"]["sustained"] for c in checks],
         [f[4 * MIB]["read"][0] for f in fios]),
        ("sequential read 4 MiB, average (MB/s)",
         [c["byTransferSize"][1]["read"]["average"] for c in checks],
         [f[4 * MIB]["read"][2] for f in fios]),
        ("sequential write 1 MiB, average (MB/s)",
         [c["byTransferSize"][0]["write"]["average"] for c in checks],
         [f[MIB]["write"][2] for f in fios]),
        ("sequential read 1 MiB, average (MB/s)",
         [c["byTransferSize"][0]["read"]["average"] for c in checks],
         [f[MIB]["read"][2] for f in fios]),
        ("random read 4 KiB, depth 1 (IOPS)", [c["randomReadIops"]["1"] for c in checks],
         [f["r1"] for f in fios]),
        ("random write 4 KiB, depth 1 (IOPS)", [c["randomWriteIops"]["1"] for c in checks],
         [f["w1"] for f in fios]),
        ("random read 4 KiB, depth 32 (IOPS)", [c["randomReadIops"]["32"] for c in checks],
         [f["r32"] for f in fios]),
        ("random write 4 KiB, depth 32 (IOPS)", [c["randomWriteIops"]["32"] for c in checks],
         [f["w32"] for f in fios]),
    ]
    for label, mine, theirs in figures:
        a, b = median(mine), median(theirs)
        print(f"| {name} | {label} | {a:.1f} | {b:.1f} | {a / b:.2f} |")
    slow = [c["sequentialWriteMBps"]["slowestRegionAt"] // MIB for c in checks]
    slow_fio = [f[4 * MIB]["write"][1] // MIB for f in fios]
    print(f"| {name} | slowest region (MiB), check / fio | {median(slow):.0f} | "
          f"{median(slow_fio):.0f} | |")
    print(f"| {name} | whole check (s) | {median(row['seconds']):.1f} | | |")
PY

if [ "${BIG:-0}" = 1 ]; then
    BIGFILE="$DISK_DIR/drovask-speed-bench-big.img"
    truncate -s 32G "$BIGFILE"
    attach "$BIGFILE" on
    BIGLOOP=$ATTACHED
    start=$(date +%s.%N)
    "$CLI" /ALL /ACCESS=2 /ACTION=7 /DESTRUCTIVE /SURE "/START=$BIGLOOP" | tail -4
    end=$(date +%s.%N)
    echo "32 GiB disk-backed loop, default phases: $(echo "$end - $start" | bc) s"
    rm -f "$BIGFILE"
fi
