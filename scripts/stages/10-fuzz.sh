#!/usr/bin/env bash
# The fuzzing stage: builds every libFuzzer target (every executable whose name ends in _fuzz)
# in the host-fuzz build with clang, ASan and UBSan, and runs each for a bounded time from a
# small seed corpus. Skipped, with a note, where clang or its libFuzzer runtime is missing.
#
#   ROVIK_FUZZ_SECONDS  time per target (default 20)
#   ROVIK_FUZZ_SEED     libFuzzer's random seed (default 1, so that a run can be repeated)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

seconds=${ROVIK_FUZZ_SECONDS:-20}
seed=${ROVIK_FUZZ_SEED:-1}
build=build/host-fuzz

if ! command -v clang++ >/dev/null 2>&1; then
    echo "-- fuzz: skipped (clang++ is not installed)"
    exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
    echo "-- fuzz: skipped (clang++ has no libFuzzer runtime; install libclang-rt-14-dev)"
    exit 0
fi

echo "-- fuzz: configure (clang, ASan, UBSan, libFuzzer)"
cmake --preset host-fuzz >/dev/null

# Executables whose name ends in _fuzz, as paths inside the build directory.
mapfile -t targets < <(ninja -C "$build" -t targets all |
    sed -n 's/^\([^:]*_fuzz\): CXX_EXECUTABLE_LINKER.*$/\1/p' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
    echo "-- fuzz: no *_fuzz targets"
    exit 0
fi

echo "-- fuzz: build ${targets[*]}"
ninja -C "$build" -j "$(nproc)" "${targets[@]}"

# A few deterministic seeds: empty, short, zero and patterned inputs of a few scan lengths.
seed_corpus() {
    local dir=$1
    mkdir -p "$dir"
    : >"$dir/empty"
    printf '\x00' >"$dir/zero"
    head -c 1100 /dev/zero >"$dir/zeros"
    python3 - "$dir" <<'PY'
import random, sys
rng = random.Random(20240)
for n, size in enumerate((16, 300, 1100, 4000)):
    with open(f"{sys.argv[1]}/random{n}", "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(size)))
with open(f"{sys.argv[1]}/ramp", "wb") as f:
    f.write(bytes(i % 256 for i in range(2100)))
PY
}

for target in "${targets[@]}"; do
    name=$(basename "$target")
    corpus=$build/fuzz-corpus/$name
    artifacts=$build/fuzz-artifacts/$name
    seed_corpus "$corpus"
    # Inputs of the target's own kind, if its source folder keeps some (tests/<dir>/seeds).
    seeds=$root/$(dirname "$target")/seeds
    if [ -d "$seeds" ]; then
        cp "$seeds"/* "$corpus"/
    fi
    mkdir -p "$artifacts"
    echo "-- fuzz: $name for ${seconds} s (seed $seed)"
    if ! "$build/$target" -max_total_time="$seconds" -seed="$seed" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" >"$build/fuzz-$name.log" 2>&1; then
        tail -40 "$build/fuzz-$name.log"
        echo "error: fuzz target $name failed; the input that failed is in $artifacts" >&2
        exit 1
    fi
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz-$name.log" |
        sed "s/^/   $name /" || true
done
echo "-- fuzz: all targets ran clean"
