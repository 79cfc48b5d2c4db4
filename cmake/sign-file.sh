#!/bin/sh
# Signs FILE in place: osslsigncode with the given arguments writes a signed copy, which
# then replaces FILE. When signing fails FILE is removed as well, so that a build run
# again makes and signs it anew instead of taking the unsigned file for done.
# usage: sign-file.sh OSSLSIGNCODE FILE [osslsigncode sign arguments...]
[ $# -ge 2 ] || { echo "usage: $0 OSSLSIGNCODE FILE [arguments...]" >&2; exit 2; }
tool=$1 file=$2
shift 2
signed=$file.signed
rm -f "$signed"
if ! output=$("$tool" sign "$@" -in "$file" -out "$signed" 2>&1); then
	rm -f "$signed" "$file"
	printf '%s\n' "$output" >&2
	echo "signing $file failed (osslsigncode's reason above)" >&2
	exit 1
fi
chmod "$(stat -c %a "$file")" "$signed"
mv -f "$signed" "$file"
