#!/usr/bin/env python3
"""Checks that the firmware's sources use only what the car's OS API (Mbed OS 5) also offers.

Our platform headers (platform/include/) are a subset of that API, implemented over our own
hardware functions; they also declare a few names of ours: the backend's hal:: functions, the
pin count, the serial port's default-rate constant, the virtual board. Firmware that used one of
those would build here and fail against the real OS, so the build fails instead, naming the file,
line and name. Exit status 1 on a use, 2 on unreadable input.

Usage: check_mbed_subset.py FIRMWARE_DIR [--stamp FILE]
"""

import argparse
import os
import re
import sys

# Names of ours that the real API does not have, with what to use instead.
PLATFORM_ONLY = {
    r"\bhal::": "a function of our platform backend (use the mbed classes)",
    r"\bkPortPinCount\b": "our pin count",
    r"\bkDefaultBaud\b": "our serial default-rate constant (pass the baud rate)",
    r"\bvboard\b": "the virtual board (tests and simulator only)",
    r"\bmbed::detail::": "an implementation detail of our headers",
    r"\bROVIK_FIRMWARE_ENTRY\b": "the virtual board's entry point",
}
COMMENT = re.compile(r"//.*?$|/\*.*?\*/", re.DOTALL | re.MULTILINE)


def uses(path):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    # Comments may name anything; blank them but keep the line numbers.
    code = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    for number, line in enumerate(code.splitlines(), 1):
        for pattern, what in PLATFORM_ONLY.items():
            match = re.search(pattern, line)
            if match:
                yield number, match.group(0), what


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("firmware", help="the firmware's folder")
    parser.add_argument("--stamp", help="file to touch when the check passes")
    args = parser.parse_args()
    if not os.path.isdir(args.firmware):
        print(f"check_mbed_subset: {args.firmware} is not a folder", file=sys.stderr)
        return 2
    found = 0
    for folder, _, files in sorted(os.walk(args.firmware)):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp")):
                continue
            path = os.path.join(folder, name)
            try:
                for number, text, what in uses(path):
                    print(f"{path}:{number}: '{text}' is {what}, which the car's OS does not offer",
                          file=sys.stderr)
                    found += 1
            except (OSError, UnicodeDecodeError) as error:
                print(f"check_mbed_subset: cannot read {path}: {error}", file=sys.stderr)
                return 2
    if found:
        return 1
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as file:
            file.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
