#!/bin/bash
# lease_dns.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: client names in DNS, end
# to end.  tuz_dhcpd --hosts keeps a hosts file in a folder that dnsmasq,
# as a DNS server only, serves with the configuration of docs/events-dns.md
# as written (but for the folder); dig asks it.
#  - The NAS is reserved as nas: nas.tuz.lan answers its address alone,
#    before it asks and after clients that send NAS and nas asked too, and
#    wpad.tuz.lan, asked for by a client, is NXDOMAIN.
#  - laptop.tuz.lan is NXDOMAIN before any lease, the client's address
#    within 1 s of the ACK of udhcpc -x hostname:laptop, and NXDOMAIN again
#    within 1 s of the lease's end.
#  - Two clients named printer: printer.tuz.lan answers the first alone,
#    and the second within 1 s of the end of the first's lease.
# dnsmasq runs in the lab's server namespace only, on its loopback.  A side
# build in BUILD_DIR with a lease time of 20 s, the reservation of nas and
# TUZ_LEASE_FILE in this run's TMP.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2
need_unstarted dnsmasq-base bind9-dnsutils
# The docs' recipe, as this test runs it (scripts/check-docs):
# docs: tuz-dhcpd.conf <<'EOF'
# docs: dnsmasq
# docs: @127.0.0.1
leases=$TMP/leases
nas_mac=02:00:00:00:00:0a
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" -DTUZ_LEASE_TIME=20 \
    -DTUZ_RESERVATIONS="$nas_mac=192.168.192.10=nas" "$@"
DAEMON=$dir/net/tuz_dhcpd

mkdir "$TMP/hosts"
sed -n "/^sudo tee \/etc\/dnsmasq.d\/tuz-dhcpd.conf <<'EOF'$/,/^EOF$/p" "$TUZ_ROOT/docs/events-dns.md" |
    sed '1d;$d' | sed "s|/var/lib/tuz-dhcpd/hosts|$TMP/hosts|" >"$TMP/dnsmasq.conf"
grep -qx "hostsdir=$TMP/hosts" "$TMP/dnsmasq.conf" || fail "no recipe in docs/events-dns.md: $(cat "$TMP/dnsmasq.conf")"
cat >"$TMP/udhcpc-event" <<SCRIPT
#!/bin/sh
read up rest </proc/uptime
echo "\$up \$1 \$ip" >>"$TMP/acks.\$TUZ_CLIENT"
exec "$TUZ_ROOT/scripts/udhcpc-event" "\$@"
SCRIPT
chmod +x "$TMP/udhcpc-event"

