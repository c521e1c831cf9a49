#!/bin/sh
# Runs make in a copy of the checkout while a server started from its
# ./server is still running: the build must succeed, put the new binaries
# in place and leave the running server alone.  The copy and its build
# stay in WORK_DIR, in the test's own build tree: the checkout itself is
# only read.
# Usage: rebuild_beside_server.sh SOURCE_DIR WORK_DIR
set -u
src=$1
work=$2
copy=$work/checkout
build=$work/build
server=
# This runs under ctest, maybe under make: the outer make's job server and
# flags are not this build's.
unset MAKEFLAGS MFLAGS MAKELEVEL

stop() {
	case $server in
	'' | *[!0-9]*) ;;
	*) [ "$server" -gt 0 ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null ;;
	esac
}
trap stop EXIT

# What make needs of the checkout, without its build trees, its binaries
# or its history.
copy_checkout() {
	rm -rf "$work" && mkdir -p "$copy" || exit 1
	for entry in Makefile CMakeLists.txt srcs includes libvx man packaging; do
		cp -R "$src/$entry" "$copy/" || { echo "cannot copy $entry of the checkout" >&2; exit 1; }
	done
}

build() {
	if ! make -C "$copy" BUILD="$build" JOBS=2 >"$work/build.log" 2>&1; then
		cat "$work/build.log"
		echo "make failed $1" >&2
		exit 1
	fi
}

copy_checkout
build "before the server started"
: >"$work/server.out" || exit 1
(cd "$copy" && exec ./server >"$work/server.out") &
server=$!
# The PID line says the server is up and running from the file.
tries=0
until [ -s "$work/server.out" ]; do
	tries=$((tries + 1))
	[ "$tries" -le 300 ] || { echo "the server did not start" >&2; exit 1; }
	sleep 0.1
done
build "beside a running server"
kill -0 "$server" || { echo "the running server is gone" >&2; exit 1; }
for p in server client; do
	cmp -s "$copy/$p" "$build/$p" || { echo "./$p is not the new build" >&2; exit 1; }
done
