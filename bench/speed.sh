#!/usr/bin/env bash
# The speed check against fio on the same devices, in turn: a loop device over a file in
# /dev/shm (RAM), one over a file on disk attached with direct I/O, and the throttled
# fault disk (40 MB/s, 5 MB/s in a zone inside its fourth region). Needs root, fio and the
# fault disk program.
#   bash bench/speed.sh [rounds, default 3] [random ms, default 3000] [size MiB, default 2048]
# Environment: CLI (the console program), DISK_DIR (default /var/tmp), BIG=1 also times one
# check with the default 10 s random phases on a sparse 32 GiB disk-backed loop device.
#
# fio does what the check does, on the check's own regions (read from its report), in one
# job per direction and transfer size: --zonemode=strided with a zone of the region's size
# every stride, --rw=write / --rw=read, --bs=1M and --bs=4M, --direct=1, psync, and on the
# writes --fdatasync after each region's worth of transfers and --scramble_buffers=0 (the
# check writes the same data in every transfer). A region's time is the sum of
# its transfers' latencies in fio's per-transfer log (--write_lat_log, --log_offset=1), for
# the writes with fio's mean fdatasync latency: fio's own start-up and the gaps between its
# transfers are not in it. The random transfers land where the check's do: inside the
# regions (the writes inside the first 8 MiB of each), region after region (--zonesize of
# one 4 KiB transfer, --zoneskip to the next region), at random inside each (--norandommap),
# at --iodepth=1 (psync) and --iodepth=32 (io_uring, with --iodepth_batch_submit=32
# --iodepth_batch_complete_min=1 as the check submits and reaps; fio's defaults in two rows
# more), for --runtime as the check's phase.
# fio's buffers are on 2 MiB pages (--iomem=shmhuge, a few pages reserved for the run) as
# the check's transfer buffers are; FIO_HUGE=0 leaves fio its own memory. The figures
# compared: the sustained (slowest region) and average sequential speeds in 4 MiB transfers,
# the average in 1 MiB transfers, and the four IOPS figures. Program and fio take turns
# device by device, the check first in odd rounds; each figure is the median of the rounds.
# DEVICES (default "ram disk fault") picks the devices; CLI_B, a second build's console
# program, runs in the same rounds (in turn with the first and with fio) for a before/after.
# The check runs with /DESTRUCTIVE; KEEP=1 runs it keeping the data (the undo journal under
# the run's own folder): its backups and put-backs lie outside the timed transfers.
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
HUGE_BEFORE=
cleanup() {
    for loop in "${LOOPS[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
    if [ -n "$FUSE_PID" ]; then
        # A loop device's detach is deferred while udev still looks at it.
        for _ in $(seq 50); do fusermount3 -u "$WORK/fault" 2>/dev/null && break; sleep 0.1; done
        kill "$FUSE_PID" 2>/dev/null || true
        wait "$FUSE_PID" || true
    fi
    rm -rf "$WORK" "$DISK_DIR"/drovask-speed-bench-*.img /dev/shm/drovask-speed-bench-ram.img
    if [ -n "$HUGE_BEFORE" ]; then echo "$HUGE_BEFORE" > /proc/sys/vm/nr_hugepages; fi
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

# fio's buffers on 2 MiB pages, as the check's transfer buffers are (FIO_HUGE=0: fio's own
# memory): a few pages reserved for the run, given back after.
HUGE=0
if [ "${FIO_HUGE:-1}" = 1 ]; then
    HUGE_BEFORE=$(cat /proc/sys/vm/nr_hugepages)
    echo $((HUGE_BEFORE + 8)) > /proc/sys/vm/nr_hugepages
    if [ "$(cat /proc/sys/vm/nr_hugepages)" -ge $((HUGE_BEFORE + 8)) ]; then
        HUGE=1
    else
        echo "No 2 MiB pages to be had: fio runs with its own memory." >&2
    fi
fi
echo "fio's buffers on 2 MiB pages: $([ $HUGE = 1 ] && echo yes || echo no)"

TARGETS=()
for name in ${DEVICES:-ram disk fault}; do
    case $name in
        ram) TARGETS+=("ram:$RAM") ;;
        disk) TARGETS+=("disk:$DISK") ;;
        fault) TARGETS+=("fault:$FAULT") ;;
    esac
done

python3 - "$CLI" "$ROUNDS" "$RANDOM_MS" "$WORK" "$HUGE" "${CLI_B:-}" "${TARGETS[@]}" <<'PY'
import json, os, statistics, subprocess, sys, time
cli, rounds, random_ms, work = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
HUGE_PAGES = sys.argv[5] == "1"
KEEP = os.environ.get("KEEP") == "1"
cli_b = sys.argv[6]
devices = [arg.split(":", 1) for arg in sys.argv[7:]]
MIB = 1048576

