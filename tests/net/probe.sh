#!/bin/bash
# probe.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: addresses checked by ARP
# ahead of need, in a side build in BUILD_DIR/on with TUZ_PROBE on and a
# lease file, beside one in BUILD_DIR/off that is the same without it.
#  - A host with a static 192.168.192.101 that never speaks DHCP answers the
#    probe of .101: the first new client is offered .102 at once.
#  - A host that takes .103 once .103 was checked free says so in its first
#    ARP: .103 is marked and never offered.
#  - A burst of 95 new clients is answered in full within a second, none of
#    them waiting for a probe, and is offered neither address.
#  - The trace says why .101 was passed over, and a restart keeps both held
#    back (the lease file).
#  - --leases shows both in use by their hosts, and --metrics counts one
#    conflict found by probe and one passively.
#  - The bridge made again (a new interface index), the prober follows it:
#    a host claiming .102 there is seen, and a new client is offered .104,
#    past .101, .102 and .103.
#  - Without CAP_NET_RAW the daemon reports its packet socket refused, once,
#    and serves unchecked.
#  - Under a load of 200 DORAs a second (LOAD, bench/tuz_dhcp_load), with
#    the static host on the segment, every exchange completes with and
#    without the prober, two rounds of each in turn; their latencies are
#    printed, for the README.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
[ -x "${LOAD:-}" ] || fail "LOAD is not set to the tuz_dhcp_load program"
need python3-prometheus-client
src=$1 dir=$2
shift 2
leases=$dir/leases
e2e_side_build "$src" "$dir/on" -DTUZ_PROBE=ON -DTUZ_LEASE_FILE="$leases" "$@"
e2e_side_build "$src" "$dir/off" -DTUZ_PROBE=OFF -DTUZ_LEASE_FILE="$leases" "$@"
DAEMON=$dir/on/net/tuz_dhcpd
rm -f "$leases"

e2e_up probe 3
# Client 2 holds .101 as a printer set by hand would; client 3 is a host
# that takes .103 later.
lab_client "$PREFIX" 2 ip addr add 192.168.192.101/24 dev tzc0
mac101=$(lab_client "$PREFIX" 2 cat /sys/class/net/tzc0/address)
mac103=$(lab_client "$PREFIX" 3 cat /sys/class/net/tzc0/address)
e2e_start_daemon
lab_wait_output "$TMP/daemon" ':: probe: checking 4 addresses ahead by ARP on tzbr0' 5 ||
    fail "the prober did not start: $(cat "$TMP/daemon" "$TMP/daemon.err")"
# Three probes a second apart and a second's wait: the first checks are done.
sleep 4

lab_client "$PREFIX" 1 "$PROBE" 1 1 1000 >"$TMP/first"
expect_eq "the first new client's offer" "$(awk '$1 == 2 {print $2}' "$TMP/first")" 192.168.192.102
first_ms=$(awk '$1 == 2 {print $4}' "$TMP/first")
lab_wait_output "$TMP/daemon" "in use by $mac101 \\(probed\\): 192\\.168\\.192\\.101 held back" 2 ||
    fail "the trace does not say .101 was held back: $(cat "$TMP/daemon")"
[ "$first_ms" -lt 100 ] || fail "the first offer took $first_ms ms"

# .103 has been checked free by now; its new host's first ARP (for the
# server's address, as any first packet would need) marks it.
lab_client "$PREFIX" 3 ip addr add 192.168.192.103/24 dev tzc0
lab_client "$PREFIX" 3 busybox arping -c 1 -w 2 -I tzc0 192.168.192.7 >/dev/null ||
    fail "client 3 reached no server"
sleep 0.5

lab_client "$PREFIX" 1 "$PROBE" 95 2 1000 >"$TMP/burst"
expect_eq "answers to the burst" "$(tail -1 "$TMP/burst")" "sent 95 replies 95"
last_ms=$(awk 'NF == 4 {t = $4} END {print t}' "$TMP/burst")
[ "$last_ms" -lt 1000 ] || fail "the burst's last offer took $last_ms ms"
offered=$(awk '$1 == 2 {print $2}' "$TMP/burst" "$TMP/first")
for addr in 192.168.192.101 192.168.192.103; do
    ! echo "$offered" | grep -qx "$addr" || fail "$addr, in use, was offered"
done
expect_eq "distinct offers" "$(echo "$offered" | sort -u | wc -l)" 96

"$DAEMON" --leases >"$TMP/leases"
expect_eq ".101 in --leases" "$(awk '$1 == "192.168.192.101" {print $2, $3}' "$TMP/leases")" \
    "in-use $mac101"
expect_eq ".103 in --leases" "$(awk '$1 == "192.168.192.103" {print $2, $3}' "$TMP/leases")" \
    "in-use $mac103"
"$DAEMON" --metrics >"$TMP/text"
/usr/bin/python3 "$E2E_DIR/metrics_check.py" <"$TMP/text" >"$TMP/metrics" ||
    fail "the parser's check of:"$'\n'"$(cat "$TMP/text")"
