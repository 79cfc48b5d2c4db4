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

# The unit tests run in a new order each time; the seed is printed, and NVN_UNIT_SEED runs
# an order again. NVN_UNIT_REPEAT=3 also runs each program three times over, which finds a
# test that depends on what an earlier run of itself left behind, at three times the cost.
seed=${NVN_UNIT_SEED:-$(($(date +%s) % 99999 + 1))}
repeat=${NVN_UNIT_REPEAT:-1}
echo "unit tests in shuffled order, seed $seed, $repeat run(s) each"
nvn_wine_up
GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed GTEST_REPEAT=$repeat ctest --preset native --timeout 300 --no-tests=error ||
	status=1
GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed GTEST_REPEAT=$repeat ctest --preset windows --timeout 300 --no-tests=error ||
	status=1
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e || status=1
./scripts/fuzz.sh 20 || status=1
exit $status
