# Shared by the scripts: make sure the Debian packages a build needs are installed.
# Usage: ensure_packages pkg...   (installs the missing ones with apt-get when run as root)

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: missing Debian packages: ${missing[*]}" >&2
        echo "       install them with: sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "== installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y --no-install-recommends "${missing[@]}" >/tmp/rovik-apt.log 2>&1; then
        apt-get update >/tmp/rovik-apt-update.log 2>&1 || true
        apt-get install -y --no-install-recommends "${missing[@]}" >/tmp/rovik-apt.log 2>&1 || {
            echo "error: apt-get install failed; see /tmp/rovik-apt.log" >&2
            tail -20 /tmp/rovik-apt.log >&2
            return 1
        }
    fi
}

# Packages of the host build: compilers, test and benchmark frameworks, libraries of the tools.
HOST_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
    clang-format pkg-config libcli11-dev nlohmann-json3-dev libcairo2-dev fonts-dejavu-core python3
    libtbb-dev parallel libunicorn-dev)
# libunicorn-dev (2.0.1 in Debian 12, GPLv2): the emulated Cortex-M4F core of the
# processor-in-the-loop mode (sim/mcu/core); its Thumb and Cortex-M4 model and the behaviour
# the core relies on (exception return stops at the EXC_RETURN address, block hooks) are those
# of 2.0.1.
# The libFuzzer build.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Cortex-M4F cross build and its emulator.
# gdb-multiarch: the debugger the processor-in-the-loop test drives against the emulated chip's
# debug server (and the one the README's debugging section uses).
# sigrok-cli: a standard UART decoder, which the processor-in-the-loop test runs on the image's
# VCD (PulseView, sigrok's viewer, opens the same files).
TARGET_PACKAGES=(gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
    qemu-system-arm gdb-multiarch sigrok-cli)
# Flashing the car's board through its debug probe (scripts/flash). OpenOCD from Debian
# (bookworm: 0.12.0): its CMSIS-DAP interface talks to the board's OpenSDA probe in its
# DAPLink firmware, and its Kinetis flash driver programs the K66F and refuses a flash
# configuration field that would secure the chip. Debian's pyOCD (0.13) would need a device
# pack downloaded from outside Debian for the K66F.
FLASH_PACKAGES=(openocd)
# The replay viewer's browser test: Node.js and the Debian Chromium it drives. npm comes with
# some Node.js builds (and conflicts with Debian's npm package there), so it is installed only
# when missing, by ensure_npm_packages.
VIEWER_PACKAGES=(nodejs chromium)

# Usage: ensure_npm_packages DIR   installs DIR's pinned npm packages (package-lock.json) with
# `npm ci` unless DIR/node_modules already holds exactly that lock.
ensure_npm_packages() {
    local dir=$1
    command -v npm >/dev/null || ensure_packages npm || return 1
    if [ -f "$dir/node_modules/.package-lock.json" ] &&
        node -e 'const a=require(process.argv[1]).packages, b=require(process.argv[2]).packages;
                 for (const k of Object.keys(a)) if (k && (!b[k] || b[k].integrity !== a[k].integrity)) process.exit(1);' \
            "$(cd "$dir" && pwd)/package-lock.json" "$(cd "$dir" && pwd)/node_modules/.package-lock.json" 2>/dev/null; then
        return 0
    fi
    echo "== installing the npm packages of $dir (npm ci)"
    (cd "$dir" && npm ci --no-audit --no-fund >/tmp/rovik-npm.log 2>&1) || {
        echo "error: npm ci in $dir failed; see /tmp/rovik-npm.log" >&2
        tail -20 /tmp/rovik-npm.log >&2
        return 1
    }
}
