#!/usr/bin/env python3
"""The key list on small sources: it lists the Translate calls and a table's keyed
texts in the order of the source, skips declarations and the call that looks up a
keyed text, and names every place where a key or a default is not a literal."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/text_keys.py"

TABLE = """#pragma once
struct TKeyedText {
    const char* key;
    const char* text;
};
std::string Translate(const TKeyedText& text);
constexpr TRow kRows[] = {
    {.key = "rbFirst", .logName = TKeyedText{"tstFirst", "First row"}},
    {.key = "rbSecond",
     .logName = TKeyedText{"tstSecond",
                           "Second "
                           "row"}},
};
"""

CALLS = """std::string Name(const TRow& row) {
    return Translate("tstBefore", "Before") + Translate(row.logName);
}
std::string Other() { return Translate(Pick(a, b)); }
"""

WRONG = """constexpr TRow kRows[] = {
    {.logName = TKeyedText{kKey, "Text"}},
};
std::string Name(const std::string& key) { return Translate(key, "Text"); }
"""


def run(files):
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for name, text in files.items():
            path = os.path.join(folder, name)
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            paths.append(path)
        output = os.path.join(folder, "keys.inc")
        result = subprocess.run([sys.executable, SCRIPT, output] + paths, capture_output=True,
                                text=True)
        listed = ""
        if os.path.exists(output):
            with open(output, encoding="utf-8") as file:
                listed = file.read()
        return result, listed


class TextKeysTest(unittest.TestCase):
    def test_lists_calls_and_keyed_texts_in_source_order(self):
        result, listed = run({"a_table.h": TABLE, "b_calls.cpp": CALLS})
        self.assertEqual(result.returncode, 0, result.stderr)
        entries = [line.split("  //")[0] for line in listed.splitlines()[1:]]
        self.assertEqual(entries, [
            '{"tstFirst", "First row"},',
            '{"tstSecond", "Second " "row"},',
            '{"tstBefore", "Before"},',
        ])
        self.assertIn("a_table.h:8", listed)

    def test_names_each_key_that_is_no_literal(self):
        result, _ = run({"wrong.cpp": WRONG})
        self.assertEqual(result.returncode, 1)
        errors = result.stderr.splitlines()
        self.assertEqual(len(errors), 2, result.stderr)
        self.assertTrue(errors[0].endswith("wrong.cpp:2: TKeyedText needs a literal key and a "
                                           "literal default"), errors[0])
        self.assertTrue(errors[1].endswith("wrong.cpp:4: Translate needs a literal key and a "
                                           "literal default"), errors[1])


if __name__ == "__main__":
    unittest.main()
