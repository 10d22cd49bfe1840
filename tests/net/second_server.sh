#!/bin/bash
# second_server.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: two servers with
# split ranges on one segment, as docs/sharing.md has them, with leases
# of 20 s.  Side builds in BUILD_DIR/a (192.168.192.7, .101 to .149) and
# BUILD_DIR/b (192.168.192.8, in a namespace of its own on the same bridge,
# .150 to .199).  Four busybox udhcpc clients that stay bound get leases from
# a while b is down; then b starts, a is killed, and every client holds an
# address of b's range within a lease time and 3 s, each address held once.
# A client rebinds at 7/8 of its lease and b NAKs the address of a's range;
# busybox udhcpc takes no NAK from a server other than its own, so it asks
# again only when its lease ends, which is at most a lease time after a's
# last ACK.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2
lease=20
# The docs' recipe, as this test builds it (scripts/check-docs):
# docs: -DTUZ_POOL_FIRST=192.168.192.101 -DTUZ_POOL_LAST=192.168.192.149
# docs: -DTUZ_SERVER_IP=192.168.192.8 -DTUZ_POOL_FIRST=192.168.192.150 -DTUZ_POOL_LAST=192.168.192.199
e2e_side_build "$src" "$dir/a" -DTUZ_LEASE_TIME=$lease -DTUZ_POOL_FIRST=192.168.192.101 \
    -DTUZ_POOL_LAST=192.168.192.149 "$@"
e2e_side_build "$src" "$dir/b" -DTUZ_LEASE_TIME=$lease -DTUZ_SERVER_IP=192.168.192.8 \
    -DTUZ_POOL_FIRST=192.168.192.150 -DTUZ_POOL_LAST=192.168.192.199 "$@"
DAEMON=$dir/a/net/tuz_dhcpd

n=4
e2e_up second $((n + 1))
# The second server's host: the last client namespace of the lab, given the
# server address .8.
host=$((n + 1))
lab_client "$PREFIX" $host ip addr add 192.168.192.8/24 dev tzc0

# address I: the address client I holds now, or nothing.
address() {
    lab_client "$PREFIX" "$1" ip -4 -o addr show dev tzc0 | awk '{sub("/.*", "", $4); print $4}'
}
# in_range ADDRESS FIRST LAST
in_range() {
    local h=${1##*.}
    [ "${1%.*}" = 192.168.192 ] && [ "$h" -ge "$2" ] && [ "$h" -le "$3" ]
}
# all_in FIRST LAST: every client holds one address, of FIRST to LAST.
all_in() {
    local i a
    for ((i = 1; i <= n; i++)); do
        a=$(address $i)
        [ "$(echo "$a" | grep -c .)" = 1 ] && in_range "$a" "$1" "$2" || return 1
    done
}

e2e_start_daemon
for ((i = 1; i <= n; i++)); do
    lab_client "$PREFIX" $i timeout 120 busybox udhcpc -i tzc0 -f -t 5 -T 1 \
        -s "$TUZ_ROOT/scripts/udhcpc-event" >"$TMP/client$i" 2>&1 &
done
for ((t = 0; t < 100; t++)); do
    all_in 101 149 && break
    sleep 0.1
done
all_in 101 149 || fail "the clients hold no addresses of a's range: $(cat "$TMP"/client*)"

: >"$TMP/b"
ip netns exec "${PREFIX}c$host" bash -c 'source "$1"; guard_lab; exec "$2"' lab \
    "$TUZ_ROOT/scripts/lib.sh" "$dir/b/net/tuz_dhcpd" >"$TMP/b" 2>"$TMP/b.err" &
b_pid=$!
lab_wait_output "$TMP/b" 'server_00\.working' 10 || fail "b did not start: $(cat "$TMP/b" "$TMP/b.err")"
killed=$(date +%s.%N)
lab_stop_daemon || true

limit=$((lease + 3))
until all_in 150 199; do
    elapsed=$(awk -v k="$killed" -v now="$(date +%s.%N)" 'BEGIN {print now - k}')
    awk -v e="$elapsed" -v l="$limit" 'BEGIN {exit !(e > l)}' &&
        fail "after ${elapsed} s a client still has no address of b's range: $(for ((i = 1; i <= n; i++)); do address $i; done | tr '\n' ' ')"
    sleep 0.2
done
moved=$(awk -v k="$killed" -v now="$(date +%s.%N)" 'BEGIN {printf "%.1f", now - k}')
held=$(for ((i = 1; i <= n; i++)); do address $i; done)
expect_eq "distinct addresses" "$(echo "$held" | sort -u | wc -l)" $n
grep -q 'DHCP NAK' "$TMP/b" || fail "b NAKed no address of a's range: $(cat "$TMP/b")"
kill "$b_pid" 2>/dev/null || true
wait "$b_pid" 2>/dev/null || true
! grep -qE 'Sanitizer|runtime error' "$TMP/b.err" || fail "b's standard error: $(cat "$TMP/b.err")"
echo "ok: $n clients of a moved to b within $moved s of a's end (leases of $lease s," \
    "at most $limit s): $(echo "$held" | tr '\n' ' ')"
