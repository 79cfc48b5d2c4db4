#!/bin/sh
# Builds the installer package from norvane_agent.wxs: wixl with the variables of a
# defines file (NAME=VALUE lines, written by the build) and a version, then the table
# fix-ups that wixl's subset cannot express.
# usage: make-msi.sh DEFINES_FILE VERSION OUTPUT.msi
set -e
[ $# -eq 3 ] || { echo "usage: $0 DEFINES_FILE VERSION OUTPUT.msi" >&2; exit 2; }
defines=$1 version=$2 output=$3
here=$(cd "$(dirname "$0")" && pwd)
case $output in /*) ;; *) output=$(pwd)/$output ;; esac

# wixl finds source files only relative to the current folder: the files the defines
# name by absolute path are staged in one folder and named by their file names.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
set --
while IFS= read -r line; do
	[ -n "$line" ] || continue
	value=${line#*=}
	case $value in
	/*) cp "$value" "$stage/" && line="${line%%=*}=$(basename "$value")" ;;
	esac
	set -- "$@" -D "$line"
done < "$defines"
cd "$stage"

wixl -a x64 -o "$output" -D "Version=$version" "$@" "$here/norvane_agent.wxs" 2>"$output.log" || {
	cat "$output.log" >&2; exit 1; }
rm -f "$output.log"

# wixl writes rollback and commit actions as immediate ones. Their types: a DLL from the
# Binary table (1), in the script (1024), as rollback (256) or commit (512), without
# impersonation (2048), its result ignored (64).
msibuild "$output" -q "UPDATE CustomAction SET Type=3393 WHERE Action='RollbackConfig'"
msibuild "$output" -q "UPDATE CustomAction SET Type=3649 WHERE Action='CommitConfig'"
