#!/bin/bash
# profile_follows_server.sh: the router and the NetBIOS server, when not
# given, are host 11 of the server's network, in the generated header and in
# the manual page; reconfiguring the same build directory with a new server
# address moves them, and a router given explicitly stays as given.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# configure CMAKE ARGS...: configures (only) the one build directory.
configure() {
    cmake -S "$root" -B "$tmp/build" -G Ninja -DBUILD_TESTING=OFF "$@" >"$tmp/out" 2>&1 ||
        fail "configure $*: $(cat "$tmp/out")"
}
# expect ROUTER NETBIOS: what the header and the manual page hold.
expect() {
    local header=$tmp/build/generated/tuz_config.h man=$tmp/build/packaging/tuz_dhcpd.8.in
    grep -qxF "#define TUZ_ROUTER \"$1\"" "$header" ||
        fail "router: $(grep TUZ_ROUTER "$header"), expected $1"
    grep -qxF "#define TUZ_NETBIOS \"$2\"" "$header" ||
        fail "NetBIOS server: $(grep TUZ_NETBIOS "$header"), expected $2"
    grep -A1 -xF '.B Router' "$man" | grep -qxF "\\&$1" || fail "manual page router: expected $1"
    grep -A1 -xF '.B NetBIOS name server' "$man" | grep -qxF "\\&$2" ||
        fail "manual page NetBIOS server: expected $2"
}
configure
expect 192.168.192.11 192.168.192.11
configure -DTUZ_SERVER_IP=10.20.30.7
expect 10.20.30.11 10.20.30.11
grep -qF '10.20.30.101 to 10.20.30.199' "$tmp/build/packaging/tuz_dhcpd.8.in" ||
    fail "manual page: no pool 10.20.30.101 to 10.20.30.199"
configure -DTUZ_ROUTER=10.20.30.1
expect 10.20.30.1 10.20.30.11
configure -DTUZ_SERVER_IP=172.16.5.7 -DTUZ_ROUTER=
expect 172.16.5.11 172.16.5.11
echo "ok: router and NetBIOS server follow the server address on reconfigure"
