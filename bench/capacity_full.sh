#!/usr/bin/env bash
# The capacity check's full test against its peers, side by side in one run:
# - on a loop device over a file in /dev/shm, against dd writing and reading the same
#   device with direct transfers (dd only moves bytes: it neither makes tags nor checks);
# - on the temporary file of a mounted ext4 volume, against f3write and f3read (Debian
#   package f3) filling and checking the same volume.
# Both take turns round by round; the best round of each is kept. Needs root.
#   bash bench/capacity_full.sh [size in MiB, default 2048] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MIB=${1:-2048}
ROUNDS=${2:-3}
CLI=${CLI:-build/cli/drovask-cli}
[ -x "$CLI" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for the loop device" >&2; exit 1; }
command -v f3write >/dev/null || { echo "needs f3write and f3read: apt-get install f3" >&2; exit 1; }

backing=$(mktemp /dev/shm/drovask-capfull-XXXXXX)
mnt=$(mktemp -d /tmp/drovask-capfull-XXXXXX)
truncate -s "${SIZE_MIB}M" "$backing"
loop=$(losetup --show -f "$backing")
cleanup() {
    umount "$mnt" 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
    rm -f "$backing"
    rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT

seconds() {  # wall time of a command that must succeed (exit 1 = errors found counts as failure)
    local start end
    start=$(date +%s.%N)
    if ! "$@" >/tmp/drovask-capfull-last.log 2>&1; then
        echo "failed: $*" >&2
        tail -n 5 /tmp/drovask-capfull-last.log >&2
        exit 1
    fi
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
best() { sort -g | head -n 1; }

dev_ours=(); dev_dd=()
for _ in $(seq "$ROUNDS"); do
    dev_ours+=("$(seconds "$CLI" /ALL /ACCESS=2 /ACTION=6 /PATTERN=1 /SURE "/START=$loop")")
    dev_dd+=("$(seconds sh -c "dd if=/dev/zero of=$loop bs=1M count=$SIZE_MIB oflag=direct status=none && dd if=$loop of=/dev/null bs=1M iflag=direct status=none")")
done

mkfs.ext4 -q -F "$loop"
mount "$loop" "$mnt"
file_ours=(); file_f3=()
for _ in $(seq "$ROUNDS"); do
    file_ours+=("$(seconds "$CLI" /ALL /ACCESS=0 /ACTION=6 /PATTERN=1 "/START=$mnt")")
    rm -f "$mnt"/*.h2w
    file_f3+=("$(seconds sh -c "f3write $mnt && f3read $mnt")")
    rm -f "$mnt"/*.h2w
done

o=$(printf '%s\n' "${dev_ours[@]}" | best); d=$(printf '%s\n' "${dev_dd[@]}" | best)
fo=$(printf '%s\n' "${file_ours[@]}" | best); ff=$(printf '%s\n' "${file_f3[@]}" | best)
printf '| job (%s MiB, best of %s) | drovask | peer | ratio (peer / drovask) |\n' "$SIZE_MIB" "$ROUNDS"
printf '|---|---|---|---|\n'
printf '| full test of a device, write + verify | %.2f s | dd oflag=direct + dd iflag=direct %.2f s | %.2f |\n' "$o" "$d" "$(echo "$d / $o" | bc -l)"
printf '| full test of a volume, temporary file | %.2f s | f3write + f3read %.2f s | %.2f |\n' "$fo" "$ff" "$(echo "$ff / $fo" | bc -l)"
