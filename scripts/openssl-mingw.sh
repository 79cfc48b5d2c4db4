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

# The Configure line. Only what the agent's TLS needs is built: TLS 1.2 and 1.3 with
# certificates (RSA, DSA and EC keys, CA and CRL checks), pre-shared keys (TLS 1.3 external
# keys and the TLS 1.2 PSK, DHE-PSK and ECDHE-PSK suites) and PEM files; the rest only makes
# the exe bigger. Each section of code goes in its own section, so that the exe's link
# drops those it never calls.
options="mingw64 no-shared no-tests no-module no-legacy no-engine no-dso no-comp no-dtls no-ssl3 \
no-srp no-ct no-ocsp no-cms no-ts no-cmp no-rfc3779 no-srtp no-nextprotoneg no-deprecated \
no-async no-autoload-config no-ec2m no-sm2 no-sm3 no-sm4 no-gost no-idea no-seed no-camellia no-aria \
no-bf no-cast no-des no-rc2 no-rc4 no-rc5 no-md4 no-mdc2 no-rmd160 no-whirlpool no-blake2 no-siphash \
no-scrypt no-siv no-ocb no-multiblock no-ssl-trace no-dgram no-filenames \
-ffunction-sections -fdata-sections"
# A tree built with another line, or for another native release, is built again.
installed=$(dpkg-query -W -f='${Version}' libssl-dev 2>/dev/null || true)
wanted="openssl ${installed:-any}: $options"
[ "$(cat "$stamp" 2>/dev/null)" = "$wanted" ] && [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ] &&
	exit 0
rm -f "$stamp"

# The source fetched for this native release before is unpacked again from its files.
fetched=""
if [ "$(cat "$top/src.release" 2>/dev/null)" = "${installed:-any}" ] && dsc=$(ls "$top"/src/openssl_*.dsc 2>/dev/null) &&
		[ -n "$dsc" ]; then
	find "$top/src" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' -exec rm -rf {} +
	if (cd "$top/src" && dpkg-source -x "$(basename "$dsc")" >"$top/source.log" 2>&1); then
		fetched=$(sed -n 's/^Version: //p' "$dsc")
	fi
fi

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive

# Source entries beside every binary entry the machine has, unless apt knows some already.
has_src() {
	grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
		grep -Eqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources
}
if [ -z "$fetched" ] && ! has_src; then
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
[ -n "$fetched" ] || versions=$( { [ -n "$installed" ] && echo "$installed"; apt-cache showsrc openssl 2>/dev/null |
	sed -n 's/^Version: //p' | sort -r -V; } | awk '!seen[$0]++')
for v in $([ -n "$fetched" ] || echo "$versions"); do
	rm -rf "$top/src" && mkdir -p "$top/src"
	if (cd "$top/src" && apt-get source -qq "openssl=$v" </dev/null >"$top/source.log" 2>&1); then
		fetched=$v
		break
	fi
done
[ -n "$fetched" ] || { cat "$top/source.log" >&2; echo "openssl-mingw: apt-get source openssl failed" >&2; exit 1; }
echo "${installed:-any}" >"$top/src.release"
srcdir=$(find "$top/src" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
[ -n "$srcdir" ] || { echo "openssl-mingw: apt-get source gave no source tree" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
cd "$srcdir"
# shellcheck disable=SC2086 # the options are words
./Configure $options --cross-compile-prefix=x86_64-w64-mingw32- \
	--prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >"$top/configure.log" 2>&1 ||
	{ tail -n 30 "$top/configure.log" >&2; exit 1; }
make -j "$jobs" build_libs >"$top/make.log" 2>&1 || { tail -n 30 "$top/make.log" >&2; exit 1; }
rm -rf "$prefix"
make install_dev >"$top/install.log" 2>&1 || { tail -n 30 "$top/install.log" >&2; exit 1; }
echo "$wanted" >"$stamp"
