#!/bin/bash
# cross_daemon.sh DAEMON NATIVE_DAEMON: DAEMON, a daemon of another CPU run
# through its emulator (a script that execs qemu-user with it), serves busybox
# udhcpc the first address of the range with the whole network profile, and
# answers a real client's DISCOVER and REQUEST with the same bytes as
# NATIVE_DAEMON, this machine's build of the same source: no byte order or
# word size shows on the wire.  Each daemon starts fresh, so that both offer
# the same address.  PROBE names the native dhcp_probe.
source "$(dirname "$0")/e2e.sh"
NATIVE=$2
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
e2e_up x 1

# replies OUT: the OFFER and the ACK that the running daemon gives Android 9's
# DISCOVER and REQUEST, one line each: type, address, then the bytes in hex.
replies() {
    local probe=("$PROBE" -m)
    {
        lab_client "$PREFIX" 1 "${probe[@]}" android9_discover 1 4 1500
        lab_client "$PREFIX" 1 "${probe[@]}" android9_request 1 4 1500 192.168.192.101 192.168.192.7
    } | sed -n 's/^\([0-9]*\) \([0-9.]*\) 0 [0-9]* \([0-9a-f]*\)$/\1 \2 \3/p' >"$1"
}

e2e_start_daemon
got=$(e2e_udhcpc 1)
[ -n "$got" ] || fail "udhcpc got no lease: $(cat "$TMP/daemon" "$TMP/daemon.err")"
expect_eq address "$(field "$got" ip)" 192.168.192.101
expect_eq router "$(field "$got" router)" 192.168.192.11
expect_eq dns "$(field "$got" dns)" 8.8.8.8,4.4.4.4
expect_eq lease "$(field "$got" lease)" 60
e2e_finish

for which in cross native; do
    [ "$which" = cross ] || DAEMON=$NATIVE
    e2e_start_daemon
    replies "$TMP/$which"
    e2e_finish
done
expect_eq "replies" "$(cut -d' ' -f1,2 "$TMP/cross" | tr '\n' ' ')" "2 192.168.192.101 5 192.168.192.101 "
cmp -s "$TMP/cross" "$TMP/native" ||
    fail "the replies differ from the native daemon's: $(diff "$TMP/native" "$TMP/cross")"
echo "ok: $got; OFFER and ACK byte-identical to the native daemon's ($(awk '{print length($3) / 2}' "$TMP/cross" | tr '\n' ' ')bytes)"
