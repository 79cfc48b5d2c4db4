#!/bin/sh
# Regular expression benchmark (not a test): builds regexp_bench optimised and without
# sanitizers in build/bench and runs it: how soon patterns too complex to compile or search
# are given up and with how much memory, the cost of one long line by its length, and the
# budgeted search of ordinary patterns against plain regexec over a page of 1 MB.
#     bench/regexp_bench.sh
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DNVN_BENCH=ON >/dev/null
cmake --build build/bench --target regexp_bench -j "$(nproc)" >/dev/null
build/bench/bench/regexp_bench
