"""The high pulses of one signal of a VCD file: how many, the shortest, and how many have no
width (both edges at one time stamp). Prints "pulses N shortest_ns W zero_width Z"."""
import sys


def main(path, name):
    ident = None
    time = 0
    level = None
    rise = None
    pulses, shortest, zero = 0, None, 0
    with open(path) as vcd:
        for line in vcd:
            line = line.strip()
            if line.startswith("$var") and line.split()[4] == name:
                ident = line.split()[3]
            elif line.startswith("#"):
                time = int(line[1:])
            elif ident is not None and len(line) >= 2 and line[0] in "01" and line[1:] == ident:
                new = int(line[0])
                if new == level:
                    continue
                if new == 1:
                    rise = time
                elif rise is not None:
                    width = time - rise
                    pulses += 1
                    zero += width == 0
                    shortest = width if shortest is None else min(shortest, width)
                level = new
    if ident is None:
        sys.exit(f"{path}: no signal {name}")
    print(f"pulses {pulses} shortest_ns {shortest} zero_width {zero}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
