#!/bin/bash
# split_reboot.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: two servers with
# split ranges on one segment, as the README's recipe has them, both up:
# side builds in BUILD_DIR/a (192.168.192.7, .101 to .149) and BUILD_DIR/b
# (192.168.192.8, in a namespace of its own on the same bridge, .150 to
# .199).  Two clients of each, the lab's bare client, reboot 20 times: each
# time they broadcast an INIT-REBOOT for the addresses they hold, and each
# must get its own server's ACK of that very address and nothing from the
# other server, which leaves another server's clients alone instead of
# sending them a NAK that would make them start over.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
src=$1 dir=$2
shift 2
e2e_side_build "$src" "$dir/a" -DTUZ_POOL_FIRST=192.168.192.101 -DTUZ_POOL_LAST=192.168.192.149 "$@"
e2e_side_build "$src" "$dir/b" -DTUZ_SERVER_IP=192.168.192.8 -DTUZ_POOL_FIRST=192.168.192.150 \
    -DTUZ_POOL_LAST=192.168.192.199 "$@"
DAEMON=$dir/a/net/tuz_dhcpd

e2e_up split 3
host=3
lab_client "$PREFIX" $host ip addr add 192.168.192.8/24 dev tzc0
e2e_start_daemon
: >"$TMP/b"
ip netns exec "${PREFIX}c$host" bash -c 'source "$1"; guard_lab; exec "$2"' lab \
    "$TUZ_ROOT/scripts/lib.sh" "$dir/b/net/tuz_dhcpd" >"$TMP/b" 2>"$TMP/b.err" &
b_pid=$!
lab_wait_output "$TMP/b" 'server_00\.working' 10 || fail "b did not start: $(cat "$TMP/b" "$TMP/b.err")"

# reboots SEED FIRST: clients 0 and 1 of SEED, in client namespace 1, ask
# 20 times for FIRST and the address after it; every reply must be an ACK
# of the client's own address.
reboots() {
    local seed=$1 first=$2 k out want
    want=$(printf '5 %s 0\n5 %s 1' "$first" "${first%.*}.$((${first##*.} + 1))")
    for ((k = 1; k <= 20; k++)); do
        out=$(lab_client "$PREFIX" 1 "$PROBE" -n 2 "$seed" 400 "$first")
        expect_eq "replies to reboot $k of seed $seed" "$(echo "$out" | awk '$1 != "sent" {print $1, $2, $3}' |
            sort -k3)" "$want"
        expect_eq "count of reboot $k of seed $seed" "$(echo "$out" | tail -1)" "sent 2 replies 2"
    done
}
reboots 31 192.168.192.120
reboots 32 192.168.192.170
kill "$b_pid" 2>/dev/null || true
wait "$b_pid" 2>/dev/null || true
e2e_finish
! grep -qE 'Sanitizer|runtime error' "$TMP/b.err" || fail "b's standard error: $(cat "$TMP/b.err")"
for s in a b; do
    log=$TMP/daemon
    [ $s = b ] && log=$TMP/b
    ! grep -q 'DHCP NAK' "$log" || fail "$s sent a NAK: $(grep -B3 'DHCP NAK' "$log" | head -20)"
    expect_eq "INIT-REBOOTs $s left to the other server" \
        "$(grep -c 'outside the range: no reply' "$log")" 40
done
echo "ok: 2 clients of each of two servers rebooted 20 times, each ACKed its own address" \
    "by its own server, and the other stayed silent"
