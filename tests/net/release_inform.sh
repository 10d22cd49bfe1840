#!/bin/bash
# release_inform.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: a side build in
# BUILD_DIR with its lease file there.  ISC dhclient takes a lease, and
# `dhclient -r` gives it back: tuz_dhcpd --leases shows the address free at
# once, and dhclient coming back is given the same address.  Then dhcpcd on
# a host whose address is set by hand (192.168.192.50, outside the range)
# sends an INFORM and gets its options, without a lease: the pool is as it
# was.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2
leases=$dir/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" "$@"
DAEMON=$dir/net/tuz_dhcpd
rm -f "$leases"

# state ADDRESS: its state as tuz_dhcpd --leases shows it.
state() {
    "$DAEMON" --leases | awk -v a="$1" '$1 == a {print $2}'
}
# dhclient_up: dhclient in client 1 until it is bound, its lease line in
# $TMP/lease; it is killed by its PID once bound.
dhclient_up() {
    : >"$TMP/lease"
    lab_client "$PREFIX" 1 timeout 30 dhclient -4 -1 -e "TUZ_OUT=$TMP/lease" \
        -sf "$E2E_DIR/dhclient-event" -lf "$TMP/dhclient.leases" -pf "$TMP/dhclient.pid" tzc0 \
        2>"$TMP/dhclient.err" || fail "dhclient got no lease: $(cat "$TMP/dhclient.err" "$TMP/daemon")"
    local pid
    pid=$(cat "$TMP/dhclient.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
        for ((t = 0; t < 100; t++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
    fi
    field "$(grep '^dhclient' "$TMP/lease" | head -1)" ip
}

e2e_up rel 2
e2e_start_daemon
first=$(dhclient_up)
[ -n "$first" ] || fail "dhclient reported no address: $(cat "$TMP/lease" "$TMP/dhclient.err")"
expect_eq "state of $first once bound" "$(state "$first")" leased
# The event script records the lease and sets nothing: the address is set
# here, for dhclient -r sends its RELEASE from it to the server.
lab_client "$PREFIX" 1 ip addr add "$first/24" dev tzc0
# A PID file of its own: dhclient -r kills the process that the file names,
# and the one that took the lease has ended.
lab_client "$PREFIX" 1 timeout 30 dhclient -4 -r -sf "$E2E_DIR/dhclient-event" \
    -lf "$TMP/dhclient.leases" -pf "$TMP/release.pid" tzc0 2>>"$TMP/dhclient.err" ||
    fail "dhclient -r failed: $(cat "$TMP/dhclient.err")"
# The RELEASE is handled within milliseconds of its send; a loaded machine
# may take longer, but far less than the lease time, which alone would free
# the address otherwise.
for ((t = 0; t < 100; t++)); do
    [ "$(state "$first")" = free ] && break
    sleep 0.05
done
[ "$(state "$first")" = free ] ||
    fail "state of $first after dhclient -r: $(state "$first"); $(tail -20 "$TMP/daemon" "$TMP/dhclient.err")"
grep -qF "released: $first free" "$TMP/daemon" || fail "no RELEASE freed $first: $(cat "$TMP/daemon")"
lab_client "$PREFIX" 1 ip addr del "$first/24" dev tzc0
again=$(dhclient_up)
expect_eq "address given again after the release" "$again" "$first"

lab_client "$PREFIX" 2 ip addr add 192.168.192.50/24 dev tzc0
echo "env TUZ_OUT=$TMP/events" >"$TMP/conf"
: >"$TMP/events"
# A REQUEST that dhclient sent again before its ACK came is answered too,
# which moves its lease's end: the table is taken once it stands still.
"$DAEMON" --leases >"$TMP/before"
for ((t = 0; t < 10; t++)); do
    sleep 1.5
    "$DAEMON" --leases >"$TMP/still"
    cmp -s "$TMP/before" "$TMP/still" && break
    mv "$TMP/still" "$TMP/before"
done
lab_client "$PREFIX" 2 unshare -m sh -c '
  mount -t tmpfs lab /run
  mount -t tmpfs lab /var/lib/dhcpcd
  exec timeout 20 dhcpcd -4 -1 -B -t 10 -f "$1" -c "$2" --inform=192.168.192.50/24 tzc0' \
    dhcpcd "$TMP/conf" "$E2E_DIR/dhcpcd-event" >"$TMP/dhcpcd.log" 2>&1 ||
    fail "dhcpcd's INFORM got no answer: $(cat "$TMP/dhcpcd.log" "$TMP/daemon")"
"$DAEMON" --leases >"$TMP/after"
e2e_finish
got=$(grep '^dhcpcd INFORM' "$TMP/events" | head -1)
[ -n "$got" ] || fail "dhcpcd reported no INFORM: $(cat "$TMP/events" "$TMP/dhcpcd.log")"
expect_eq "router given to the INFORM" "$(field "$got" router)" 192.168.192.11
expect_eq "DNS servers given to the INFORM" "$(field "$got" dns)" 8.8.8.8,4.4.4.4
expect_eq "lease time given to the INFORM" "$(field "$got" lease)" ""
grep -q 'DHCP inform' "$TMP/daemon" || fail "no INFORM reached the daemon: $(cat "$TMP/daemon")"
diff "$TMP/before" "$TMP/after" >&2 || fail "the INFORM changed the pool"
echo "ok: $first free at once after dhclient -r and given again; INFORM: $got"
