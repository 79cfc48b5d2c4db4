#!/bin/sh
# Builds the agent and runs it in the console with a copy of the sample configuration.
cd "$(dirname "$0")/.." || exit 1
./scripts/deps.sh || exit 1
./scripts/build.sh windows || exit 1
. ./scripts/wine-env.sh
nvn_wine_up
trap nvn_wine_down EXIT INT TERM
exe=build/windows/bin/norvane_agentd.exe
wine "$exe" -h
wine "$exe" -p
