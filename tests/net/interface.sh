#!/bin/bash
# interface.sh DAEMON SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: serving one
# interface.  The server namespace has two links: the served bridge, with a
# client, and an upstream veth with a client of its own.  A side build in
# BUILD_DIR with TUZ_INTERFACE=tzbr0:
#  - names the interface in its configuration block;
#  - binds port 67 beside a socket that holds it on the upstream link (the
#    device is set before the bind);
#  - ignores the upstream client's DISCOVER and REQUEST: no reply, no trace,
#    and the pool untouched (the served client then gets the first address);
#  - serves the bridge's client with no route for 255.255.255.255;
#  - in a namespace without the interface, says so and waits for it;
#  - with port 67 held on its own interface, reports the bind and exits 1.
# DAEMON, built for every interface, takes the upstream DISCOVER: its trace
# shows it and the pool entry is used.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
src=$2 dir=$3
shift 3
e2e_side_build "$src" "$dir" -DTUZ_INTERFACE=tzbr0 "$@"
bound=$dir/net/tuz_dhcpd

e2e_up iface 1
# Client 2 is upstream: a veth of its own into the server namespace, no bridge.
ip netns add "${PREFIX}c2"
ip -n "${PREFIX}c2" link set lo up
ip -n "${PREFIX}s" link add tzup0 type veth peer name tzc0 netns "${PREFIX}c2"
ip -n "${PREFIX}s" link set tzup0 up
ip -n "${PREFIX}c2" link set tzc0 up
ip -n "${PREFIX}c2" route add 255.255.255.255 dev tzc0
upstream_mac=02:00:07:00:00:00 # dhcp_probe's client 0 of seed 7
requester_mac=02:00:08:00:00:00

# The bound build, with no route for the limited broadcast, beside a holder
# of port 67 on the upstream link.
lab_server "$PREFIX" ip route del 255.255.255.255 dev tzbr0
lab_hold_port "$PREFIX" tzup0 || fail "socat did not bind port 67 on tzup0"
holder=$LAB_HOLDER_PID
lab_start_daemon "$PREFIX" "$bound" "$TMP/bound"
lab_wait_output "$TMP/bound" 'server_00\.working' 10 ||
    fail "the bound daemon did not start serving: $(cat "$TMP/bound" "$TMP/bound.err")"
grep -qxF '  interface:tzbr0' "$TMP/bound" || fail "no interface line: $(cat "$TMP/bound")"
got=$(lab_client "$PREFIX" 2 "$PROBE" 1 7 1500 | tail -1)
expect_eq "upstream DISCOVER" "$got" "sent 1 replies 0"
got=$(lab_client "$PREFIX" 2 "$PROBE" 1 8 1500 192.168.192.150 | tail -1)
expect_eq "upstream REQUEST" "$got" "sent 1 replies 0"
# Each probe waited 1.5 s for its reply: a message taken would be traced.
if grep -qiE "$upstream_mac|$requester_mac" "$TMP/bound"; then
    fail "the bound daemon handled an upstream message: $(cat "$TMP/bound")"
fi
lease=$(e2e_udhcpc 1)
[ -n "$lease" ] || fail "the served client got no lease: $(cat "$TMP/bound")"
expect_eq "served client's address" "$(field "$lease" ip)" 192.168.192.101
lab_stop_daemon || true
kill "$holder"
wait "$holder" 2>/dev/null || true
if grep -qE 'Sanitizer|runtime error' "$TMP/bound.err"; then
    fail "the bound daemon's standard error: $(cat "$TMP/bound.err")"
fi

# The default build takes the upstream DISCOVER from the one pool.  Its reply
# leaves by the bridge, the one route of the limited broadcast.
lab_server "$PREFIX" ip route add 255.255.255.255 dev tzbr0
e2e_start_daemon
lab_client "$PREFIX" 2 "$PROBE" 1 7 1500 >/dev/null
lab_wait_output "$TMP/daemon" "DHCP offer 192\.168\.192\.101" 5 ||
    fail "no offer to the upstream client: $(cat "$TMP/daemon")"
grep -qi "^$upstream_mac  DHCP discover" "$TMP/daemon" ||
    fail "no upstream DISCOVER in the trace: $(cat "$TMP/daemon")"
lease=$(e2e_udhcpc 1)
expect_eq "served client's address beside the upstream one" "$(field "$lease" ip)" 192.168.192.102
e2e_finish

# Port 67 held on the served bridge itself: the bind report and exit status
# 1, as for a daemon of every interface (a daemon that serves instead is
# stopped by the timeout).
lab_hold_port "$PREFIX" tzbr0 || fail "socat did not bind port 67 on tzbr0"
holder=$LAB_HOLDER_PID
rc=0
timeout 20 ip netns exec "${PREFIX}s" "$bound" >"$TMP/held" 2>"$TMP/held.err" || rc=$?
kill "$holder"
wait "$holder" 2>/dev/null || true
expect_eq "exit status with the port held on tzbr0" "$rc" 1
report="bind(so, (sockaddr *) &addr_local, sizeof(addr_local))
   ^ERROR: 98, Address already in use"
[[ "$(cat "$TMP/held")" == *"$report"* ]] ||
    fail "no report of the held port: $(cat -A "$TMP/held")"

# Where the interface does not exist: the waiting line, and no exit (the
# timeout ends it).
rc=0
timeout 3 unshare --net -- "$bound" >"$TMP/missing" 2>"$TMP/missing.err" || rc=$?
expect_eq "exit status without the interface (the timeout's)" "$rc" 124
grep -qxF ':: interface tzbr0 is not there yet; waiting for it' "$TMP/missing" ||
    fail "no waiting line without the interface: $(cat -A "$TMP/missing")"
grep -qF 'bind(' "$TMP/missing" && fail "bound without the interface: $(cat "$TMP/missing")"
echo "ok: bound to tzbr0, upstream DISCOVER and REQUEST ignored, served client got .101" \
    "without a broadcast route; unbound, the upstream DISCOVER took .101; port held on tzbr0:" \
    "exit 1; missing: waits"
