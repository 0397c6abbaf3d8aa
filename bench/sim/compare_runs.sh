#!/usr/bin/env bash
# Runs the same drives with two carsim binaries and checks that every output is byte-identical:
# cycles.csv, bt_tx.bin, the JSON summary (less the wall-clock and processor-time figures) and
# the VCD, with and without a VCD being written. For a change meant to make the simulator
# faster and nothing else.
#
#   bench/sim/compare_runs.sh OLD_CARSIM NEW_CARSIM [WORK_DIR]
#
# Exit status 0 when every drive matches, 1 when one differs (each is named).
set -u
if [ $# -lt 2 ]; then
    echo "usage: $0 OLD_CARSIM NEW_CARSIM [WORK_DIR]" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
repo=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work"

# name | arguments (relative to the repository)
cases=(
    "default|--laps 3"
    "tight_slow|--scenario sim/scenarios/tight_slow_preset_passes.json"
    "figure_eight|--scenario sim/scenarios/figure_eight.json"
    "random7|--track random:7 --laps 2"
    "random12|--track random:12 --laps 2 --seed 5"
    "noisy_camera|--scenario sim/scenarios/camera_noise.json"
    "encoder_fails|--scenario sim/scenarios/left_encoder_fails.json"
    "bounce|--scenario sim/faults/encoder_bounce.json"
    "missing|--scenario sim/faults/encoder_missing.json"
    "mcu_reset|--scenario sim/faults/mcu_reset.json"
    "glare|--scenario sim/faults/glare.json"
    "bt_loss|--scenario sim/faults/bt_loss.json"
    "tight_fast|--scenario sim/scenarios/tight_fast_preset_leaves.json"
)

# The summary without what depends on the machine.
strip_json() {
    jq -S 'del(.wall_s, .cpu_s, .realtime_factor, .realtime_measured)' "$1"
}

run_one() {  # label binary name args vcd
    local label=$1 bin=$2 name=$3 args=$4 vcd=$5
    local dir="$work/$label/$name$vcd"
    rm -rf "$dir"
    mkdir -p "$dir"
    local out="$work/out/$name$vcd"
    rm -rf "$out"
    mkdir -p "$out"
    local extra=()
    if [ -n "$vcd" ]; then
        extra=(--vcd "$out/run.vcd")
    fi
    # Paths in the summary are the same for both binaries: run from the repository with
    # outputs under a folder named alike.
    (cd "$repo" && "$bin" $args --csv --no-pictures --json --out "$out" "${extra[@]}" \
        >"$dir/summary.json" 2>"$dir/stderr"
     echo $? >"$dir/exit")
    strip_json "$dir/summary.json" >"$dir/summary.stripped" 2>/dev/null || cp "$dir/summary.json" "$dir/summary.stripped"
    for f in cycles.csv bt_tx.bin run.vcd; do
        if [ -f "$out/$f" ]; then
            md5sum <"$out/$f" >"$dir/$f.md5"
            wc -c <"$out/$f" >"$dir/$f.size"
        fi
    done
    rm -rf "$out"
}

failed=0
compared=0
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    args=${entry#*|}
    for vcd in "" "_vcd"; do
        run_one old "$old" "$name" "$args" "$vcd"
        run_one new "$new" "$name" "$args" "$vcd"
        a="$work/old/$name$vcd"
        b="$work/new/$name$vcd"
        ok=1
        for f in exit summary.stripped cycles.csv.md5 bt_tx.bin.md5 run.vcd.md5; do
            if [ -f "$a/$f" ] || [ -f "$b/$f" ]; then
                cmp -s "$a/$f" "$b/$f" || { ok=0; echo "DIFFERS: $name$vcd $f"; }
            fi
        done
        if [ -n "$vcd" ] && [ ! -f "$a/run.vcd.md5" ]; then
            ok=0
            echo "MISSING: $name$vcd run.vcd"
        fi
        compared=$((compared + 1))
        if [ $ok = 1 ]; then
            echo "same: $name$vcd (exit $(cat "$a/exit"), csv $(cat "$a/cycles.csv.size" 2>/dev/null) B, vcd $(cat "$a/run.vcd.size" 2>/dev/null) B)"
        else
            failed=$((failed + 1))
        fi
    done
done
echo "$((compared - failed)) passed, $failed failed"
[ $failed = 0 ]
