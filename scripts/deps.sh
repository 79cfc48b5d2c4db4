#!/bin/sh
# Installs the Debian packages the build and the tests need, only those that are missing.
set -e
need="cmake make g++ git mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 googletest
python3-pytest python3-dnslib gnulib wixl msitools autoconf automake clang libclang-rt-14-dev netcat-openbsd
libmd-dev gdb libssl-dev openssl dpkg-dev stunnel4 libsqlite3-dev tcl osslsigncode"
missing=""
for p in $need; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq </dev/null >/dev/null
# shellcheck disable=SC2086
$sudo_cmd apt-get install -y -qq --no-install-recommends $missing </dev/null >/dev/null
