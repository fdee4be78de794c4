#!/usr/bin/env python3
"""Boots a disk image in qemu (no display) and prints the text screen once it shows
every text given, or after the time limit; exit status 0 when all were seen."""
import os
import socket
import subprocess
import sys
import tempfile
import time

image, texts = sys.argv[1], sys.argv[2:]
work = tempfile.mkdtemp()
monitor = os.path.join(work, "monitor")
dump = os.path.join(work, "screen")
qemu = subprocess.Popen(
    ["qemu-system-i386", "-display", "none", "-no-reboot", "-m", "32", "-nodefaults",
     "-vga", "std", "-drive", "file=%s,format=raw,if=ide" % image,
     "-monitor", "unix:%s,server,nowait" % monitor],
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
screen = ""
try:
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and qemu.poll() is None:
        time.sleep(0.3)
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(monitor)
                s.sendall(b"pmemsave 0xb8000 4000 \"%s\"\n" % dump.encode())
                time.sleep(0.2)
        except OSError:
            continue
        try:
            cells = open(dump, "rb").read()
        except OSError:
            continue
        rows = [cells[r * 160:(r + 1) * 160:2].decode("latin-1").rstrip() for r in range(25)]
        screen = "\n".join(rows)
        if all(text in screen for text in texts):
            break
finally:
    qemu.kill()
    qemu.wait()
print(screen)
sys.exit(0 if all(text in screen for text in texts) else 1)