def check(program, device):
    report = os.path.join(work, "check.json")
    started = time.monotonic()
    mode = [] if KEEP else ["/DESTRUCTIVE"]
    subprocess.run([program, "/ALL", "/ACCESS=2", "/ACTION=7", *mode, "/SURE",
                    f"/RANDOMMS={random_ms}", f"/START={device}", f"/REPORT={report}"],
                   check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state")))
    seconds = time.monotonic() - started
    speed = json.load(open(report))["speed"]
    return speed, seconds

def fio(device, **job):
    args = ["fio", "--name=job", f"--filename={device}", "--direct=1", "--output-format=json"]
    if HUGE_PAGES:
        args += ["--iomem=shmhuge", "--hugepage-size=2m"]
    args += [f"--{key}={value}" for key, value in job.items()]
    result = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
    return result["jobs"][0]

def region_seconds(log, stride, count):
    """Per region, the sum of its transfers' latencies in fio's per-transfer log."""
    seconds = [0.0] * count
    with open(log) as lines:
        for line in lines:
            fields = [int(field) for field in line.split(",")[:5]]
            seconds[min(fields[4] // stride, count - 1)] += fields[1] / 1e9
    return seconds

def fio_figures(device, regions, region_bytes):
    figures = {}
    count = len(regions)
    stride = regions[1] - regions[0] if count > 1 else region_bytes
    span = regions[-1] + region_bytes
    # The check's regions in one job per direction and size: fio's strided zones, one of the
    # region's size every stride, each written or read once from its start.
    # The check writes the same data in every transfer; so does fio with its scrambling
    # of the buffer before each write turned off.
    regions_job = dict(size=span, io_size=region_bytes * count, zonemode="strided",
                       zonerange=region_bytes, zonesize=region_bytes,
                       zoneskip=stride - region_bytes, ioengine="psync", log_offset=1,
                       scramble_buffers=0)
    for transfer in (MIB, 4 * MIB):
        figures[transfer] = {}
        for rw in ("write", "read"):
            log = os.path.join(work, "fio")
            extra = {"fdatasync": region_bytes // transfer, "end_fsync": 1} if rw == "write" else {}
            job = fio(device, rw=rw, bs=transfer, write_lat_log=log, **regions_job, **extra)
            seconds = region_seconds(log + "_lat.1.log", stride, count)
            for name in ("lat", "clat", "slat"):
                os.remove(f"{log}_{name}.1.log")
            # The flush after each region (fdatasync every region's worth of writes): its
            # mean latency added to every region's time, as the check times its flush.
            if rw == "write" and job["sync"]["lat_ns"]["N"]:
                seconds = [s + job["sync"]["lat_ns"]["mean"] / 1e9 for s in seconds]
            speeds = [region_bytes / MIB / s for s in seconds]
            slowest = speeds.index(min(speeds))
            figures[transfer][rw] = (speeds[slowest], regions[slowest],
                                     region_bytes * count / MIB / sum(seconds))
    seconds = random_ms / 1000
    # The random transfers where the check makes them: inside the regions (the writes inside
    # the first 8 MiB of each), in turn region by region (strided zones of one transfer), at
    # random inside each.
    # At depth 32 the check gives the queue every free slot in one call and takes every
    # completion there is once at least one is there; fio does the same with the batch
    # options (its defaults, one transfer per call, are measured too, as "fio one by one").
    write_zone = min(region_bytes, 8 * MIB)
    batched = dict(iodepth_batch_submit=32, iodepth_batch_complete_min=1,
                   iodepth_batch_complete_max=32)
    for key, depth, engine, batch in (("1", 1, "psync", {}), ("32", 32, "io_uring", batched),
                                      ("32 one by one", 32, "io_uring", {})):
        for rw, zone in (("randread", region_bytes), ("randwrite", write_zone)):
            job = fio(device, rw=rw, bs=4096, size=span, iodepth=depth, ioengine=engine,
                      runtime=seconds, time_based=1, norandommap=1, zonemode="strided",
                      zonerange=zone, zonesize=4096, zoneskip=stride - zone, **batch)
            figures[f"{rw[4]}{key}"] = job["read" if rw == "randread" else "write"]["iops"]
    return figures

builds = [("check", cli)] + ([("B", cli_b)] if cli_b else [])
rows = {}
for name, device in devices:
    rows[name] = {"fio": [], **{build: [] for build, _ in builds},
                  **{build + " s": [] for build, _ in builds}}
for round_number in range(1, rounds + 1):
    for name, device in devices:
        order = [build for build, _ in builds] + ["fio"]
        if round_number % 2 == 0:
            order.reverse()
        for tool in order:
            if tool == "fio":
                if "regions" not in rows[name]:
                    speed, _ = check(cli, device)  # the regions come from the check's report
                    rows[name]["regions"] = speed["regions"]
                    rows[name]["regionBytes"] = speed["regionBytes"]
                rows[name]["fio"].append(fio_figures(device, rows[name]["regions"],
                                                      rows[name]["regionBytes"]))
            else:
                speed, seconds = check(dict(builds)[tool], device)
                rows[name][tool].append(speed)
                rows[name][tool + " s"].append(seconds)
                rows[name]["regions"] = speed["regions"]
                rows[name]["regionBytes"] = speed["regionBytes"]

def median(values):
    return statistics.median(values)

def check_figures(c):
    small, large = c["byTransferSize"]
    return [large["write"]["sustained"], large["write"]["average"], large["read"]["sustained"],
            large["read"]["average"], small["write"]["average"], small["read"]["average"],
            c["randomReadIops"]["1"], c["randomWriteIops"]["1"], c["randomReadIops"]["32"],
            c["randomWriteIops"]["32"], c["sequentialWriteMBps"]["slowestRegionAt"] // MIB,
            c["randomReadIops"]["32"], c["randomWriteIops"]["32"]]

def fio_row(f):
    return [f[4 * MIB]["write"][0], f[4 * MIB]["write"][2], f[4 * MIB]["read"][0],
            f[4 * MIB]["read"][2], f[MIB]["write"][2], f[MIB]["read"][2], f["r1"], f["w1"],
            f["r32"], f["w32"], f[4 * MIB]["write"][1] // MIB, f["r32 one by one"],
            f["w32 one by one"]]

LABELS = ["sequential write 4 MiB, sustained (MB/s)", "sequential write 4 MiB, average (MB/s)",
          "sequential read 4 MiB, sustained (MB/s)", "sequential read 4 MiB, average (MB/s)",
          "sequential write 1 MiB, average (MB/s)", "sequential read 1 MiB, average (MB/s)",
          "random read 4 KiB, depth 1 (IOPS)", "random write 4 KiB, depth 1 (IOPS)",
          "random read 4 KiB, depth 32 (IOPS)", "random write 4 KiB, depth 32 (IOPS)",
          "slowest region, writing (MiB)", "random read 4 KiB, depth 32, fio one by one (IOPS)",
          "random write 4 KiB, depth 32, fio one by one (IOPS)"]

print(f"Rounds: {rounds}, random phases {random_ms} ms, medians of the rounds; "
      f"fio's buffers on 2 MiB pages: {'yes' if HUGE_PAGES else 'no'}; the check "
      f"{'keeps the data (undo journal)' if KEEP else 'with /DESTRUCTIVE'}.\n")
# Two ratios per build: of the medians, and the median of each round's own ratio (the check
# against the fio run next to it, which a load that comes and goes between rounds moves less).
head = "| Device | Figure | " + " | ".join(
    f"{'Speed check' if build == 'check' else 'Check B'} | {build} / fio | per round"
    for build, _ in builds)
print(head.replace("check / fio", "Check / fio") + " | fio |")
print("|---" * (3 + 3 * len(builds)) + "|")
for name, row in rows.items():
    fio_rounds = [fio_row(f) for f in row["fio"]]
    theirs = [median(column) for column in zip(*fio_rounds)]
    rounds_of = {build: [check_figures(c) for c in row[build]] for build, _ in builds}
    mine = {build: [median(column) for column in zip(*rounds_of[build])] for build, _ in builds}
    for i, label in enumerate(LABELS):
        cells = []
        for build, _ in builds:
            if LABELS[i].startswith("slowest"):
                cells.append(f"{mine[build][i]:.1f} | | ")
                continue
            paired = median([c[i] / f[i] for c, f in zip(rounds_of[build], fio_rounds)])
            cells.append(f"{mine[build][i]:.1f} | {mine[build][i] / theirs[i]:.2f} | {paired:.2f}")
        print(f"| {name} | {label} | " + " | ".join(cells) + f" | {theirs[i]:.1f} |")
    cells = " | ".join(f"{median(row[build + ' s']):.1f} | | " for build, _ in builds)
    print(f"| {name} | whole check (s) | {cells} | |")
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
