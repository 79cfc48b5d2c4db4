#!/bin/sh
# Builds OpenSSL's static libraries for 64-bit Windows from Debian's own source package, once,
# into the build tree (build/openssl-mingw/install); later runs find the stamp and do nothing.
# The source entries are copied from the machine's own apt sources, so the source matches the
# release the native build links.
set -e
cd "$(dirname "$0")/.."
top=${NVN_OPENSSL_MINGW_DIR:-$(pwd)/build/openssl-mingw}
prefix=$top/install
stamp=$top/built.stamp
[ -f "$stamp" ] && [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ] && exit 0

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive

# Source entries beside every binary entry the machine has, unless apt knows some already.
has_src() {
	grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
		grep -Eqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources
}
if ! has_src; then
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
	$sudo_cmd apt-get update -qq </dev/null >/dev/null
fi

# The source of the installed native package's version first, then every other version apt
# lists, newest first: a mirror may list a version whose files it no longer has.
installed=$(dpkg-query -W -f='${Version}' libssl-dev 2>/dev/null || true)
versions=$( { [ -n "$installed" ] && echo "$installed"; apt-cache showsrc openssl 2>/dev/null |
	sed -n 's/^Version: //p' | sort -r -V; } | awk '!seen[$0]++')
fetched=""
for v in $versions; do
	rm -rf "$top/src" && mkdir -p "$top/src"
	if (cd "$top/src" && apt-get source -qq "openssl=$v" </dev/null >"$top/source.log" 2>&1); then
		fetched=$v
		break
	fi
done
[ -n "$fetched" ] || { cat "$top/source.log" >&2; echo "openssl-mingw: apt-get source openssl failed" >&2; exit 1; }
srcdir=$(find "$top/src" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
[ -n "$srcdir" ] || { echo "openssl-mingw: apt-get source gave no source tree" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
cd "$srcdir"
./Configure mingw64 no-shared no-tests no-module --cross-compile-prefix=x86_64-w64-mingw32- \
	--prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >"$top/configure.log" 2>&1 ||
	{ tail -n 30 "$top/configure.log" >&2; exit 1; }
make -j "$jobs" build_libs >"$top/make.log" 2>&1 || { tail -n 30 "$top/make.log" >&2; exit 1; }
make install_dev >"$top/install.log" 2>&1 || { tail -n 30 "$top/install.log" >&2; exit 1; }
touch "$stamp"
