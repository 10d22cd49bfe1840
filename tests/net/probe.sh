#!/bin/bash
# probe.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: addresses checked by ARP
# ahead of need, in a side build in BUILD_DIR with TUZ_PROBE on and a lease
# file there.
#  - A host with a static 192.168.192.101 that never speaks DHCP answers the
#    probe of .101: the first new client is offered .102 at once.
#  - A host that takes .103 once .103 was checked free says so in its first
#    ARP: .103 is marked and never offered.
#  - A burst of 95 new clients is answered in full within a second, none of
#    them waiting for a probe, and is offered neither address.
#  - --leases shows both in use by their hosts, and --metrics counts one
#    conflict found by probe and one passively.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
src=$1 dir=$2
shift 2
e2e_side_build "$src" "$dir" -DTUZ_PROBE=ON -DTUZ_LEASE_FILE="$dir/leases" "$@"
DAEMON=$dir/net/tuz_dhcpd
rm -f "$dir/leases"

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
"$DAEMON" --metrics >"$TMP/metrics"
expect_eq "conflicts found by probe" \
    "$(awk '$1 == "tuz_dhcpd_conflicts_total{found=\"probe\"}" {print $2}' "$TMP/metrics")" 1
expect_eq "conflicts found passively" \
    "$(awk '$1 == "tuz_dhcpd_conflicts_total{found=\"passive\"}" {print $2}' "$TMP/metrics")" 1
e2e_finish
echo "ok: .101 answered the probe and .103 claimed by its host's ARP were held back;" \
    "the first client was offered .102 in $first_ms ms, 95 more in $last_ms ms"
