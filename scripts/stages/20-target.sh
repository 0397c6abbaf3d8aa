#!/usr/bin/env bash
# The Cortex-M4F stage: cross build of the firmware image (its footprint and stack reports; the
# build fails when the stack check does) and the shared test vectors on an emulated Cortex-M4
# (qemu-system-arm -M mps2-an386, output and exit status through semihosting).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

echo "-- target: configure and build (arm-none-eabi, Cortex-M4F)"
cmake --preset target >/dev/null
cmake --build --preset target -j "$(nproc)"

out=build/target/target
if [ -f "$out/rovik_k66f.elf" ]; then
    echo "-- target: footprint of the firmware image"
    cat "$out/footprint.txt"
    echo "-- target: worst-case stack of the firmware image"
    cat "$out/stack_report.txt"
    # The build made these and checked their flash configuration field (it fails otherwise).
    for image in "$out/rovik_k66f.bin" "$out/rovik_k66f.hex"; do
        if [ ! -s "$image" ]; then
            echo "error: the build made no $image" >&2
            exit 1
        fi
    done
    echo "-- target: flash images $(stat -c %s "$out/rovik_k66f.bin") bytes (.bin), flash command:"
    scripts/flash --dry-run
else
    echo "-- target: no firmware image (firmware/main.cpp does not exist yet)"
fi

# run_image <elf> <log>: runs a test image in the emulator; its exit status is the image's.
# -icount: the emulated clock follows the instructions executed (8 ns each), so the timers,
# and with them every run, are the same whatever the load of this machine.
run_image() {
    local status=0
    timeout 300 qemu-system-arm -M mps2-an386 -cpu cortex-m4 -icount shift=3 -kernel "$1" \
        -semihosting-config enable=on,target=native -nographic -monitor none -serial none \
        </dev/null >"$2" 2>&1 || status=$?
    return $status
}

echo "-- target: test vectors on the emulated Cortex-M4 (mps2-an386)"
log=$out/test_image.log
status=0
run_image "$out/rovik_test_image.elf" "$log" || status=$?
grep -v '^stack ' "$log" || true
python3 target/tools/stack_report.py --library target/stack/library_stack.txt --measured "$log"
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1 || true)
if [ $status -ne 0 ] || [ -z "$summary" ] || [ "${summary#* passed, }" != "0 failed" ]; then
    echo "error: the test image failed (exit status $status${summary:+, $summary})" >&2
    exit 1
fi

# For information: the same vectors with multiply-adds fused (-ffp-contract=fast).
echo "-- target: the same vectors built with -ffp-contract=fast (information only)"
fast_log=$out/test_image_fp_fast.log
run_image "$out/rovik_test_image_fp_fast.elf" "$fast_log" || true
differ=$(grep '^FAILED ' "$fast_log" | grep -v '^FAILED core\[' || true)
if [ -n "$differ" ]; then
    echo "with fused multiply-adds these vectors differ from the host's results:"
    echo "$differ"
else
    echo "with fused multiply-adds no vector differs (only the image's own fusing check fails)"
fi
# Worded unlike a test summary, so that nothing reads this information as a failed run.
grep -E '^[0-9]+ passed, [0-9]+ failed$' "$fast_log" |
    sed -E 's/^([0-9]+) passed, ([0-9]+) failed$/fused build: \1 checks hold, \2 differ (information only)/' ||
    true
echo "$summary"
