#!/bin/bash
# interface_follow.sh DAEMON SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: a daemon
# built for one interface follows it by name as it comes and goes.  Side
# builds in BUILD_DIR: one for tzbr0 (192.168.192.7), one for a second
# bridge tzbr1 of the same server namespace (192.168.192.8, router and DNS
# 192.168.192.12, so that its leases can be told apart, and a lease file
# for its counters).  Client 1 is on tzbr0, client 2 on tzbr1.
#  - The tzbr0 daemon, started before its bridge exists, says it waits and
#    serves udhcpc within 3 s of the bridge's creation.
#  - After each of these, udhcpc gets a lease within 3 s: the link down and
#    up; the address removed and added; the bridge deleted and made again,
#    twice; the client's veth taken off the bridge and put back.
#  - The console shows each gone and back line once, in order, with the new
#    bridge's index.
#  - With both daemons serving, each serves only its own segment, also while
#    the other's bridge is made again; the second counts its one move
#    (--metrics).
#  - Run as the unit runs it (nobody, CAP_NET_BIND_SERVICE only), the same
#    process serves the bridge made again, twice, with a lease within 3 s of
#    each return and no report.  When port 67 is held on the bridge made
#    again, it reports the bind and exits 1.
# The ok line gives the times from each bridge's return to the daemon's back
# line and to the client's first lease.
source "$(dirname "$0")/e2e.sh"
src=$2 dir=$3
shift 3
e2e_side_build "$src" "$dir/tzbr0" -DTUZ_INTERFACE=tzbr0 "$@"
e2e_side_build "$src" "$dir/tzbr1" -DTUZ_INTERFACE=tzbr1 -DTUZ_SERVER_IP=192.168.192.8 \
    -DTUZ_ROUTER=192.168.192.12 -DTUZ_DNS1=192.168.192.12 -DTUZ_LEASE_FILE="$dir/tzbr1.leases" "$@"
rm -f "$dir/tzbr1.leases"

# The server namespace without its bridge, and one client for each bridge
# to be.  The ports wait, unattached, for their bridges.
e2e_up follow 0
S=${PREFIX}s
ip -n "$S" link del tzbr0
for i in 1 2; do
    ip netns add "${PREFIX}c$i"
    ip -n "${PREFIX}c$i" link set lo up
    ip -n "$S" link add "tzp$i" type veth peer name tzc0 netns "${PREFIX}c$i"
    ip -n "$S" link set "tzp$i" up
    ip -n "${PREFIX}c$i" link set tzc0 up
    ip -n "${PREFIX}c$i" route add 255.255.255.255 dev tzc0
done

# make_bridge BRIDGE ADDRESS PORT: the bridge, its address and its port.
make_bridge() {
    ip -n "$S" link add "$1" type bridge forward_delay 0
    ip -n "$S" addr add "$2/24" dev "$1"
    ip -n "$S" link set "$1" up
    ip -n "$S" link set "$3" master "$1"
}
index_of() {
    ip -n "$S" -o link show "$1" | cut -d: -f1
}
now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# lease I SERVER WHAT: udhcpc in client I gets a lease from SERVER within
# 3 s; sets ELAPSED to the milliseconds it took.
lease() {
    local start got
    start=$(now_ms)
    got=$(lab_client "$PREFIX" "$1" timeout 10 busybox udhcpc -i tzc0 -f -q -n -t 4 -T 1 \
        -s "$TUZ_ROOT/scripts/udhcpc-event" 2>/dev/null | grep '^udhcpc bound' || true)
    ELAPSED=$(($(now_ms) - start))
    [ -n "$got" ] || fail "$3: client $1 got no lease: $(cat "$TMP"/d*[01])"
    expect_eq "$3: client $1's server" "$(field "$got" serverid)" "$2"
    [ "$ELAPSED" -le 3000 ] || fail "$3: client $1's lease took $ELAPSED ms"
}

