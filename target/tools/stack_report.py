#!/usr/bin/env python3
"""Worst-case stack of the firmware image, from GCC's -fcallgraph-info=su,da files.

Reads every .ci file under the given object folders (one per translation unit: the functions
with their stack frames from -fstack-usage, and their calls), builds the whole program's call
graph, and adds up the frames along the deepest call path from each root:

  - the main thread (the startup's main_thread_entry: static constructors, then main), plus
    the exception frame that an interrupt pushes onto the thread's stack;
  - each interrupt handler of the vector table that the firmware uses, and each interrupt
    callback on its own (the software PWM's period start and pulse end, the encoder's edge).

Calls through pointers appear in the .ci files as calls of "__indirect_call"; each caller that
makes one must have an "indirect:" rule in the rules file naming its possible targets.
Library routines (newlib, libgcc) have no .ci information; their figures come from the
library table, measured in the emulator by the test image.

Fails (exit status 1) when the main thread's worst case exceeds its stack, when an interrupt
exceeds the interrupt stack, or when a path from a root meets recursion, a dynamically sized
frame, an indirect call without a rule, or a library routine without a figure. Bad input
(missing or malformed files) exits with status 2.
"""

import argparse
import dataclasses
import os
import re
import subprocess
import sys

NODE_RE = re.compile(r'^node: \{ title: "([^"]*)" label: "((?:[^"\\]|\\.)*)"( shape : ellipse)? \}$')
EDGE_RE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"(?: label: "([^"]*)")? \}$')
FRAME_RE = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)")
INDIRECT = "__indirect_call"


class InputError(Exception):
    pass


@dataclasses.dataclass
class Function:
    title: str
    name: str = ""
    frame: int = 0
    frame_kind: str = "static"
    location: str = ""
    calls: list = dataclasses.field(default_factory=list)  # (callee title, call site, unit)


@dataclasses.dataclass
class Rules:
    main_thread: str = ""
    stack_limit: int = 0
    exception_frame: int = 0
    interrupt_stack: int = 0
    interrupt_stack_base: str = ""
    interrupts: list = dataclasses.field(default_factory=list)
    callbacks: list = dataclasses.field(default_factory=list)
    indirect: list = dataclasses.field(default_factory=list)  # (caller re, targets re, line)
    address_taken: list = dataclasses.field(default_factory=list)  # (re, line)


def read_rules(path):
    rules = Rules()
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError as e:
        raise InputError(f"{path}: cannot read rules: {e.strerror}")
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        key, sep, value = line.partition(":")
        value = value.strip()
        where = f"{path}:{number}"
        if not sep or not value:
            raise InputError(f"{where}: expected 'key: value', got {raw!r}")
        if key == "main-thread":
            rules.main_thread = value
        elif key in ("stack-limit", "exception-frame", "interrupt-stack"):
            if not value.isdigit():
                raise InputError(f"{where}: {key} needs a number of bytes, got {value!r}")
            setattr(rules, key.replace("-", "_"), int(value))
        elif key == "interrupt-stack-base":
            rules.interrupt_stack_base = value
        elif key == "interrupt":
            rules.interrupts.append(value)
        elif key == "callback":
            rules.callbacks.append(value)
        elif key == "called-through-pointer":
            try:
                rules.address_taken.append((re.compile(value), f"{path}:{number}"))
            except re.error as e:
                raise InputError(f"{where}: bad regular expression: {e}")
        elif key == "indirect":
            caller, arrow, targets = value.partition(" -> ")
            if not arrow or not caller.strip() or not targets.strip():
                raise InputError(f"{where}: expected 'indirect: <caller> -> <targets>'")
            try:
                rules.indirect.append((re.compile(caller.strip()), re.compile(targets.strip()), where))
            except re.error as e:
                raise InputError(f"{where}: bad regular expression: {e}")
        else:
            raise InputError(f"{where}: unknown key {key!r}")
    if not rules.main_thread or rules.stack_limit <= 0:
        raise InputError(f"{path}: needs 'main-thread:' and 'stack-limit:'")
    return rules


