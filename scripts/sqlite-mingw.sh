#!/bin/sh
# Builds SQLite's static library for 64-bit Windows from Debian's own source package, once,
# into the build tree (build/sqlite-mingw/install): the amalgamation is made from the source
# tree (it needs tclsh), then compiled with MinGW-w64. Later runs find the stamp and do nothing.
set -e
cd "$(dirname "$0")/.."
top=${NVN_SQLITE_MINGW_DIR:-$(pwd)/build/sqlite-mingw}
prefix=$top/install
stamp=$top/built.stamp

# What the agent's store needs: one connection shared by the agent's threads under the
# store's own lock, no extensions loaded at run time, double-quoted strings refused.
options="-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1 -DSQLITE_DQS=0 \
-DSQLITE_DEFAULT_MEMSTATUS=0 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_OMIT_DEPRECATED \
-DSQLITE_OMIT_SHARED_CACHE -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_MAX_EXPR_DEPTH=0 \
-DSQLITE_WIN32_NO_ANSI -ffunction-sections -fdata-sections"
installed=$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null || true)
wanted="sqlite3 ${installed:-any}: $options"
[ "$(cat "$stamp" 2>/dev/null)" = "$wanted" ] && [ -f "$prefix/lib/libsqlite3.a" ] && exit 0
rm -f "$stamp"
mkdir -p "$top"

. ./scripts/deb-source.sh
nvn_deb_source sqlite3 "$top" "$installed"

rm -rf "$top/amalgamation" && mkdir -p "$top/amalgamation"
cd "$top/amalgamation"
"$nvn_source_dir/configure" --disable-tcl >"$top/configure.log" 2>&1 || { tail -n 30 "$top/configure.log" >&2; exit 1; }
make sqlite3.c >"$top/make.log" 2>&1 || { tail -n 30 "$top/make.log" >&2; exit 1; }
# shellcheck disable=SC2086 # the options are words
x86_64-w64-mingw32-gcc $options -c sqlite3.c -o sqlite3.o >>"$top/make.log" 2>&1 ||
	{ tail -n 30 "$top/make.log" >&2; exit 1; }
rm -rf "$prefix" && mkdir -p "$prefix/lib" "$prefix/include"
x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o
cp sqlite3.h "$prefix/include/"
echo "$wanted" >"$stamp"
