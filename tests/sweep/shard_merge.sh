#!/usr/bin/env bash
# A small sweep three ways: unsharded on two cores, unsharded on one core, and as three shards
# run by GNU parallel then merged. All three must give the same table, CSV and JSON.
# Usage: shard_merge.sh CARSIM OUT
set -euo pipefail
carsim=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
grid=(--tracks default,tight --presets S3,S6 --seeds 1-3 --laps 1 -q)

"$carsim" sweep "${grid[@]}" --jobs 2 --out "$out/whole" >"$out/whole.txt"
"$carsim" sweep "${grid[@]}" --jobs 1 --out "$out/one_core" >"$out/one_core.txt"
parallel --halt now,fail=1 "$carsim" sweep "${grid[@]}" --jobs 1 --shard {}/3 \
    --results "$out/shards/{}.json" --out "$out/shards" ::: 1 2 3
"$carsim" sweep --merge "$out"/shards/{1,2,3}.json --out "$out/merged" >"$out/merged.txt"

fail() { echo "FAIL: $*" >&2; exit 1; }
cmp -s "$out/whole/results.json" "$out/one_core/results.json" ||
    fail "results on one core differ from results on two"
for f in sweep.csv sweep.json heatmap.svg; do
    cmp -s "$out/whole/$f" "$out/merged/$f" || fail "merged $f differs from the unsharded one"
done
# The table on stdout: the same but for the folder names in the files line.
diff <(sed '/^files:/d' "$out/whole.txt") <(sed '/^files:/d' "$out/merged.txt") ||
    fail "merged table differs from the unsharded one"
grep -q "fastest preset" "$out/merged.txt" || fail "the table names no fastest preset"

# A missing shard is named, not silently left out.
if "$carsim" sweep --merge "$out"/shards/{1,3}.json --out "$out/partial" 2>"$out/partial.err"; then
    fail "merging two of three shards succeeded"
fi
grep -q "missing shards: 2/3" "$out/partial.err" || fail "no word of the missing shard: $(cat "$out/partial.err")"
cat "$out/merged.txt"
echo "shards merged equal to the unsharded sweep"
