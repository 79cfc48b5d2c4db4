# Sourced by the scripts that build a library for Windows from Debian's own source package:
# nvn_deb_source PACKAGE TOP NATIVE-VERSION unpacks the source of PACKAGE into TOP/src and
# sets nvn_source_dir. A source fetched for the same native release before is unpacked again
# from its files; otherwise the machine's own apt sources get source entries beside them, so
# the source matches the release the native build links.

# Source entries beside every binary entry the machine has, unless apt knows some already.
nvn_has_deb_src() {
	grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
		grep -Eqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources
}

nvn_add_deb_src() {
	sudo_cmd=""
	[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
	tmp=$(mktemp)
	for f in /etc/apt/sources.list.d/*.sources; do
		[ -f "$f" ] || continue
		# Deb822 stanzas: the same stanzas with source packages instead of binary ones.
		sed 's/^Types:.*/Types: deb-src/' "$f" >>"$tmp"
		echo >>"$tmp"
	done
	for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
		[ -f "$f" ] || continue
		sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$tmp.list"
	done
	if [ -s "$tmp" ]; then
		$sudo_cmd cp "$tmp" /etc/apt/sources.list.d/norvane-deb-src.sources
	fi
	if [ -s "$tmp.list" ]; then
		$sudo_cmd cp "$tmp.list" /etc/apt/sources.list.d/norvane-deb-src.list
	fi
	rm -f "$tmp" "$tmp.list"
	DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get update -qq </dev/null >/dev/null
}

nvn_deb_source() {
	package=$1 top=$2 installed=$3
	fetched=""
	if [ "$(cat "$top/src.release" 2>/dev/null)" = "${installed:-any}" ] &&
			dsc=$(ls "$top"/src/"${package}"_*.dsc 2>/dev/null) && [ -n "$dsc" ]; then
		find "$top/src" -mindepth 1 -maxdepth 1 -type d -name "${package}-*" -exec rm -rf {} +
		if (cd "$top/src" && dpkg-source -x "$(basename "$dsc")" >"$top/source.log" 2>&1); then
			fetched=$(sed -n 's/^Version: //p' "$dsc")
		fi
	fi
	if [ -z "$fetched" ] && ! nvn_has_deb_src; then
		nvn_add_deb_src
	fi
	# The source of the installed native package's version first, then every other version
	# apt lists, newest first: a mirror may list a version whose files it no longer has.
	[ -n "$fetched" ] || versions=$( { [ -n "$installed" ] && echo "$installed"; apt-cache showsrc "$package" 2>/dev/null |
		sed -n 's/^Version: //p' | sort -r -V; } | awk '!seen[$0]++')
	for v in $([ -n "$fetched" ] || echo "$versions"); do
		rm -rf "$top/src" && mkdir -p "$top/src"
		if (cd "$top/src" && apt-get source -qq "$package=$v" </dev/null >"$top/source.log" 2>&1); then
			fetched=$v
			break
		fi
	done
	[ -n "$fetched" ] || { cat "$top/source.log" >&2; echo "$package: apt-get source $package failed" >&2; return 1; }
	echo "${installed:-any}" >"$top/src.release"
	nvn_source_dir=$(find "$top/src" -mindepth 1 -maxdepth 1 -type d -name "${package}-*" | head -n 1)
	[ -n "$nvn_source_dir" ] || { echo "$package: apt-get source gave no source tree" >&2; return 1; }
}
