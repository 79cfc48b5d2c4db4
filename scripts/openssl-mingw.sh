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

. ./scripts/deb-source.sh
nvn_deb_source openssl "$top" "$installed"
srcdir=$nvn_source_dir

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
