#!/usr/bin/env bash
# Takes the README's screenshots: the window under Xvfb, on a scratch disk image (or a
# fake disk) that is removed again. With a language name the window shows that language
# of drovask.lng (a copy of the program with the file beside it).
# Usage: window-screenshot.sh [OUT.png] [LANGUAGE]
# Environment:
#   SHOT=run     a write and read test in progress (the default)
#   SHOT=start   the window as it opens, nothing chosen for the user
#   SHOT=fake    the verdict after the capacity check of a fake disk (root: a FUSE
#                fault disk from tools/faultdisk on a loop device)
#   SIZE=WxH     the window opens at this size, as if the user had left it so
#   DROVASK_PALETTE=dark, QT_SCALE_FACTOR=2 and the like are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-docs/drovask-window.png}
LANGUAGE=${2:-}
SHOT=${SHOT:-run}
WORK=$(mktemp -d /tmp/drovask-screenshot-XXXXXX)
LOOP=
FAULT_PID=
cleanup() {
    if [ -n "$LOOP" ]; then losetup -d "$LOOP" || true; fi
    if [ -n "$FAULT_PID" ]; then
        fusermount -u "$WORK/fault" 2>/dev/null || umount "$WORK/fault" 2>/dev/null || true
        kill "$FAULT_PID" 2>/dev/null || true
        wait "$FAULT_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
# The window at its designed size, whatever size the user's own settings keep.
export XDG_CONFIG_HOME=$WORK/config
if [ -n "${SIZE:-}" ]; then
    mkdir -p "$XDG_CONFIG_HOME/Drovask"
    printf '[window]\nsize=@Size(%s %s)\n' "${SIZE%x*}" "${SIZE#*x}" \
        >"$XDG_CONFIG_HOME/Drovask/drovask.conf"
fi
PROGRAM=build/app/drovask
SWITCHES=()
if [ -n "$LANGUAGE" ]; then
    cp build/app/drovask drovask.lng "$WORK/"
    PROGRAM=$WORK/drovask
    SWITCHES=("/LANG=$LANGUAGE")
fi
IMAGE=$WORK/disk.img
case "$SHOT" in
    run)
        truncate -s 8G "$IMAGE"
        SWITCHES+=(/ACCESS=2 /ACTION=1 /TESTLEN=1 /SURE "/START=$IMAGE")
        WAIT=2 ESCAPE=0 ;;
    start)
        SWITCHES+=(/ACCESS=2)
        WAIT=2 ESCAPE=0 ;;
    fake)
        # A "256 GB" disk that keeps its first 8 GB only.
        mkdir "$WORK/fault"
        build/tools/faultdisk/drovask-faultdisk --size 256G --backing "$WORK/backing" \
            --capacity 8G --past-capacity lose "$WORK/fault" & FAULT_PID=$!
        for _ in $(seq 100); do [ -e "$WORK/fault/disk" ] && break; sleep 0.1; done
        LOOP=$(losetup -f --show "$WORK/fault/disk")
        SWITCHES+=(/ALL /ACCESS=2 /ACTION=6 /SURE "/START=$LOOP")
        # The offer of a partition over the usable size is declined with Escape.
        WAIT=6 ESCAPE=1 ;;
    *) echo "unknown SHOT=$SHOT" >&2; exit 64 ;;
esac
xvfb-run -a -s "-screen 0 1280x960x24" bash -c '
    program=$1 out=$2 wait=$3 escape=$4
    shift 4
    "$program" "$@" & pid=$!
    sleep "$wait"
    if [ "$escape" = 1 ]; then
        xdotool key Escape || true
        sleep 2
    fi
    import -window root "$out.full.png"
    kill $pid; wait $pid || true
' _ "$PROGRAM" "$OUT" "$WAIT" "$ESCAPE" "${SWITCHES[@]}"
# The window sits in the top left corner of an otherwise black screen.
convert "$OUT.full.png" -trim +repage "$OUT"
rm -f "$OUT.full.png"
echo "$OUT"