# Times from a bridge's return to the daemon's back line and to the first
# lease, in ms.
BACKS=()
RETURNS=()
# remake BRIDGE ADDRESS PORT OUT N [timed]: deletes the bridge, waits for the
# daemon's N-th gone line in OUT, makes the bridge again.  timed: the time
# until the N-th back line in OUT is measured meanwhile, for back_time.
remake() {
    ip -n "$S" link del "$1"
    lab_wait_output_count "$4" "^:: interface $1 is gone; waiting for it$" "$5" ||
        fail "no gone line $5 for $1: $(cat "$4")"
    [ -z "${6:-}" ] || back_timer "$4" "$1" "$5"
    make_bridge "$1" "$2" "$3"
}
# back_timer OUT BRIDGE N: in the background, the ms from now until OUT
# holds N back lines of BRIDGE.
back_timer() {
    local start
    start=$(now_ms)
    (lab_wait_output_count "$1" "^:: interface $2 is back " "$3" &&
        echo $(($(now_ms) - start)) >"$TMP/back") &
    BACK_PID=$!
}
# back_time: the time of the last back_timer, into BACKS.
back_time() {
    wait "$BACK_PID" || fail "no back line within 3 s"
    BACKS+=("$(cat "$TMP/back")")
}
# lab_wait_output_count FILE PATTERN N: waits at most 3 s for N lines.
lab_wait_output_count() {
    local i
    for ((i = 0; i < 60; i++)); do
        [ "$(grep -cE -- "$2" "$1")" -ge "$3" ] && return 0
        sleep 0.05
    done
    return 1
}

# Started before its bridge exists.
lab_start_daemon "$PREFIX" "$dir/tzbr0/net/tuz_dhcpd" "$TMP/d0"
pid0=$LAB_DAEMON_PID
lab_wait_output "$TMP/d0" '^:: interface tzbr0 is not there yet; waiting for it$' 10 ||
    fail "no waiting line: $(cat "$TMP/d0" "$TMP/d0.err")"
sleep 1.2
kill -0 "$pid0" 2>/dev/null || fail "the daemon did not wait: $(cat "$TMP/d0" "$TMP/d0.err")"
make_bridge tzbr0 192.168.192.7 tzp1
lease 1 192.168.192.7 "bridge made after the start"
RETURNS+=("$ELAPSED")
indexes=()

ip -n "$S" link set tzbr0 down
sleep 1.2
ip -n "$S" link set tzbr0 up
lease 1 192.168.192.7 "link down and up"

ip -n "$S" addr del 192.168.192.7/24 dev tzbr0
sleep 1.2
ip -n "$S" addr add 192.168.192.7/24 dev tzbr0
lease 1 192.168.192.7 "address removed and added"

for n in 1 2; do
    remake tzbr0 192.168.192.7 tzp1 "$TMP/d0" "$n" timed
    lease 1 192.168.192.7 "bridge made again ($n)"
    RETURNS+=("$ELAPSED")
    back_time
    indexes+=("$(index_of tzbr0)")
done

ip -n "$S" link set tzp1 nomaster
sleep 1.2
ip -n "$S" link set tzp1 master tzbr0
lease 1 192.168.192.7 "veth off the bridge and back"

expected=":: interface tzbr0 is not there yet; waiting for it
:: interface tzbr0 is gone; waiting for it
:: interface tzbr0 is back (index ${indexes[0]}): serving
:: interface tzbr0 is gone; waiting for it
:: interface tzbr0 is back (index ${indexes[1]}): serving"
expect_eq "the interface lines" "$(grep '^:: interface ' "$TMP/d0")" "$expected"

# The second daemon on its own bridge.  Each serves its own segment, also
# while the other's bridge is made again.
make_bridge tzbr1 192.168.192.8 tzp2
lab_start_daemon "$PREFIX" "$dir/tzbr1/net/tuz_dhcpd" "$TMP/d1"
pid1=$LAB_DAEMON_PID
lab_wait_output "$TMP/d1" 'server_00\.working' 10 ||
    fail "the second daemon did not start serving: $(cat "$TMP/d1" "$TMP/d1.err")"
lease 2 192.168.192.8 "second daemon"
lease 1 192.168.192.7 "first daemon beside the second"
ip -n "$S" link del tzbr1
lease 1 192.168.192.7 "first daemon while tzbr1 is gone"
lab_wait_output_count "$TMP/d1" '^:: interface tzbr1 is gone; waiting for it$' 1 ||
    fail "no gone line for tzbr1: $(cat "$TMP/d1")"
