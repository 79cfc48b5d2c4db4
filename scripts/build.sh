#!/bin/sh
# Configures and builds one preset (windows, native or fuzz).
set -e
cd "$(dirname "$0")/.."
preset=${1:-windows}
jobs=$(nproc 2>/dev/null || echo 2)
# The Windows build links OpenSSL and SQLite built from Debian's source once into the build tree.
[ "$preset" != windows ] || ./scripts/openssl-mingw.sh
[ "$preset" != windows ] || ./scripts/sqlite-mingw.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
