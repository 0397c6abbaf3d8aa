#!/usr/bin/env python3
"""Flash and RAM footprint of the firmware image, per source file, from the linker's map file.

Every input section that the link kept (after --gc-sections) is counted: .text and .rodata in
flash, .data in flash (its initial values) and in RAM, .bss in RAM. The firmware's own code is
split by the file that defines each function (from the -fcallgraph-info files beside the
objects), so the headers of the car's library appear as files of their own; what a function
inlines from a header counts in the function's file. Data are counted in the translation unit
that holds them. The platform backend, the startup code and the C/C++ libraries are summed
per group. Exit status 2 on unreadable input.
"""

import argparse
import collections
import os
import re
import sys

SECTION_RE = re.compile(r"^ (\.\S+|COMMON)(?:\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(.+))?$")
PLACEMENT_RE = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(.+)$")
OUTPUT_RE = re.compile(r"^(\.\S+)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)")
NODE_RE = re.compile(r'^node: \{ title: "([^"]*)" label: "(?:[^"\\]|\\.)*?\\n([^"\\]+):\d+:\d+\\n')

OWN_MARKERS = ("rovik_firmware", "rovik_softpwm")
# Output sections of the image (target/startup/sections.ld) that occupy flash or RAM; debug
# information and attributes do not.
LOADED = {".isr_vector", ".flash_config", ".text", ".ARM.exidx", ".data", ".bss"}
RESERVED = {".stacks", ".heap"}


class InputError(Exception):
    pass


def definition_files(folders, source_root):
    """{(object file name, symbol): defining source file} from the .ci files."""
    where = {}
    for folder in folders:
        for base, _, names in os.walk(folder):
            for name in names:
                if not name.endswith(".ci"):
                    continue
                obj = name[: -len(".ci")] + ".obj"
                for line in open(os.path.join(base, name), encoding="utf-8", errors="replace"):
                    m = NODE_RE.match(line.strip())
                    if m:
                        symbol = m.group(1).rsplit(":", 1)[-1]
                        path = os.path.normpath(m.group(2))
                        if path.startswith(source_root + os.sep):
                            path = os.path.relpath(path, source_root)
                        where[(obj, symbol)] = path
    return where


def group_of(obj_path):
    if any(marker in obj_path for marker in OWN_MARKERS):
        return "own"
    if "/hal_" in obj_path or obj_path.startswith("hal_"):
        return "platform backend (platform/target)"
    if obj_path.startswith("/") or ".a(" in obj_path and "lib_a-" in obj_path:
        return "C/C++ libraries (newlib-nano, libgcc, libstdc++)"
    return "startup and vector table (target/)"


def member_name(obj_path):
    """'dir/lib.a(x.cpp.obj)' or 'dir/x.cpp.obj' -> 'x.cpp.obj'."""
    m = re.search(r"\(([^()]+)\)$", obj_path)
    return m.group(1) if m else os.path.basename(obj_path)


def kind_of(section, output):
    name = section if section != "COMMON" else ".bss"
    for prefix, kind in ((".text", "text"), (".rodata", "rodata"), (".data", "data"),
                         (".bss", "bss")):
        if name.startswith(prefix):
            return kind
    if output in (".data",):
        return "data"
    if output == ".bss":
        return "bss"
    return "rodata"  # vector table, flash configuration, init_array, exception index


