#!/bin/sh
# Log reading benchmark (not a test): builds log_bench optimised and without sanitizers in
# build/bench, writes a log file of typical lines (100 MB by default) and a directory of
# 10,000 small files, then runs, side by side, `grep -c` and a log[] check with the same
# regular expression over the same file, and two logrt[] passes over the directory.
#     bench/log_bench.sh [megabytes] [files]
set -e
cd "$(dirname "$0")/.."
megabytes=${1:-100}
files=${2:-10000}
pattern='ERROR.*timeout'
work=build/bench/data
mkdir -p "$work"
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DNVN_BENCH=ON >/dev/null
cmake --build build/bench --target log_bench -j "$(nproc)" >/dev/null

log="$work/app.log"
if [ ! -f "$log" ] || [ "$(stat -c %s "$log")" -lt $((megabytes * 1000000)) ]; then
	/usr/bin/python3 - "$log" "$megabytes" <<'PY'
import random, sys
random.seed(1)
levels = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
words = ["request", "served", "user", "session", "timeout", "cache", "miss", "db", "query", "ok"]
limit = int(sys.argv[2]) * 1000000
with open(sys.argv[1], "w") as f:
    n = 0
    size = 0
    while size < limit:
        n += 1
        line = "2026-12-22 11:%02d:%02d.%03d [%s] worker-%d %s %s\n" % (
            n // 60000 % 60, n // 1000 % 60, n % 1000, random.choice(levels), n % 16,
            " ".join(random.choice(words) for _ in range(6)), "id=%d" % n)
        f.write(line)
        size += len(line)
PY
fi

dir="$work/many"
if [ ! -d "$dir" ] || [ "$(ls "$dir" | wc -l)" -ne "$files" ]; then
	rm -rf "$dir"
	mkdir -p "$dir"
	/usr/bin/python3 -c "
import sys
for i in range($files):
    open('$dir/app.log.%05d' % i, 'w').write('line %d\n' % i)
"
fi

lines=$(wc -l <"$log")
echo "file: $log ($(stat -c %s "$log") bytes, $lines lines), pattern '$pattern'"
start=$(date +%s.%N)
count=$(grep -cE "$pattern" "$log" || true)
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v n="$lines" -v c="$count" \
	'BEGIN { printf "grep -c:    %d lines, %d matched, %.3f s, %.0f lines/s\n", n, c, e - s, n / (e - s) }'
build/bench/bench/log_bench file "$(pwd)/$log" "$pattern"
build/bench/bench/log_bench dir "$(pwd)/$dir/app\\.log\\..*" ""
