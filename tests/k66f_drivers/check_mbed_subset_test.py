#!/usr/bin/env python3
"""The firmware API check (target/tools/check_mbed_subset.py) on crafted firmware folders.
Usage: check_mbed_subset_test.py <check_mbed_subset.py> <firmware folder>"""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else None
FIRMWARE = sys.argv.pop(1) if len(sys.argv) > 1 else None


class CheckMbedSubset(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory() as folder:
            for name, text in files.items():
                with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
                    file.write(text)
            return subprocess.run([sys.executable, TOOL, folder], capture_output=True, text=True)

    def test_the_firmware_passes(self):
        result = subprocess.run([sys.executable, TOOL, FIRMWARE], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_platform_only_names_are_named_with_file_and_line(self):
        result = self.run_on({"main.cpp": '#include "mbed.h"\nint main() {\n'
                                          "    return hal::now_us() > kPortPinCount;\n}\n"})
        self.assertEqual(result.returncode, 1)
        self.assertIn("main.cpp:3: 'hal::' is a function of our platform backend", result.stderr)
        self.assertIn("main.cpp:3: 'kPortPinCount' is our pin count", result.stderr)

    def test_comments_may_name_anything(self):
        result = self.run_on({"a.h": "// hal::now_us() is what wait_us uses\n"
                                     "/* kDefaultBaud\n   vboard */\nint x;\n"})
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_missing_folder_is_named(self):
        result = subprocess.run([sys.executable, TOOL, "/nonexistent/firmware"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("/nonexistent/firmware is not a folder", result.stderr)


if __name__ == "__main__":
    unittest.main()
