#!/usr/bin/env bash
# Installs the Debian package with apt into this system, runs the installed programs (the
# help text, the man page, and one pass of the write and read test on a loop device), and
# removes the package again. Needs root; prints a skip line otherwise. Arguments go to
# the package's cmake (scripts/package.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
    echo "package install test skipped: installing a package needs root"
    exit 0
fi
if dpkg-query -W -f='${Status}' drovask 2>/dev/null | grep -q 'install ok installed'; then
    echo "package install test skipped: a drovask package is installed already; not touching it"
    exit 0
fi

DEB=$(bash scripts/package.sh "$@" 2>/dev/null | tail -n 1)
WORK=$(mktemp -d)
LOOP=
cleanup() {
    [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null || true
    rm -rf "$WORK"
    apt-get remove -y -q drovask >/dev/null 2>&1 || true
}
trap cleanup EXIT

passed=0
failed=0
check() {
    local what=$1
    shift
    if "$@" >"$WORK/out" 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
        sed 's/^/    /' "$WORK/out"
    fi
}

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$(realpath "$DEB")" >/dev/null 2>&1
check "the console is installed in /usr/bin" test -x /usr/bin/drovask-cli
check "the window is installed in /usr/bin" test -x /usr/bin/drovask
check "the installed console prints its help" sh -c '/usr/bin/drovask-cli --help | grep -q "/ACCESS=n"'
check "the man page is installed" sh -c 'man -w drovask-cli | grep -q "/usr/share/man/man1/drovask-cli.1.gz"'
check "the desktop file is installed" test -f /usr/share/applications/org.drovask.Drovask.desktop

truncate -s 16M "$WORK/disk.img"
LOOP=$(losetup --find --show "$WORK/disk.img")
check "one pass of the write and read test on $LOOP from the installed console" \
    /usr/bin/drovask-cli /ACCESS=2 /ACTION=1 /TESTLEN=0 /SURE /ALL "/START=$LOOP"
# The last pattern of the small set is 55h: the whole loop device holds it afterwards, but
# for the first 8 bytes of every 64 KiB, which hold their offset (little-endian).
check "the device holds the last pattern and the address stamps afterwards" \
    python3 -c "
import struct, sys
data = open(sys.argv[1], 'rb').read(16777216)
expected = bytearray(b'\\x55' * 16777216)
for offset in range(0, 16777216, 65536):
    expected[offset:offset + 8] = struct.pack('<Q', offset)
sys.exit(0 if data == bytes(expected) else 1)
" "$LOOP"
losetup -d "$LOOP"
LOOP=

apt-get remove -y -q drovask >/dev/null 2>&1
check "the package removes cleanly" sh -c '! test -e /usr/bin/drovask-cli'

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
