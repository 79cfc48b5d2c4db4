#!/bin/sh
# Log reading benchmark (not a test): builds log_bench optimised and without sanitizers in
# build/bench, writes a log file of typical lines (100 MB by default) and a directory of
# 10,000 small files, then runs `grep -c` and a log[] check with the same regular
# expression over the same file in alternating rounds (the file read once before, so that
# neither meets it cold), checks that both count the same matches, and prints each round
# and the medians; then two logrt[] passes over the directory.
#     bench/log_bench.sh [megabytes] [files] [rounds]
set -e
cd "$(dirname "$0")/.."
megabytes=${1:-100}
files=${2:-10000}
rounds=${3:-3}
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
echo "file: $log ($(stat -c %s "$log") bytes, $lines lines), pattern '$pattern', $rounds rounds of each"
cat "$log" >/dev/null
grep_times=""
check_times=""
round=1
while [ "$round" -le "$rounds" ]; do
	start=$(date +%s.%N)
	count=$(grep -cE "$pattern" "$log" || true)
	end=$(date +%s.%N)
	seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
	grep_times="$grep_times $seconds"
	awk -v n="$lines" -v c="$count" -v t="$seconds" -v r="$round" \
		'BEGIN { printf "round %d grep -c:    %d lines, %d matched, %.3f s, %.0f lines/s\n", r, n, c, t, n / t }'

	out=$(build/bench/bench/log_bench file "$(pwd)/$log" "$pattern")
	echo "round $round $out"
	matched=$(echo "$out" | sed -n 's/.* \([0-9]*\) matched, .*/\1/p')
	check_times="$check_times $(echo "$out" | sed -n 's/.* matched, \([0-9.]*\) s, .*/\1/p')"
	if [ "$matched" != "$count" ]; then
		echo "match counts differ: grep -c $count, log[] $matched" >&2
		exit 1
	fi
	round=$((round + 1))
done
median() {
	echo "$1" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
g=$(median "$grep_times")
c=$(median "$check_times")
awk -v g="$g" -v c="$c" -v n="$lines" -v m="$count" 'BEGIN { printf "median: grep -c %.3f s (%.0f lines/s), log[] %.3f s (%.0f lines/s), both %d matched, log[]/grep time %.2f\n", g, n / g, c, n / c, m, c / g }'
build/bench/bench/log_bench dir "$(pwd)/$dir/app\\.log\\..*" ""
