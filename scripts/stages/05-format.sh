#!/usr/bin/env bash
# Every C++ file the repository tracks is formatted with its .clang-format.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang-format >/dev/null 2>&1; then
    echo "-- format: skipped (clang-format is not installed)"
    exit 0
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/rovik-format.log; then
    grep -E '^[^ ].*: (error|warning):' /tmp/rovik-format.log | cut -d: -f1 | sort -u |
        sed 's/^/   not formatted: /'
    echo "error: run clang-format -i on the files above" >&2
    exit 1
fi
echo "-- format: ${#files[@]} files formatted"
