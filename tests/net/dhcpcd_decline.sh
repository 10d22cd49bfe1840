#!/bin/bash
# dhcpcd probes the offered address with ARP before it takes it.  Here
# another host (client namespace 1) already holds 192.168.192.101, the first
# address of a fresh pool, on the link: dhcpcd sees it answer, DECLINEs it
# and starts again, and must then be offered and bind another address
# within its retry time.
source "$(dirname "$0")/e2e.sh"
e2e_up dcd 2
lab_client "$PREFIX" 1 ip addr add 192.168.192.101/24 dev tzc0
e2e_start_daemon
: >"$TMP/events"
# dhcpcd gives its hook script a clean environment, but for what the
# configuration's env lines add.
echo "env TUZ_OUT=$TMP/events" >"$TMP/conf"
# A mount namespace with tmpfs on /run and /var/lib/dhcpcd, so that dhcpcd
# writes nothing of the machine's.  Offered the squatted address again and
# again, it would probe and decline until the timeout ends it.
start=$SECONDS
lab_client "$PREFIX" 2 unshare -m sh -c '
  mount -t tmpfs lab /run
  mount -t tmpfs lab /var/lib/dhcpcd
  exec timeout 40 dhcpcd -4 -1 -B -G -t 30 -f "$1" -c "$2" tzc0' \
    dhcpcd "$TMP/conf" "$E2E_DIR/dhcpcd-event" >"$TMP/dhcpcd.log" 2>&1 ||
    fail "dhcpcd got no lease: $(cat "$TMP/dhcpcd.log" "$TMP/daemon")"
e2e_finish
grep -q 'claims 192.168.192.101' "$TMP/dhcpcd.log" ||
    fail "dhcpcd did not see the squatter: $(cat "$TMP/dhcpcd.log")"
grep -q 'DHCP decline' "$TMP/daemon" || fail "no DECLINE reached the daemon: $(cat "$TMP/daemon")"
got=$(grep '^dhcpcd BOUND' "$TMP/events" | head -1)
[ -n "$got" ] || fail "dhcpcd reported no lease: $(cat "$TMP/events" "$TMP/dhcpcd.log")"
expect_eq "address after the DECLINE" "$(field "$got" ip)" 192.168.192.102
echo "ok in $((SECONDS - start)) s: $(grep -E 'offered|claims|leased' "$TMP/dhcpcd.log" | tr '\n' ';')"
