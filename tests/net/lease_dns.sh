#!/bin/bash
# lease_dns.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: client names in DNS, end
# to end.  tuz_dhcpd --hosts keeps a hosts file in a folder that dnsmasq,
# as a DNS server only, serves with the configuration of docs/events-dns.md
# as written
# (but for the folder); dig asks it for nas.tuz.lan.  Before any lease the
# answer is NXDOMAIN; it is the client's address within 1 s of the ACK of
# udhcpc -x hostname:nas, and NXDOMAIN again within 1 s of the lease's end.
# dnsmasq runs in the lab's server namespace only, on its loopback.  A side
# build in BUILD_DIR with a lease time of 20 s and TUZ_LEASE_FILE in this
# run's TMP.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2
need_unstarted dnsmasq-base bind9-dnsutils
# The docs' recipe, as this test runs it (scripts/check-docs):
# docs: tuz-dhcpd.conf <<'EOF'
# docs: dnsmasq
# docs: @127.0.0.1 nas.tuz.lan
leases=$TMP/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" -DTUZ_LEASE_TIME=20 "$@"
DAEMON=$dir/net/tuz_dhcpd

mkdir "$TMP/hosts"
sed -n "/^sudo tee \/etc\/dnsmasq.d\/tuz-dhcpd.conf <<'EOF'$/,/^EOF$/p" "$TUZ_ROOT/docs/events-dns.md" |
    sed '1d;$d' | sed "s|/var/lib/tuz-dhcpd/hosts|$TMP/hosts|" >"$TMP/dnsmasq.conf"
grep -qx "hostsdir=$TMP/hosts" "$TMP/dnsmasq.conf" || fail "no recipe in docs/events-dns.md: $(cat "$TMP/dnsmasq.conf")"
cat >"$TMP/udhcpc-event" <<SCRIPT
#!/bin/sh
read up rest </proc/uptime
echo "\$up \$1 \$ip" >>"$TMP/acks"
exec "$TUZ_ROOT/scripts/udhcpc-event" "\$@"
SCRIPT
chmod +x "$TMP/udhcpc-event"

# ask: dig's status for nas.tuz.lan and the addresses it answers.
ask() {
    lab_server "$PREFIX" dig +tries=1 +time=1 @127.0.0.1 nas.tuz.lan A >"$TMP/dig" || true
    echo "$(sed -n 's/.*status: \([A-Z]*\),.*/\1/p' "$TMP/dig") $(awk '$4 == "A" {print $5}' "$TMP/dig")"
}
# until_answer ANSWER SECONDS: asks until the answer is ANSWER; prints the
# boot clock's time of that answer.
until_answer() {
    local i
    for ((i = 0; i < $2 * 20; i++)); do
        if [ "$(ask)" = "$1" ]; then
            cut -d' ' -f1 /proc/uptime
            return 0
        fi
        sleep 0.05
    done
    return 1
}
since() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'
}

e2e_up dns 1
e2e_start_daemon
ip netns exec "${PREFIX}s" "$DAEMON" --hosts "$TMP/hosts/hosts" >"$TMP/follower" 2>"$TMP/follower.err" &
ip netns exec "${PREFIX}s" dnsmasq -k -u root --conf-file="$TMP/dnsmasq.conf" --no-hosts \
    --listen-address=127.0.0.1 --bind-interfaces --pid-file= >"$TMP/dnsmasq" 2>&1 &
until_answer "NXDOMAIN " 5 >/dev/null || fail "no NXDOMAIN before the lease: $(cat "$TMP/dig" "$TMP/dnsmasq")"

lab_client "$PREFIX" 1 timeout 10 busybox udhcpc -i tzc0 -f -q -n -t 3 -T 1 -s "$TMP/udhcpc-event" \
    -x hostname:nas >/dev/null 2>&1 || fail "udhcpc got no lease"
acked=$(awk '$2 == "bound" {print $1}' "$TMP/acks")
answered=$(until_answer "NOERROR 192.168.192.101" 2) ||
    fail "no answer after the ACK: $(ask); $(cat "$TMP/hosts/hosts" "$TMP/dnsmasq" "$TMP/follower.err")"
up=$(since "$acked" "$answered")
awk -v d="$up" 'BEGIN { exit !(d <= 1) }' || fail "the name answered $up s after the ACK"
# udhcpc -q leaves its lease to run out, on the boot clock, a lease time
# after the second of its ACK.
end=$(awk -v a="$acked" 'BEGIN { printf "%d", int(a) + 20 }')
gone=$(until_answer "NXDOMAIN " 25) || fail "no NXDOMAIN after the lease's end: $(ask)"
down=$(since "$end" "$gone")
awk -v d="$down" 'BEGIN { exit !(d <= 1) }' || fail "NXDOMAIN $down s after the lease's end"
expect_eq "the follower's standard error" "$(cat "$TMP/follower.err")" ""
e2e_finish
echo "ok: nas.tuz.lan answered 192.168.192.101 $up s after the ACK, NXDOMAIN $down s after the lease's end"
