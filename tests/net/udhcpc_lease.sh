#!/bin/bash
# busybox udhcpc gets the first address of the range from a fresh daemon,
# with the whole network profile, and can reach the server with it.
source "$(dirname "$0")/e2e.sh"
e2e_up udh 1
e2e_start_daemon
got=$(e2e_udhcpc 1)
[ -n "$got" ] || fail "udhcpc got no lease: $(cat "$TMP/daemon")"
expect_eq address "$(field "$got" ip)" 192.168.192.101
expect_eq prefix "$(field "$got" mask)" 24
expect_eq router "$(field "$got" router)" 192.168.192.11
expect_eq dns "$(field "$got" dns)" 8.8.8.8,4.4.4.4
expect_eq lease "$(field "$got" lease)" 60
expect_eq "server id" "$(field "$got" serverid)" 192.168.192.7
expect_eq domain "$(field "$got" domain)" tuz.lan
expect_eq netbios "$(field "$got" wins)" 192.168.192.11
lab_client "$PREFIX" 1 busybox ping -c 1 -W 2 192.168.192.7 >/dev/null ||
    fail "client with 192.168.192.101 cannot reach the server"
e2e_finish
echo "ok: $got"