def read_library(path):
    table = {}
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError as e:
        raise InputError(f"{path}: cannot read the library table: {e.strerror}")
    for number, raw in enumerate(lines, 1):
        line = raw.split("#", 1)[0].split()
        if not line:
            continue
        if len(line) != 2 or not line[1].isdigit():
            raise InputError(f"{path}:{number}: expected '<symbol> <bytes>', got {raw!r}")
        table[line[0]] = int(line[1])
    return table


def read_callgraphs(folders):
    """Functions by title; a title defined in several units (inline functions) is merged."""
    functions = {}
    externals = set()
    files = []
    for folder in folders:
        if not os.path.isdir(folder):
            raise InputError(f"{folder}: no such object folder")
        for base, _, names in os.walk(folder):
            files += [os.path.join(base, n) for n in names if n.endswith(".ci")]
    if not files:
        raise InputError("no .ci files in the object folders (built without -fcallgraph-info?)")
    for path in sorted(files):
        unit = ""
        for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
            line = line.strip()
            if line.startswith("graph: { title:"):
                unit = line.split('"')[1]
                # A source removed from the build leaves its old .ci behind in the object folder;
                # its functions are not in the image.
                if os.path.isabs(unit) and not os.path.exists(unit):
                    break
            elif line.startswith("node:"):
                m = NODE_RE.match(line)
                if not m:
                    raise InputError(f"{path}:{number}: unreadable node")
                title, label, external = m.groups()
                if external:
                    externals.add(title)
                    continue
                frame = FRAME_RE.search(label)
                if not frame:
                    raise InputError(f"{path}:{number}: {title} has no stack figure")
                parts = label.split("\\n")
                f = functions.setdefault(title, Function(title))
                f.location = parts[1] if len(parts) > 1 else ""
                if int(frame.group(1)) >= f.frame:
                    f.frame = int(frame.group(1))
                    f.frame_kind = frame.group(2)
                if "dynamic" in frame.group(2) and "bounded" not in frame.group(2):
                    f.frame_kind = frame.group(2)
            elif line.startswith("edge:"):
                m = EDGE_RE.match(line)
                if not m:
                    raise InputError(f"{path}:{number}: unreadable edge")
                source, target, site = m.groups()
                f = functions.setdefault(source, Function(source))
                call = (target, site or "", unit)
                if call not in f.calls:
                    f.calls.append(call)
    # Calls of symbols the unit names without a node of their own (constructor aliases).
    for f in functions.values():
        externals |= {t for t, _, _ in f.calls if t not in functions and t != INDIRECT}
    return functions, externals