def parse_map(path):
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    except OSError as e:
        raise InputError(f"{path}: cannot read the map file: {e.strerror}")
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        raise InputError(f"{path}: not a GNU ld map file (no memory map)")
    entries = []  # (output section, input section, size, object)
    sizes = {}  # output section: size
    output = None
    pending = None
    for line in lines[start + 1:]:
        m = OUTPUT_RE.match(line)
        if m:
            output = m.group(1)
            sizes[output] = int(m.group(3), 16)
            pending = None
            continue
        if line.startswith(".") or line.startswith("/DISCARD/"):
            output = line.split()[0]
            pending = None
            continue
        m = SECTION_RE.match(line)
        if m:
            name, _, size, obj = m.groups()
            if size is None:
                pending = name
            else:
                entries.append((output, name, int(size, 16), obj.strip()))
                pending = None
            continue
        if pending:
            m = PLACEMENT_RE.match(line)
            if m:
                entries.append((output, pending, int(m.group(2), 16), m.group(3).strip()))
            pending = None
    for line in lines[start + 1:]:
        m = re.match(r"^\s+0x([0-9a-fA-F]+)\s+(ISR_STACK_SIZE|MAIN_THREAD_STACK_SIZE) = ", line)
        if m:
            sizes[m.group(2)] = int(m.group(1), 16)
    if not entries:
        raise InputError(f"{path}: no input sections found")
    return entries, sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--map", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--output", help="also write the report to this file")
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("folders", nargs="*", help="object folders holding the .ci files")
    args = parser.parse_args()
    try:
        root = os.path.normpath(os.path.abspath(args.source_root))
        where = definition_files(args.folders, root)
        entries, sizes = parse_map(args.map)
    except InputError as e:
        print(f"footprint: error: {e}", file=sys.stderr)
        return 2

    rows = collections.defaultdict(lambda: collections.Counter())
    reserved = {name: sizes.get(name, 0) for name in RESERVED}
    for output, section, size, obj in entries:
        if output not in LOADED or size == 0 or obj.startswith("*fill*"):
            continue
        kind = kind_of(section, output)
        group = group_of(obj)
        if group == "own":
            member = member_name(obj)
            symbol = section.split(".", 2)[2] if section.count(".") >= 2 else ""
            tu = re.sub(r"\.obj$", "", member)
            key = where.get((member, symbol)) if kind == "text" else None
            key = key or f"firmware/{tu}"
            rows[("own", key)][kind] += size
        else:
            rows[(group, group)][kind] += size

    def flash(c):
        return c["text"] + c["rodata"] + c["data"]

    def ram(c):
        return c["data"] + c["bss"]

    out = []
    header = f"  {'file':46s} {'text':>7s} {'rodata':>7s} {'data':>6s} {'bss':>6s} {'flash':>7s} {'RAM':>6s}"

    def row(name, c):
        out.append(f"  {name:46s} {c['text']:7d} {c['rodata']:7d} {c['data']:6d} {c['bss']:6d} "
                   f"{flash(c):7d} {ram(c):6d}")

    out.append(f"Footprint of {os.path.basename(args.map).replace('.map', '.elf')} in bytes "
               "(flash = text + rodata + data, RAM = data + bss)")
    out.append("The firmware's own code, by defining file:")
    out.append(header)
    own_total = collections.Counter()
    for (group, name), c in sorted(rows.items(), key=lambda kv: (-flash(kv[1]), kv[0][1])):
        if group == "own":
            row(name, c)
            own_total.update(c)
    row("total of the firmware's own code", own_total)
    out.append("The rest of the image:")
    out.append(header)
    image_total = collections.Counter(own_total)
    for (group, name), c in sorted(rows.items()):
        if group != "own":
            row(name, c)
            image_total.update(c)
    row("total (without alignment fill)", image_total)
    flash_total = sum(sizes.get(n, 0) for n in (".isr_vector", ".flash_config", ".text",
                                                 ".ARM.exidx", ".data"))
    ram_total = sizes.get(".data", 0) + sizes.get(".bss", 0)
    out.append(f"  image: flash {flash_total} bytes of 2097152, static RAM {ram_total} bytes "
               f"(with alignment fill)")
    out.append(f"  RAM reserved besides: stacks {reserved['.stacks']} bytes (interrupts "
               f"{sizes.get('ISR_STACK_SIZE', '?')}, main thread "
               f"{sizes.get('MAIN_THREAD_STACK_SIZE', '?')}), heap {reserved['.heap']} bytes (the "
               f"rest of the stack and heap SRAM)")
    text = "\n".join(out) + "\n"
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    if not args.quiet:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
