#!/usr/bin/env bash
# Processor in the loop: the Cortex-M4F images of the target stage on the emulated K66F
# (sim/mcu). The shared test vectors on the car's board drivers (k66frun, exit status through
# semihosting), then the car's image in the simulator's scenarios (ctest label "pil").
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

out=build/target/target
if [ ! -f "$out/rovik_k66f.elf" ] || [ ! -f "$out/rovik_test_image_k66f.elf" ] ||
    [ ! -f "$out/rovik_fault_image_k66f.elf" ]; then
    echo "-- pil: no K66F images (the target stage builds them): skipped"
    exit 0
fi

echo "-- pil: build the release tools"
cmake --preset host-release -DROVIK_PIL_ELF="$root/$out/rovik_k66f.elf" >/dev/null
cmake --build --preset host-release -j "$(nproc)" --target k66frun carsim

echo "-- pil: test vectors on the emulated K66F"
log=$out/test_image_k66f.log
status=0
timeout 600 build/host-release/sim/mcu/run/k66frun --jumper PTD2=PTD3 \
    "$out/rovik_test_image_k66f.elf" \
    >"$log" 2>"$log.err" || status=$?
grep -v '^stack ' "$log" || true
cat "$log.err"
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1 || true)
if [ $status -ne 0 ] || [ -z "$summary" ] || [ "${summary#* passed, }" != "0 failed" ]; then
    echo "error: the test image failed on the emulated K66F (exit status $status${summary:+, $summary})" >&2
    exit 1
fi

echo "-- pil: the car's image in the scenarios"
status=0
ctest --preset host-release -L pil -j "$(nproc)" || status=$?
# Back to a configuration without the image, so that later host runs do not include these.
cmake --preset host-release -UROVIK_PIL_ELF >/dev/null
exit $status
