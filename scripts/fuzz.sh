#!/bin/sh
# Builds the libFuzzer targets and runs each for the given number of seconds (default 60).
cd "$(dirname "$0")/.." || exit 1
seconds=${1:-60}
./scripts/build.sh fuzz >/dev/null || exit 1
status=0
ran=0
for target in build/fuzz/fuzz/fuzz_*; do
	[ -x "$target" ] || continue
	name=$(basename "$target")
	ran=$((ran + 1))
	corpus="build/fuzz/corpus/$name"
	artifacts="build/fuzz/artifacts/$name/"
	mkdir -p "$corpus" "$artifacts"
	seeds="tests/fuzz/corpus/${name#fuzz_}"
	[ -d "$seeds" ] || seeds=""
	# Regular expressions must keep within their budget of a few MB a pattern, on a stack
	# the size of the Windows threads' (2 MB): a larger one would hide a deep recursion.
	# The memory limit is on the process's size, so the sanitizer keeps few freed blocks
	# and returns freed pages soon; with its defaults its caches alone pass 256 MB.
	limits=""
	stack=$(ulimit -s)
	asan=${ASAN_OPTIONS:-}
	case $name in
	fuzz_regexp)
		limits="-rss_limit_mb=256"
		stack=2048
		asan="quarantine_size_mb=16:allocator_release_to_os_interval_ms=100${asan:+:$asan}"
		;;
	esac
	echo "fuzzing $name for ${seconds}s"
	# The code under test may print internal-error lines to standard error for hostile
	# input; -close_fd_mask=2 silences them while libFuzzer and the sanitizers still
	# report on a descriptor of their own. Crash inputs go to the artifacts folder.
	# shellcheck disable=SC2086
	if ! (ulimit -s "$stack" && ASAN_OPTIONS=$asan exec "$target" -max_total_time="$seconds" -print_final_stats=0 \
		-close_fd_mask=2 $limits -artifact_prefix="$artifacts" "$corpus" $seeds) \
		>"build/fuzz/$name.log" 2>&1; then
		tail -n 40 "build/fuzz/$name.log"
		status=1
	else
		grep '^Done ' "build/fuzz/$name.log"
	fi
done
# A build that produced no target must not pass as a clean fuzz run.
[ "$ran" -gt 0 ] || { echo "no fuzz targets in build/fuzz/fuzz" >&2; status=1; }
exit $status