# ask NAME: dig's status for NAME.tuz.lan and the addresses it answers.
ask() {
    lab_server "$PREFIX" dig +tries=1 +time=1 @127.0.0.1 "$1.tuz.lan" A >"$TMP/dig" || true
    echo "$(sed -n 's/.*status: \([A-Z]*\),.*/\1/p' "$TMP/dig") $(awk '$4 == "A" {print $5}' "$TMP/dig")"
}
# until_answer NAME ANSWER SECONDS: asks until the answer is ANSWER; prints
# the boot clock's time of that answer.
until_answer() {
    local i
    for ((i = 0; i < $3 * 20; i++)); do
        if [ "$(ask "$1")" = "$2" ]; then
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

# udhcpc I NAME [ARGS...]: udhcpc in client I with the host name NAME, its
# events in $TMP/acks.I.
udhcpc() {
    local i=$1 name=$2
    shift 2
    lab_client "$PREFIX" "$i" env TUZ_CLIENT="$i" timeout 30 busybox udhcpc -i tzc0 -f -n -t 3 -T 1 \
        -s "$TMP/udhcpc-event" -x "hostname:$name" "$@" >/dev/null 2>&1
}
# bound I: the boot clock's time and the address of client I's first ACK.
bound() {
    awk '$2 == "bound" {print $1, $3; exit}' "$TMP/acks.$1"
}

e2e_up dns 7
lab_client "$PREFIX" 1 ip link set tzc0 address "$nas_mac"
e2e_start_daemon
ip netns exec "${PREFIX}s" "$DAEMON" --hosts "$TMP/hosts/hosts" >"$TMP/follower" 2>"$TMP/follower.err" &
ip netns exec "${PREFIX}s" dnsmasq -k -u root --conf-file="$TMP/dnsmasq.conf" --no-hosts \
    --listen-address=127.0.0.1 --bind-interfaces --pid-file= >"$TMP/dnsmasq" 2>&1 &
until_answer laptop "NXDOMAIN " 5 >/dev/null || fail "no NXDOMAIN before the lease: $(cat "$TMP/dig" "$TMP/dnsmasq")"
expect_eq "nas before the NAS asks" "$(ask nas)" "NOERROR 192.168.192.10"

# The NAS, then a client that sends NAS, one that sends nas, and one that
# sends wpad.
udhcpc 1 nas -q || fail "the NAS got no lease"
expect_eq "the NAS's address" "$(bound 1 | cut -d' ' -f2)" 192.168.192.10
claim=([2]=NAS [3]=nas [4]=wpad)
for i in 2 3 4; do
    udhcpc "$i" "${claim[$i]}" -q || fail "the client named ${claim[$i]} got no lease"
done
sleep 0.3
expect_eq "nas after its claimants" "$(ask nas)" "NOERROR 192.168.192.10"
expect_eq "NAS after its claimants" "$(ask NAS)" "NOERROR 192.168.192.10"
expect_eq "wpad after its claimant" "$(ask wpad)" "NXDOMAIN "
expect_eq "the hosts file after the claimants" "$(cat "$TMP/hosts/hosts")" "192.168.192.10 nas nas.tuz.lan"
expect_eq "the follower's lines" "$(sed -E 's/ [0-9a-f]{2}(:[0-9a-f]{2}){5} 192\.168\.192\.1[0-9][0-9] / CLIENT ADDRESS /' "$TMP/follower.err")" \
    "tuz_dhcpd: names: CLIENT ADDRESS gets no name: NAS is held by the reservation $nas_mac 192.168.192.10
tuz_dhcpd: names: CLIENT ADDRESS gets no name: nas is held by the reservation $nas_mac 192.168.192.10
tuz_dhcpd: names: CLIENT ADDRESS gets no name: wpad is never given"

# A laptop, which leaves its lease to run out; then two printers, the
# first leaving its lease to run out, the second staying and renewing.
udhcpc 5 laptop -q || fail "udhcpc got no lease"
read -r acked laptop < <(bound 5)
answered=$(until_answer laptop "NOERROR $laptop" 2) ||
    fail "no answer after the ACK: $(ask laptop); $(cat "$TMP/hosts/hosts" "$TMP/dnsmasq" "$TMP/follower.err")"
up=$(since "$acked" "$answered")
awk -v d="$up" 'BEGIN { exit !(d <= 1) }' || fail "the name answered $up s after the ACK"
udhcpc 6 printer -q || fail "the first printer got no lease"
read -r printed printer1 < <(bound 6)
udhcpc 7 printer &
lab_wait_output "$TMP/acks.7" ' bound ' 10 || fail "the second printer got no lease"
read -r _ printer2 < <(bound 7)
sleep 0.3
expect_eq "printer with two claimants" "$(ask printer)" "NOERROR $printer1"

# udhcpc -q leaves its lease to run out, on the boot clock, a lease time
# after the second of its ACK.
end=$(awk -v a="$acked" 'BEGIN { printf "%d", int(a) + 20 }')
gone=$(until_answer laptop "NXDOMAIN " 25) || fail "no NXDOMAIN after the lease's end: $(ask laptop)"
down=$(since "$end" "$gone")
awk -v d="$down" 'BEGIN { exit !(d <= 1) }' || fail "NXDOMAIN $down s after the lease's end"
end=$(awk -v a="$printed" 'BEGIN { printf "%d", int(a) + 20 }')
moved=$(until_answer printer "NOERROR $printer2" 25) ||
    fail "printer did not move to the second: $(ask printer); $(cat "$TMP/hosts/hosts")"
handed=$(since "$end" "$moved")
awk -v d="$handed" 'BEGIN { exit !(d <= 1) }' || fail "printer answered the second $handed s after the first's end"
expect_eq "the follower's line of the second printer" "$(sed -n '4,$p' "$TMP/follower.err")" \
    "tuz_dhcpd: names: $(lab_client "$PREFIX" 7 cat /sys/class/net/tzc0/address) $printer2 gets no name: printer is held by $(lab_client "$PREFIX" 6 cat /sys/class/net/tzc0/address) $printer1"
e2e_finish
echo "ok: nas.tuz.lan answered the reservation alone beside NAS and nas, wpad.tuz.lan NXDOMAIN;" \
    "laptop.tuz.lan answered $up s after the ACK, NXDOMAIN $down s after the lease's end;" \
    "printer.tuz.lan the first printer, and the second $handed s after the first's end"
