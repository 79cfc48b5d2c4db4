#!/bin/sh
# Active-checks benchmark (not a test): builds active_bench optimised and without
# sanitizers in build/bench, then times one upload of 16384, 32768 and 65535 values sent
# to a sink on loopback, and values stored into a full buffer of 65535 with 100 keys.
#     bench/active_bench.sh [port] [values to store]
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DNVN_BENCH=ON >/dev/null
cmake --build build/bench --target active_bench -j "$(nproc)" >/dev/null
build/bench/bench/active_bench "${1:-20151}" "${2:-1000000}"
