#!/bin/sh
# Runs make in the checkout while a server started from ./server is still
# running: the build must succeed, put the new binaries in place and leave
# the running server alone.
# Usage: rebuild_beside_server.sh SOURCE_DIR SCRATCH_BUILD_DIR
set -u
src=$1
build=$2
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

build() {
	if ! make -C "$src" BUILD="$build" JOBS=2 >"$build.log" 2>&1; then
		cat "$build.log"
		echo "make failed $1" >&2
		exit 1
	fi
}

build "before the server started"
mkdir -p "$build" && : >"$build/server.out" || exit 1
(cd "$src" && exec ./server >"$build/server.out") &
server=$!
# The PID line says the server is up and running from the file.
tries=0
until [ -s "$build/server.out" ]; do
	tries=$((tries + 1))
	[ "$tries" -le 300 ] || { echo "the server did not start" >&2; exit 1; }
	sleep 0.1
done
build "beside a running server"
kill -0 "$server" || { echo "the running server is gone" >&2; exit 1; }
for p in server client; do
	cmp -s "$src/$p" "$build/$p" || { echo "./$p is not the new build" >&2; exit 1; }
done
