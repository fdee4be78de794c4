#!/usr/bin/env python3
"""Keeps the system's interfaces behind platform/.

Every source file of the program outside platform/ must reach the operating system
through a platform/ header: it includes no POSIX, Linux, systemd or libblkid header
and no header of one platform's own folder (platform/linux/...). The test rigs
(tools/), the tests (tests/) and the benchmark drivers (bench/) set up and inspect
the real system and may use it directly.

Usage: check_system_headers.py SOURCE_ROOT
Lists every offending include as FILE:LINE and exits 1 when there is one.
"""
import os
import re
import sys

# Folders whose files may include system headers.
ALLOWED_FOLDERS = {"platform", "tools", "tests", "bench"}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc")

SYSTEM_HEADERS = re.compile(
    r"""^(
        unistd\.h | fcntl\.h | dirent\.h | poll\.h | termios\.h | sched\.h | pthread\.h
      | signal\.h | csignal | dlfcn\.h | pwd\.h | grp\.h | mntent\.h | spawn\.h
      | iconv\.h | langinfo\.h | libudev\.h
      | sys/.* | systemd/.* | blkid/.* | linux/.* | asm/.*
    )$""",
    re.VERBOSE,
)
PLATFORM_INTERNAL = re.compile(r"^platform/[^/]+/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# Files allowed an include that the rule refuses, each with the reason. An entry whose
# file is there but no longer includes anything refused is itself reported, so that the
# list stays short; one whose file went (moved or deleted) is passed over.
EXCEPTIONS = {}


def offending_includes(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            bracket, header = match.groups()
            if bracket == "<" and SYSTEM_HEADERS.match(header):
                yield number, "<%s>" % header
            elif bracket == '"' and PLATFORM_INTERNAL.match(header):
                yield number, '"%s"' % header


def is_build_folder(folder):
    return os.path.exists(os.path.join(folder, "CMakeCache.txt"))


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == ".":
            subfolders[:] = [name for name in subfolders
                             if name not in ALLOWED_FOLDERS and not name.startswith(".")]
        subfolders[:] = [name for name in subfolders
                         if not is_build_folder(os.path.join(folder, name))]
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(relative, name))


def main(argv):
    if len(argv) != 2:
        print("usage: check_system_headers.py SOURCE_ROOT", file=sys.stderr)
        return 2
    root = argv[1]
    failures = []
    excepted = set()
    present = set()
    for path in sorted(source_files(root)):
        present.add(path)
        for number, header in offending_includes(os.path.join(root, path)):
            if path in EXCEPTIONS:
                excepted.add(path)
                continue
            failures.append("%s:%d: includes %s; reach the system through a platform/ header"
                            % (path, number, header))
    for path in sorted((set(EXCEPTIONS) & present) - excepted):
        failures.append("%s: listed as an exception but includes nothing refused; "
                        "remove it from EXCEPTIONS" % path)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
