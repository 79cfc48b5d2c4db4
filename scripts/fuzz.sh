#!/bin/sh
# Builds the libFuzzer targets and runs each for the given number of seconds (default 60).
cd "$(dirname "$0")/.." || exit 1
seconds=${1:-60}
./scripts/build.sh fuzz >/dev/null || exit 1
status=0
for target in build/fuzz/fuzz/fuzz_*; do
	[ -x "$target" ] || continue
	name=$(basename "$target")
	corpus="build/fuzz/corpus/$name"
	mkdir -p "$corpus"
	seeds="tests/fuzz/corpus/${name#fuzz_}"
	[ -d "$seeds" ] || seeds=""
	echo "fuzzing $name for ${seconds}s"
	# shellcheck disable=SC2086
	if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" $seeds \
		>"build/fuzz/$name.log" 2>&1; then
		tail -n 40 "build/fuzz/$name.log"
		status=1
	fi
done
exit $status
