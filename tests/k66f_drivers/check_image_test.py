#!/usr/bin/env python3
"""The flash image check (target/tools/check_image.py) on crafted images: it passes a good image
and refuses, names and deletes a bad one. Usage: check_image_test.py <check_image.py>"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else None


def image(fsec=0xFE, stack=0x20001400, reset=0x411, size=0x800):
    data = bytearray(b"\xff" * size)
    struct.pack_into("<II", data, 0, stack, reset)
    if size > 0x40C:
        data[0x40C] = fsec
    return bytes(data)


class CheckImage(unittest.TestCase):
    def run_tool(self, data):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "rovik_k66f.bin")
            hex_path = os.path.join(folder, "rovik_k66f.hex")
            with open(path, "wb") as file:
                file.write(data)
            with open(hex_path, "w") as file:
                file.write(":00000001FF\n")
            result = subprocess.run([sys.executable, TOOL, "--bin", path, "--delete-on-failure",
                                     hex_path], capture_output=True, text=True)
            left = sorted(os.listdir(folder))
        return result, left

    def test_good_image_passes_and_stays(self):
        result, left = self.run_tool(image())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(left, ["rovik_k66f.bin", "rovik_k66f.hex"])

    def test_bad_images_are_named_and_deleted(self):
        cases = [
            (image(fsec=0xFF), "FSEC at 0x40C is 0xFF (secured, mass erase enabled)"),
            (image(fsec=0x64), "FSEC at 0x40C is 0x64 (secured, mass erase disabled)"),
            (image(fsec=0xEE), "FSEC at 0x40C is 0xEE (unsecured, mass erase disabled)"),
            (image(stack=0x10000000), "initial stack pointer 0x10000000 is outside SRAM"),
            (image(reset=0x410), "reset vector 0x00000410 is not a Thumb address"),
            (image(reset=0x20001), "reset vector 0x00020001 is not a Thumb address"),
            (image(size=0x200), "too short to hold the flash configuration field"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                result, left = self.run_tool(data)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(left, [])

    def test_missing_image_is_named(self):
        result = subprocess.run([sys.executable, TOOL, "--bin", "/nonexistent/rovik_k66f.bin"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read /nonexistent/rovik_k66f.bin", result.stderr)


if __name__ == "__main__":
    unittest.main()