back_timer "$TMP/d1" tzbr1 1
make_bridge tzbr1 192.168.192.8 tzp2
lease 2 192.168.192.8 "tzbr1 made again"
RETURNS+=("$ELAPSED")
back_time
remake tzbr0 192.168.192.7 tzp1 "$TMP/d0" 3 timed
lease 2 192.168.192.8 "second daemon while tzbr0 is made again"
lease 1 192.168.192.7 "tzbr0 made again beside tzbr1"
RETURNS+=("$ELAPSED")
back_time
# Neither daemon handled the other segment's client.
mac() {
    lab_client "$PREFIX" "$1" cat /sys/class/net/tzc0/address
}
grep -qi "$(mac 2)" "$TMP/d0" && fail "the tzbr0 daemon handled client 2: $(cat "$TMP/d0")"
grep -qi "$(mac 1)" "$TMP/d1" && fail "the tzbr1 daemon handled client 1: $(cat "$TMP/d1")"

# The second daemon counted its one move, in its lease file.
moves=$("$dir/tzbr1/net/tuz_dhcpd" --metrics | awk '$1 == "tuz_dhcpd_interface_moves_total" {print $2}')
expect_eq "the second daemon's count of moves" "$moves" 1
lab_stop_daemon "$pid1" || true
lab_stop_daemon "$pid0" || true

# From a folder that nobody can reach, wherever the checkout lies.
nobody=$(e2e_nobody_folder)
cp "$dir/tzbr0/net/tuz_dhcpd" "$nobody/"
printf '#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all,+net_bind_service --ambient-caps=-all,+net_bind_service --bounding-set=-all,+net_bind_service -- "%s"\n' \
    "$nobody/tuz_dhcpd" >"$TMP/as_unit"
chmod +x "$TMP/as_unit"
lab_start_daemon "$PREFIX" "$TMP/as_unit" "$TMP/d2"
pid2=$LAB_DAEMON_PID
lab_wait_output "$TMP/d2" 'server_00\.working' 10 ||
    fail "the unprivileged daemon did not start serving: $(cat "$TMP/d2" "$TMP/d2.err")"
lease 1 192.168.192.7 "unprivileged daemon"
for n in 1 2; do
    remake tzbr0 192.168.192.7 tzp1 "$TMP/d2" "$n" timed
    lease 1 192.168.192.7 "unprivileged daemon, bridge made again ($n)"
    RETURNS+=("$ELAPSED")
    back_time
    kill -0 "$pid2" 2>/dev/null || fail "the unprivileged daemon ended: $(cat "$TMP/d2")"
done
grep -q 'ERROR' "$TMP/d2" && fail "the unprivileged daemon reported: $(cat "$TMP/d2")"
expect_eq "the unprivileged daemon's back lines" "$(grep -c '^:: interface tzbr0 is back ' "$TMP/d2")" 2

# The move refused: port 67 is held on the bridge made again, by a socket
# bound to it under another name, before the rename lets the daemon see it.
ip -n "$S" link del tzbr0
lab_wait_output_count "$TMP/d2" "^:: interface tzbr0 is gone; waiting for it$" 3 ||
    fail "no gone line 3 for tzbr0: $(cat "$TMP/d2")"
ip -n "$S" link add tzbrx type bridge
lab_hold_port "$PREFIX" tzbrx || fail "socat did not bind port 67 on tzbrx"
holder=$LAB_HOLDER_PID
ip -n "$S" link set tzbrx name tzbr0
for ((i = 0; i < 60; i++)); do
    kill -0 "$pid2" 2>/dev/null || break
    sleep 0.05
done
rc=0
lab_stop_daemon "$pid2" || rc=$?
kill "$holder"
wait "$holder" 2>/dev/null || true
expect_eq "exit status of the unprivileged daemon with the port held" "$rc" 1
report="bind(fresh, (sockaddr *) &addr_local, sizeof(addr_local))
   ^ERROR: 98, Address already in use"
[[ "$(cat "$TMP/d2")" == *"$report"* ]] || fail "no report of the held port: $(cat "$TMP/d2")"

for out in "$TMP/d0" "$TMP/d1" "$TMP/d2"; do
    if grep -qE 'Sanitizer|runtime error' "$out.err"; then
        fail "a daemon's standard error: $(cat "$out.err")"
    fi
done
range() {
    printf '%s\n' "$@" | sort -n | sed -n '1p;$p' | paste -sd- -
}
echo "ok: served after the start, link, address, veth and ${#RETURNS[@]} bridge returns;" \
    "two daemons each on its own bridge; return to the back line $(range "${BACKS[@]}") ms" \
    "(${BACKS[*]}), to the first lease $(range "${RETURNS[@]}") ms (${RETURNS[*]});" \
    "unprivileged: served on by the same process, exit 1 with the port held"
