#!/bin/sh
# Builds a release: the product in a tree of its own (build/release), Authenticode-signed
# when a code-signing certificate is given, and dist/ with the installer package, the
# stripped exe, its debug information and their SHA-256 sums.
#   scripts/release.sh [--cert FILE --key FILE | --pfx FILE --password-file FILE]
#                      [--timestamp URL] [--build-dir DIR] [--dist DIR]
# The PKCS#12 password is read from the first line of its file; it is never a command-line
# argument, so it stays out of the process list, the build files and the log.
set -e
usage() {
	echo "usage: $0 [--cert FILE --key FILE | --pfx FILE --password-file FILE] [--timestamp URL]" \
		"[--build-dir DIR] [--dist DIR]" >&2
	exit 2
}
fail() { echo "release: $*" >&2; exit 1; }
absolute() { case $1 in /*) echo "$1" ;; *) echo "$(pwd)/$1" ;; esac; }

cert="" key="" pfx="" password_file="" timestamp="" build="" dist=""
while [ $# -gt 0 ]; do
	[ $# -ge 2 ] || usage
	case $1 in
	--cert) cert=$(absolute "$2") ;;
	--key) key=$(absolute "$2") ;;
	--pfx) pfx=$(absolute "$2") ;;
	--password-file) password_file=$(absolute "$2") ;;
	--timestamp) timestamp=$2 ;;
	--build-dir) build=$(absolute "$2") ;;
	--dist) dist=$(absolute "$2") ;;
	*) usage ;;
	esac
	shift 2
done
if [ -n "$pfx" ]; then
	[ -z "$cert$key" ] || fail "--pfx goes without --cert and --key"
	[ -n "$password_file" ] || fail "--pfx needs --password-file, the file holding its password"
elif [ -n "$cert$key" ]; then
	[ -n "$cert" ] && [ -n "$key" ] || fail "--cert and --key go together"
	[ -z "$password_file" ] || fail "--password-file belongs to --pfx"
else
	[ -z "$password_file$timestamp" ] || fail "--password-file and --timestamp need a certificate"
fi
for file in "$cert" "$key" "$pfx" "$password_file"; do
	[ -z "$file" ] || { [ -f "$file" ] && [ -r "$file" ]; } || fail "cannot read $file"
done

cd "$(dirname "$0")/.."
top=$(pwd)
build=${build:-$top/build/release}
dist=${dist:-$top/dist}

./scripts/openssl-mingw.sh
./scripts/sqlite-mingw.sh
# Every signing setting is given each time, so that none lingers from an earlier release
# in the same tree. Only the shipped files are built; the tests build in build/windows.
cmake --preset windows -B "$build" -DBUILD_TESTING=OFF \
	-DNVN_OPENSSL_MINGW_DIR="${NVN_OPENSSL_MINGW_DIR:-$top/build/openssl-mingw}/install" \
	-DNVN_SQLITE_MINGW_DIR="${NVN_SQLITE_MINGW_DIR:-$top/build/sqlite-mingw}/install" \
	-DNVN_SIGN_CERT="$cert" -DNVN_SIGN_KEY="$key" -DNVN_SIGN_PKCS12="$pfx" \
	-DNVN_SIGN_PASSWORD_FILE="$password_file" -DNVN_SIGN_TIMESTAMP_URL="$timestamp" >/dev/null
cmake --build "$build" --target msi_package -j "$(nproc 2>/dev/null || echo 2)"

version=$(sed -n 's/^#define NVN_VERSION *"\(.*\)"$/\1/p' "$build/generated/nvncommon/version.h")
revision=$(sed -n 's/^#define NVN_BUILD_REVISION *"\(.*\)"$/\1/p' "$build/generated/build_revision.h")
msi=norvane-agent-$version-x64.msi
[ -f "$build/$msi" ] || fail "the build made no $msi"

rm -rf "$dist"
mkdir -p "$dist"
cp "$build/$msi" "$build/bin/norvane_agentd.exe" "$build/bin/norvane_agentd.debug" "$dist/"
(cd "$dist" && sha256sum "$msi" norvane_agentd.exe norvane_agentd.debug >SHA256SUMS)

echo "release $version, revision $revision, in $dist:"
(cd "$dist" && ls -l "$msi" norvane_agentd.exe norvane_agentd.debug SHA256SUMS)
case $revision in
*-dirty) echo "release: note: the tree had uncommitted changes (revision $revision)" >&2 ;;
esac
