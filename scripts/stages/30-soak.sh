#!/usr/bin/env bash
# The soak: about two minutes of short drives on random tracks with random presets, seeds and
# faults, on the sanitizer build (built by scripts/test before the stages run). A sanitizer
# report aborts it; a failed check ends it with exit code 1. SOAK_MINUTES sets another length.
set -euo pipefail
cd "$(dirname "$0")/../.."
soak=build/host-asan/sim/soak/carsoak
if [ ! -x "$soak" ]; then
    cmake --preset host-asan >/dev/null
    cmake --build --preset host-asan --target carsoak -j "$(nproc)"
fi
log=build/host-asan/soak.log
if ! "$soak" --minutes "${SOAK_MINUTES:-2}" --out build/host-asan/soak >"$log" 2>&1; then
    grep -v '^drive [0-9]*: .* -> ' "$log" | grep -v 'makecontext/swapcontext' | tail -40
    echo "error: the soak failed (whole log: $log)" >&2
    exit 1
fi
tail -8 "$log"
