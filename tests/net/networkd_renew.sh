#!/bin/bash
# systemd-networkd renews at T1 by unicast, from a UDP socket bound to its
# address, and must keep its lease that way: the ACK of the renewal reaches
# that socket at once, about 30 s into the 60 s lease, and no rebinding
# follows, with the client identifier it sends.  networkd runs on its own in
# the client namespace, with /sys
# read-only so that it does not wait for udev, and its runtime directories
# on a tmpfs of a mount namespace of its own, where the machine's own
# network files are hidden.
source "$(dirname "$0")/e2e.sh"
e2e_up nwd 1
e2e_start_daemon
log=$TMP/networkd.log
# Each line of networkd's debug log, stamped with the seconds it arrived.
e2e_networkd 1 60 |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$log" &
stamper=$!
stop_networkd() {
    e2e_stop_networkd
    wait "$stamper" || true
}
# T1 falls 29 to 30 s after the ACK; the renewal's own ACK must follow it at
# once, and at T2 (52 s) a lost one would show as a rebinding.
lab_wait_output "$log" 'DHCPv4 client: ACK' 15 || fail "networkd got no lease: $(grep DHCPv4 "$log")"
lab_wait_output "$log" 'REQUEST \(renewing\)' 40 || fail "networkd did not renew: $(grep DHCPv4 "$log")"
for ((i = 0; i < 50; i++)); do
    awk '/REQUEST \(renewing\)/ { r = 1 } r && /DHCPv4 client: ACK/ { found = 1 } END { exit !found }' "$log" && break
    sleep 0.1
done
stop_networkd
e2e_finish

exchange=$(grep -E 'DHCPv4 client: (DISCOVER|OFFER|REQUEST|ACK|NAK|Received message)' "$log")
# Seconds from the first ACK to the renewal and to its ACK, and the socket
# that ACK came in on.
read -r renew acked socket < <(echo "$exchange" | awk '
    / client: ACK/ && !b { b = $1; next }
    /REQUEST \(renewing\)/ && b && !r { r = $1; next }
    /Received message from/ && r && !a { s = $(NF - 2) }
    / client: ACK/ && r && !a { a = $1 }
    END { printf "%.1f %.1f %s\n", r ? r - b : -1, a ? a - b : -1, s ? s : "none" }')
summary="renewal at ${renew} s, its ACK at ${acked} s of the lease, received on the $socket socket"
echo "$exchange" | grep -q 'REQUEST (rebinding)' && fail "networkd rebound: $summary; $exchange"
awk -v r="$renew" -v a="$acked" 'BEGIN { exit !(r >= 25 && r <= 35 && a >= r && a - r <= 2) }' ||
    fail "no ACK right after the renewal at T1: $summary; $exchange"
expect_eq "socket of the renewal's ACK" "$socket" UDP
# Its client identifier (DUID-based), by which the daemon knows it.
grep -q '\[61, len:' "$TMP/daemon" || fail "networkd sent no client identifier: $(cat "$TMP/daemon")"
echo "ok: networkd bound, $summary, no rebinding"