expect_eq "conflicts found by probe" \
    "$(awk '$1 == "tuz_dhcpd_conflicts_total{found=\"probe\"}" {print $2}' "$TMP/metrics")" 1
expect_eq "conflicts found passively" \
    "$(awk '$1 == "tuz_dhcpd_conflicts_total{found=\"passive\"}" {print $2}' "$TMP/metrics")" 1
expect_eq "addresses in use in the pool's gauge" \
    "$(awk '$1 == "tuz_dhcpd_pool_addresses{state=\"in_use\"}" {print $2}' "$TMP/metrics")" 2
e2e_finish

# Held back, an address stays so across a restart: the lease file keeps it.
e2e_start_daemon
"$DAEMON" --leases >"$TMP/leases_again"
expect_eq ".101 in --leases after a restart" \
    "$(awk '$1 == "192.168.192.101" {print $2, $3}' "$TMP/leases_again")" "in-use $mac101"
grep -q ':: leases: .*: 98 kept, 0 freed' "$TMP/daemon" ||
    fail "the restart did not keep the 98 entries: $(grep ':: leases' "$TMP/daemon")"
e2e_finish

# The served interface made again: the prober follows the address's
# interface to its new index and sees the claims made there.
rm -f "$leases"
e2e_start_daemon
lab_wait_output "$TMP/daemon" ':: probe: checking' 5 || fail "the prober did not start"
sleep 4
lab_server "$PREFIX" ip link del tzbr0
lab_server "$PREFIX" ip link add tzbr0 type bridge forward_delay 0
lab_server "$PREFIX" ip addr add 192.168.192.7/24 dev tzbr0
lab_server "$PREFIX" ip link set tzbr0 up
lab_server "$PREFIX" ip route add 255.255.255.255 dev tzbr0
for i in 1 2 3; do
    lab_server "$PREFIX" ip link set "tzp$i" master tzbr0
done
index=$(lab_server "$PREFIX" cat /sys/class/net/tzbr0/ifindex)
lab_wait_output "$TMP/daemon" ":: probe: checking 4 addresses ahead by ARP on tzbr0 \\(index $index\\)" 5 ||
    fail "the prober did not follow tzbr0 to index $index: $(cat "$TMP/daemon")"
lab_client "$PREFIX" 3 ip addr add 192.168.192.102/24 dev tzc0
lab_client "$PREFIX" 3 busybox arping -c 1 -w 2 -s 192.168.192.102 -I tzc0 192.168.192.7 >/dev/null ||
    fail "client 3 reached no server from .102"
sleep 0.5
lab_client "$PREFIX" 1 "$PROBE" 1 3 1000 >"$TMP/moved"
expect_eq "the offer after the bridge was made again" "$(awk '$1 == 2 {print $2}' "$TMP/moved")" \
    192.168.192.104
e2e_finish

# Without CAP_NET_RAW there is no packet socket: the daemon says so once and
# serves unchecked.
rm -f "$leases"
printf '#!/bin/sh\nexec setpriv --bounding-set=-net_raw -- "%s"\n' "$DAEMON" >"$TMP/without_raw"
chmod +x "$TMP/without_raw"
probing=$DAEMON
DAEMON=$TMP/without_raw
e2e_start_daemon
lab_wait_output "$TMP/daemon" '!! probe: serving without checking addresses by ARP' 5 ||
    fail "no report of the refused packet socket: $(cat "$TMP/daemon")"
grep -q 'socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ARP))' "$TMP/daemon" ||
    fail "the report does not quote the call: $(cat "$TMP/daemon")"
lab_client "$PREFIX" 1 "$PROBE" 1 4 1000 >"$TMP/unchecked"
expect_eq "the offer without the prober's socket" "$(awk '$1 == 2 {print $2}' "$TMP/unchecked")" \
    192.168.192.101
sleep 1.5
expect_eq "reports of the refused socket" "$(grep -c '!! probe:' "$TMP/daemon")" 1
e2e_finish
DAEMON=$probing

# load NAME: the load's p50 and p99 against the daemon started, after its
# first checks.
load() {
    e2e_start_daemon
    sleep 4
    lab_client "$PREFIX" 1 "$LOAD" -c 20 -r 200 -t 5 >"$TMP/load"
    grep -q ' lost=0 ' "$TMP/load" && grep -q ' nak=0 ' "$TMP/load" ||
        fail "$1: not every exchange completed: $(cat "$TMP/load")"
    e2e_finish
    echo "$1 $(tr ' ' '\n' <"$TMP/load" | sed -n 's/^p50_us=//p;s/^p99_us=//p' | tr '\n' ' ')"
}
figures=""
for round in 1 2; do
    for build in off on; do
        DAEMON=$dir/$build/net/tuz_dhcpd
        rm -f "$leases"
        figures+="$(load $build | awk '{printf "%s %s/%s us; ", $1, $2, $3}')"
    done
done
echo "ok: .101 answered the probe and .103 claimed by its host's ARP were held back;" \
    "the first client was offered .102 in $first_ms ms, 95 more in $last_ms ms;" \
    "followed tzbr0 to index $index;" \
    "DORA at 200/s, p50/p99, prober off and on in turn: ${figures%; }"
