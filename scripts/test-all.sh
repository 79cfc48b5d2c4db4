#!/bin/sh
# Installs what is missing, checks the sources, builds both presets and runs every test:
# the unit tests under Wine and natively under the sanitizers, the end-to-end tests, and a
# short fuzz run.
cd "$(dirname "$0")/.." || exit 1
./scripts/deps.sh || exit 1
. ./scripts/wine-env.sh
trap nvn_wine_down EXIT INT TERM

status=0
/usr/bin/python3 scripts/check-source.py || status=1
./scripts/build.sh windows || exit 1
./scripts/build.sh native || exit 1

nvn_wine_up
ctest --preset native --timeout 300 --no-tests=error || status=1
ctest --preset windows --timeout 300 --no-tests=error || status=1
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e || status=1
./scripts/fuzz.sh 20 || status=1
exit $status
