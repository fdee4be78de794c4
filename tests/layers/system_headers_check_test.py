#!/usr/bin/env python3
"""The boundary check on a small tree: it names every file outside platform/ that
includes a system header or a platform folder's own header, and none of the files
that may."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/check_system_headers.py"

FILES = {
    # Refused: listed with the line of the include.
    "engine/descriptor.cpp": '#include "engine/descriptor.h"\n\n#include <unistd.h>\n',
    "images/examine.h": "#pragma once\n#  include <sys/stat.h>\n",
    "discovery/bus.cpp": "#include <systemd/sd-bus.h>\n",
    "run/probe.cpp": "#include <blkid/blkid.h>\n",
    "cli/keys.cpp": "#include <linux/input.h>\n",
    "app/reach.cpp": '#include "platform/linux/unique_fd.h"\n',
    "options/new_layer.cpp": "#include <fcntl.h>\n",
    # Allowed.
    "engine/portable.cpp": '#include <cerrno>\n#include <filesystem>\n#include "platform/file.h"\n',
    "engine/comment.cpp": "// #include <unistd.h> would be refused\n",
    "platform/linux/file_linux.cpp": "#include <fcntl.h>\n#include <unistd.h>\n",
    "tests/engine/rig_test.cpp": "#include <sys/mount.h>\n",
    "tools/faultdisk/main.cpp": "#include <linux/fs.h>\n",
    "bench/driver.cpp": "#include <sys/resource.h>\n",
    "build/engine/generated.cpp": "#include <unistd.h>\n",
    "build/CMakeCache.txt": "",
}

REFUSED = {
    "engine/descriptor.cpp:3:": "<unistd.h>",
    "images/examine.h:2:": "<sys/stat.h>",
    "discovery/bus.cpp:1:": "<systemd/sd-bus.h>",
    "run/probe.cpp:1:": "<blkid/blkid.h>",
    "cli/keys.cpp:1:": "<linux/input.h>",
    "app/reach.cpp:1:": '"platform/linux/unique_fd.h"',
    "options/new_layer.cpp:1:": "<fcntl.h>",
}


class SystemHeadersCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        for path, text in FILES.items():
            full = os.path.join(cls.folder.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as file:
                file.write(text)
        cls.result = subprocess.run([sys.executable, CHECK, cls.folder.name],
                                    capture_output=True, text=True)
        cls.lines = cls.result.stdout.splitlines()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_fails(self):
        self.assertEqual(self.result.returncode, 1, self.result.stdout + self.result.stderr)

    def test_names_each_offending_file_line_and_header(self):
        for place, header in REFUSED.items():
            found = [line for line in self.lines if line.startswith(place)]
            self.assertEqual(len(found), 1, "%s missing in:\n%s" % (place, self.result.stdout))
            self.assertIn(header, found[0])

    def test_leaves_the_allowed_files_alone(self):
        refused = {place.split(":")[0] for place in REFUSED}
        for path in FILES:
            if path not in refused:
                self.assertFalse(any(line.startswith(path) for line in self.lines),
                                 "%s listed in:\n%s" % (path, self.result.stdout))


if __name__ == "__main__":
    unittest.main()
