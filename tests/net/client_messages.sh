#!/bin/bash
# A real client's DISCOVER and its REQUEST, Android 9's of 286 and 298 bytes,
# sent as captured but for the hardware address and the addresses in options
# 50 and 54: the client's namespace receives the OFFER and then the ACK of
# the first address of the range, each the request's header with the reply's
# fields and the whole network profile.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
e2e_up msg 1
e2e_start_daemon
lab_client "$PREFIX" 1 "$PROBE" -m android9_discover 1 4 1500 >"$TMP/offer"
lab_client "$PREFIX" 1 "$PROBE" -m android9_request 1 4 1500 192.168.192.101 192.168.192.7 >"$TMP/ack"
e2e_finish
grep -q 'IP requested: 192.168.192.101' "$TMP/daemon" || fail "the daemon read no option 50: $(cat "$TMP/daemon")"

# The reply of type $1 (hex): op 2; htype, hlen, hops and xid as captured;
# secs, flags and ciaddr 0; yiaddr .101; siaddr the server; giaddr 0; the
# probe's chaddr 02:00:04:00:00:00; sname and file empty; then the options,
# the client's identifier (option 61) carried back last.
reply() {
    local name
    name=$(printf 'tuz.lan' | od -An -tx1 | tr -d ' \n')
    printf '02010600ef7ed25a0000000000000000c0a8c065c0a8c00700000000020004000000%0404d' 0
    printf '638253633501%s0104ffffff003604c0a8c00733040000003c0304c0a8c00b' "$1"
    printf '060808080808040404042c04c0a8c00b0f08%s003d07014c6af69ff627ff' "$name"
}
for step in offer:02 ack:05; do
    file=${step%:*}
    type=${step#*:}
    expect_eq "$file: replies" "$(tail -1 "$TMP/$file")" "sent 1 replies 1"
    read -r got_type got_yiaddr _ _ got_bytes <"$TMP/$file"
    expect_eq "$file: type" "$got_type" "$((10#$type))"
    expect_eq "$file: address" "$got_yiaddr" 192.168.192.101
    expect_eq "$file: bytes" "$got_bytes" "$(reply "$type")"
done
echo "ok: android9_discover got OFFER 192.168.192.101, android9_request ACK 192.168.192.101"