def image_symbols(elf):
    try:
        out = subprocess.run(["arm-none-eabi-nm", "--defined-only", elf], text=True,
                             capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise InputError(f"{elf}: cannot list its symbols: {e}")
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def demangle(titles):
    """Readable names: a unit-local title is 'file:symbol'."""
    symbols = [t.rsplit(":", 1)[-1] for t in titles]
    try:
        out = subprocess.run(["arm-none-eabi-c++filt"], input="\n".join(symbols), text=True,
                             capture_output=True, check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        out = symbols
    return dict(zip(titles, out))


class Analysis:
    def __init__(self, functions, externals, rules, library):
        self.functions = functions
        self.rules = rules
        self.library = library
        names = demangle(sorted(set(functions) | externals))
        for title, f in functions.items():
            f.name = names[title]
        self.by_name = {}
        for f in functions.values():
            self.by_name.setdefault(f.name, []).append(f)
        self.extern_names = {t: names[t] for t in externals}
        self.problems = []
        self.memo = {}
        self.used_library = {}

    def problem(self, text):
        if text not in self.problems:
            self.problems.append(text)

    def alias_of(self, target, unit):
        """The definition of a symbol the graph names only as called. GCC defines a complete-
        object constructor or destructor (C1, D1) as an alias of the base-object one (C2, D2),
        and names an inline function of the unit "unit:symbol": same demangled name, preferably
        in the same unit."""
        found = self.by_name.get(self.extern_names.get(target, ""), [])
        same_unit = [f for f in found if f.title.startswith(unit + ":")]
        public = [f for f in found if ":" not in f.title]
        pick = same_unit or public or found
        return pick[0].title if pick else None

    def callees(self, f):
        """(callee title or library symbol, is_library) for each call of `f`."""
        out = []
        for target, site, unit in f.calls:
            if target == INDIRECT:
                rule = next((r for r in self.rules.indirect if r[0].fullmatch(f.name)), None)
                if rule is None:
                    self.problem(f"unresolved indirect call in {f.name} at {site}: "
                                 f"add an 'indirect:' rule naming its targets")
                    continue
                targets = [g.title for g in self.functions.values() if rule[1].fullmatch(g.name)]
                # No target in this image (for example no static constructor): nothing to add.
                out += [(t, False) for t in targets]
            elif target in self.functions:
                out.append((target, False))
            elif self.alias_of(target, unit):
                out.append((self.alias_of(target, unit), False))
            else:
                out.append((target, True))
        return out

    def worst(self, title, stack=()):
        """(bytes, path) of the deepest call path from `title`."""
        if title in self.memo:
            return self.memo[title]
        if title in stack:
            cycle = [self.functions[t].name for t in stack[stack.index(title):]] + [self.functions[title].name]
            self.problem("recursion: " + " -> ".join(cycle))
            return 0, []
        f = self.functions[title]
        if "dynamic" in f.frame_kind and "bounded" not in f.frame_kind:
            self.problem(f"dynamically sized stack frame in {f.name} ({f.location})")
        best, best_path = 0, []
        for callee, is_library in self.callees(f):
            if is_library:
                symbol = callee.rsplit(":", 1)[-1]
                if symbol not in self.library:
                    self.problem(f"call from {f.name} to {self.extern_names.get(callee, symbol)}, "
                                 f"which has no stack figure (not in our code nor the library table)")
                    continue
                self.used_library[symbol] = self.library[symbol]
                depth, path = self.library[symbol], [(symbol + " [library]", self.library[symbol])]
            else:
                depth, path = self.worst(callee, stack + (title,))
            if depth > best:
                best, best_path = depth, path
        result = (f.frame + best, [(f.name, f.frame)] + best_path)
        self.memo[title] = result
        return result

    def check_pointer_targets(self, image_symbols):
        """Functions called only through pointers must be targets of an 'indirect:' rule."""
        targets = set()
        for _, target_re, _ in self.rules.indirect:
            targets |= {f.title for f in self.functions.values() if target_re.fullmatch(f.name)}
        for pattern, where in self.rules.address_taken:
            for f in self.functions.values():
                symbol = f.title.rsplit(":", 1)[-1]
                if image_symbols is not None and symbol not in image_symbols:
                    continue
                if pattern.fullmatch(f.name) and f.title not in targets:
                    self.problem(f"{f.name} is called through a pointer ({where}) but no "
                                 f"'indirect:' rule names it: its callers are unknown")

    def find(self, name):
        found = self.by_name.get(name, [])
        return found[0].title if found else None


def check_measured(path, library):
    """Compares the test image's measured "stack <symbol> <bytes>" lines with the table."""
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    except OSError as e:
        raise InputError(f"{path}: cannot read the measurements: {e.strerror}")
    worst = {}
    for line in lines:
        parts = line.split()
        if len(parts) == 3 and parts[0] == "stack" and parts[2].isdigit():
            worst[parts[1]] = max(worst.get(parts[1], 0), int(parts[2]))
    worst.pop("(wrapper)", None)
    if not worst:
        raise InputError(f"{path}: no 'stack <symbol> <bytes>' lines")
    ok = True
    out = ["Library stack figures (table) against the emulator's measurement:"]
    for symbol, bytes_ in sorted(worst.items()):
        figure = library.get(symbol)
        verdict = "ok"
        if figure is None:
            verdict, ok = "ERROR: not in the library table", False
        elif bytes_ > figure:
            verdict, ok = "ERROR: measured more than the table's figure", False
        out.append(f"  {symbol:20s} table {figure if figure is not None else '-':>5}  "
                   f"measured {bytes_:5d}  {verdict}")
    return ok, "\n".join(out) + "\n"


def format_path(path):
    return "\n".join(f"      {frame:5d}  {name}" for name, frame in path)


def report(analysis, rules):
    lines = []
    ok = True
    out = lines.append

    root = analysis.find(rules.main_thread)
    if root is None:
        raise InputError(f"the main thread's entry {rules.main_thread} is not in the call graph")
    depth, path = analysis.worst(root)
    total = depth + rules.exception_frame
    out(f"Main thread (stack {rules.stack_limit} bytes): worst case {total} bytes "
        f"= {depth} in calls + {rules.exception_frame} exception frame of an interrupt")
    if total > rules.stack_limit:
        ok = False
        out(f"  ERROR: exceeds the main thread's stack of {rules.stack_limit} bytes")
    out("  deepest path (frame bytes, function):")
    out(format_path(path))
    main = analysis.find("main")
    if main is not None:
        mf = analysis.functions[main]
        out(f"  main's own frame (its objects, the images among them): {mf.frame} bytes; "
            f"each call main makes, worst case below main:")
        rows = []
        for callee, is_library in analysis.callees(mf):
            if is_library:
                symbol = callee.rsplit(":", 1)[-1]
                rows.append((analysis.library.get(symbol, 0), symbol + " [library]"))
            else:
                rows.append((analysis.worst(callee)[0], analysis.functions[callee].name))
        for bytes_, name in sorted(set(rows), reverse=True):
            out(f"      {bytes_:5d}  {name}")

    base = 0
    if rules.interrupt_stack_base:
        title = analysis.find(rules.interrupt_stack_base)
        if title is None:
            raise InputError(f"{rules.interrupt_stack_base} is not in the call graph")
        base = analysis.functions[title].frame
    out(f"Interrupts (own stack {rules.interrupt_stack} bytes, below the {base}-byte frame of "
        f"{rules.interrupt_stack_base or 'nothing'}; they do not nest):")
    for name in rules.interrupts:
        title = analysis.find(name)
        if title is None:
            out(f"  {name}: not in the image")
            continue
        depth, path = analysis.worst(title)
        depth += base
        out(f"  {name}: worst case {depth} bytes")
        out(format_path(path))
        if rules.interrupt_stack and depth > rules.interrupt_stack:
            ok = False
            out(f"  ERROR: exceeds the interrupt stack of {rules.interrupt_stack} bytes")
    out("Interrupt callbacks on their own (called from the handlers above):")
    for name in rules.callbacks:
        title = analysis.find(name)
        if title is None:
            out(f"  {name}: not in the image")
            continue
        depth, path = analysis.worst(title)
        out(f"  {name}: worst case {depth} bytes")
        out(format_path(path))

    if analysis.used_library:
        out("Library routines on these paths (bytes, from the library table):")
        for symbol, bytes_ in sorted(analysis.used_library.items()):
            out(f"      {bytes_:5d}  {symbol}")
    if analysis.problems:
        ok = False
        out("ERRORS: the analysis cannot bound these:")
        for p in analysis.problems:
            out("  " + p)
    out("stack check: " + ("passed" if ok else "FAILED"))
    return ok, "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rules", help="roots, limits and indirect-call rules")
    parser.add_argument("--library", required=True, help="stack figures of library routines")
    parser.add_argument("--elf", help="the image (only checked to exist)")
    parser.add_argument("--output", help="also write the report to this file")
    parser.add_argument("--quiet", action="store_true", help="print only failures")
    parser.add_argument("--measured", help="check the test image's measured library figures "
                        "(its output) against the library table, instead of the call graph")
    parser.add_argument("folders", nargs="*", help="object folders holding the .ci files")
    args = parser.parse_args()
    try:
        if args.measured:
            ok, text = check_measured(args.measured, read_library(args.library))
            sys.stdout.write(text)
            return 0 if ok else 1
        if not args.folders:
            raise InputError("no object folders given")
        if args.elf and not os.path.isfile(args.elf):
            raise InputError(f"{args.elf}: no such image")
        if not args.rules:
            raise InputError("--rules is needed for the call graph")
        rules = read_rules(args.rules)
        library = read_library(args.library)
        functions, externals = read_callgraphs(args.folders)
        analysis = Analysis(functions, externals, rules, library)
        analysis.check_pointer_targets(image_symbols(args.elf) if args.elf else None)
        ok, text = report(analysis, rules)
    except InputError as e:
        print(f"stack_report: error: {e}", file=sys.stderr)
        return 2
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    if not args.quiet or not ok:
        sys.stdout.write(text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
