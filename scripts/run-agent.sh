#!/bin/sh
# Builds the agent and runs it in the console under Wine, listening on 127.0.0.1:10050
# with a copy of the sample configuration; Ctrl+C stops it.
cd "$(dirname "$0")/.." || exit 1
./scripts/deps.sh || exit 1
./scripts/build.sh windows || exit 1
. ./scripts/wine-env.sh
nvn_wine_up
trap nvn_wine_down EXIT INT TERM

run=build/run
mkdir -p "$run"
conf="$run/norvane_agentd.conf"
log="$run/norvane_agentd.log"
cp conf/norvane_agentd.conf "$conf"
{
	echo "Server=127.0.0.1"
	echo "ListenIP=127.0.0.1"
	echo "ListenPort=10050"
	echo "LogFile=Z:$(pwd)/$log" | tr / '\\'
} >>"$conf"

echo "configuration: $conf"
echo "log:           $log"
# printf %s: an echo of sh would turn the \n of the hint into a line break.
printf '%s\n' "ask it:        printf 'agent.ping\\n' | nc -q 5 127.0.0.1 10050"
wine build/windows/bin/norvane_agentd.exe -c "$(echo "Z:$(pwd)/$conf" | tr / '\\')" 2>&1 | tr -d '\r'
