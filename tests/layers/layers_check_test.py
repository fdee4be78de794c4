#!/usr/bin/env python3
"""The layers check on a small tree: it names every include that points up or sideways
and every file in a folder that has no layer, and none of the includes that may be."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/check_layers.py"

FILES = {
    # Refused: listed with the line of the include.
    "text/translate.cpp": '#include "text/translate.h"\n#include "engine/crc32.h"\n',
    "discovery/lists.cpp": '#include "text/translate.h"\n\n#include "engine/target_access.h"\n',
    "mui/dict.cpp": '#include "images/image_kind.h"\n',
    "options/rules.cpp": '#include "run/action_table.h"\n#include "run/run_test.h"\n',
    "partition/mbr.cpp": '#include "run/partition_editor.h"\n',
    "engine/steps.h": '#pragma once\n#  include "app/main_form.h"\n',
    "run/listing.cpp": '#include "partition_dialogs/part_form.h"\n',
    "newlayer/thing.cpp": '#include "text/translate.h"\n',
    # The run session's row names its own files: the rest of run/ stays below the report.
    "run/run_test.cpp": '#include "run/run_session.h"\n#include "report/run_report.h"\n',
    "report/report_session.cpp": '#include "run/run_test.h"\n#include "run/run_session.h"\n',
    # Allowed.
    "discovery/records.h": '#include "run/access_type.h"\n#include "platform/disks.h"\n',
    "engine/chunk.cpp": '#include "engine/chunk.h"\n#include "text/safe_format.h"\n#include <vector>\n',
    "engine/comment.cpp": '// #include "app/main_form.h" would be refused\n',
    "engine/generated.cpp": '#include "message_keys.inc"\n',
    "partition_dialogs/part_form.cpp": '#include "run/low_level_init.h"\n#include "partition/mbr.h"\n',
    "app/main_form.cpp": '#include "partition_dialogs/part_form.h"\n#include "report/run_report.h"\n',
    "run/run_session.cpp": '#include "run/run_session.h"\n#include "report/run_report.h"\n'
                           '#include "run/run_test.h"\n',
    "cli/cli_app.cpp": '#include "run/run_session.h"\n#include "run/run_test.h"\n',
    "tests/engine/rig_test.cpp": '#include "app/main_form.h"\n',
    "tools/faultdisk/main.cpp": '#include "run/run_test.h"\n',
    "build/engine/generated.cpp": '#include "app/main_form.h"\n',
    "build/CMakeCache.txt": "",
}

REFUSED = {
    "text/translate.cpp:2:": '"engine/crc32.h"',
    "discovery/lists.cpp:3:": '"engine/target_access.h"',
    "mui/dict.cpp:1:": '"images/image_kind.h"',
    "options/rules.cpp:2:": '"run/run_test.h"',
    "partition/mbr.cpp:1:": '"run/partition_editor.h"',
    "engine/steps.h:2:": '"app/main_form.h"',
    "run/listing.cpp:1:": '"partition_dialogs/part_form.h"',
    "newlayer/thing.cpp:": "no place in the layers",
    "run/run_test.cpp:1:": '"run/run_session.h"',
    "run/run_test.cpp:2:": '"report/run_report.h"',
    "report/report_session.cpp:2:": '"run/run_session.h"',
}


class LayersCheckTest(unittest.TestCase):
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

    def test_leaves_the_allowed_includes_alone(self):
        refused = {place.split(":")[0] for place in REFUSED}
        for path in FILES:
            if path not in refused:
                self.assertFalse(any(line.startswith(path) for line in self.lines),
                                 "%s listed in:\n%s" % (path, self.result.stdout))
        # The files with a refused include are listed for that include alone.
        self.assertEqual(len(self.lines), len(REFUSED), self.result.stdout)


if __name__ == "__main__":
    unittest.main()
