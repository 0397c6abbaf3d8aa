#!/usr/bin/env python3
"""Checks a K66F flash image (.bin, flash address 0 at offset 0) before anyone flashes it.

The flash configuration field (0x400-0x40F) is read by the chip at every reset. A wrong
security byte (FSEC, 0x40C) can secure the chip with mass erase disabled, which locks a user
out of the board for good; so the build refuses an image whose FSEC is not 0xFE (unsecured,
mass erase enabled, backdoor key off). It also checks the start of the vector table: an initial
stack pointer inside SRAM and a Thumb reset vector inside the image.

On failure it names what is wrong, deletes the image files given with --delete-on-failure (so
that no build leaves a dangerous image behind and the next build makes it again) and exits 1.
Exit status 2 on unreadable input.
"""

import argparse
import os
import struct
import sys

FLASH_CONFIG = 0x400
FSEC_OFFSET = 0x40C
FSEC_SAFE = 0xFE
SRAM_START = 0x1FFF0000
SRAM_END = 0x20030000  # SRAM_L 64 KB + SRAM_U 192 KB


def problems(image):
    """The image's faults, as sentences; none for a good image."""
    found = []
    if len(image) < FLASH_CONFIG + 16:
        return [f"image is {len(image)} bytes, too short to hold the flash configuration field "
                f"at 0x{FLASH_CONFIG:X}-0x{FLASH_CONFIG + 15:X}"]
    fsec = image[FSEC_OFFSET]
    if fsec != FSEC_SAFE:
        sec = fsec & 3
        meen = (fsec >> 4) & 3
        state = "secured" if sec != 2 else "unsecured"
        erase = "mass erase disabled" if meen == 2 else "mass erase enabled"
        found.append(f"FSEC at 0x{FSEC_OFFSET:X} is 0x{fsec:02X} ({state}, {erase}); it must be "
                     f"0x{FSEC_SAFE:02X} (unsecured, mass erase enabled)")
    stack, reset = struct.unpack_from("<II", image, 0)
    if not SRAM_START < stack <= SRAM_END:
        found.append(f"initial stack pointer 0x{stack:08X} is outside SRAM "
                     f"(0x{SRAM_START:08X}-0x{SRAM_END:08X})")
    if reset & 1 == 0 or not FLASH_CONFIG + 16 <= (reset & ~1) < len(image):
        found.append(f"reset vector 0x{reset:08X} is not a Thumb address inside the image's code")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the flash image, flash address 0 first")
    parser.add_argument("--delete-on-failure", nargs="*", default=[],
                        help="files to delete when the image fails a check")
    args = parser.parse_args()
    try:
        with open(args.bin, "rb") as file:
            image = file.read()
    except OSError as error:
        print(f"check_image: cannot read {args.bin}: {error.strerror}", file=sys.stderr)
        return 2
    found = problems(image)
    if not found:
        return 0
    for problem in found:
        print(f"check_image: {args.bin}: {problem}", file=sys.stderr)
    for path in [args.bin] + args.delete_on_failure:
        if os.path.exists(path):
            os.remove(path)
    print("check_image: image deleted; do not flash this build", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
