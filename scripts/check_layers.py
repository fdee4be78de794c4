#!/usr/bin/env python3
"""Keeps the program's folders in their layers.

Each folder of the program may include the headers of the folders below it and no
others: the text helpers see only the platform, the device lists, the options and the
language files see the text helpers but not the engine, and nothing below the window
includes the window. A folder's own headers are always allowed. A folder that the table
does not place is itself reported, so that a new folder is given its place.

The tests (tests/), the test rigs (tools/) and the benchmark drivers (bench/) may use
any layer and are not checked.

Usage: check_layers.py SOURCE_ROOT
Lists every include that points up or sideways as FILE:LINE and exits 1 when there is one.
"""
import os
import re
import sys

# Folder -> the folders (or single headers) its files may include besides their own.
# The longest folder that holds a file is the one whose row applies; a row may also name
# one file of a folder by its path without the extension (its header and its source).
LAYERS = {
    "platform": set(),
    "drivemap": set(),
    "text": {"platform"},
    "engine": {"text", "platform", "drivemap"},
    "images": {"engine", "text", "platform", "drivemap"},
    "partition": {"text", "platform"},
    # Of the run, the device lists read the access types alone.
    "discovery": {"text", "platform", "run/access_type.h"},
    # Of the run, the options read the options of one run and the table of actions.
    "options": {"discovery", "text", "platform", "run/access_type.h", "run/run_options.h",
                "run/action_table.h"},
    "mui": {"text", "platform"},
    # The Qt helpers the window and the dialogs share.
    "widgets": set(),
    "run": {"engine", "images", "partition", "drivemap", "text", "platform"},
    # The one file of the run that sits above the report: the run session starts and
    # writes the run's report.
    "run/run_session": {"report", "run", "discovery", "engine", "images", "partition",
                        "drivemap", "text", "platform"},
    "report": {"run", "discovery", "engine", "images", "partition", "drivemap", "text",
               "platform"},
    "partition_dialogs": {"widgets", "partition", "run", "images", "engine", "drivemap",
                          "text", "platform"},
    "cli": {"run/run_session", "report", "run", "options", "discovery", "mui", "engine", "images", "partition",
            "drivemap", "text", "platform"},
    "app": {"widgets", "partition_dialogs", "run/run_session", "report", "run", "options", "discovery", "mui", "engine",
            "images", "partition", "drivemap", "text", "platform"},
}

UNCHECKED_FOLDERS = {"tests", "tools", "bench", "data", "docs", "man", "scripts", "cmake"}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    """The row of LAYERS that holds path (a header or a source file), or None."""
    best = None
    for folder in LAYERS:
        holds = path.startswith(folder + "/") or os.path.splitext(path)[0] == folder
        if holds and (best is None or len(folder) > len(best)):
            best = folder
    return best


def allowed(layer, header):
    if layer_of(header) == layer:
        return True
    for entry in LAYERS[layer]:
        if entry.endswith(".h"):
            if header == entry:
                return True
        elif layer_of(header) == entry:
            return True
    return False


def is_build_folder(folder):
    return os.path.exists(os.path.join(folder, "CMakeCache.txt"))


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        subfolders[:] = [name for name in subfolders
                         if not is_build_folder(os.path.join(folder, name))]
        if relative == ".":
            subfolders[:] = [name for name in subfolders
                             if name not in UNCHECKED_FOLDERS and not name.startswith(".")]
            continue  # the top level holds no sources
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(relative, name))


def failures_in(root):
    for path in sorted(source_files(root)):
        layer = layer_of(path)
        if layer is None:
            yield "%s: its folder has no place in the layers; add it to LAYERS" % path
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1)
                if "/" not in header:
                    continue  # a generated file beside the source
                if not allowed(layer, header):
                    yield ("%s:%d: includes \"%s\", which %s/ may not use"
                           % (path, number, header, layer))


def main(argv):
    if len(argv) != 2:
        print("usage: check_layers.py SOURCE_ROOT", file=sys.stderr)
        return 2
    failures = list(failures_in(argv[1]))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
