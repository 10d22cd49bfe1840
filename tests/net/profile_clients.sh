#!/bin/bash
# profile_clients.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: the worked
# example of docs/profile.md, a small network with a NAS, a printer and a Raspberry Pi
# pinned to addresses, an NTP server, a search domain, a route to a VPN and
# an MTU, built in BUILD_DIR and served to real clients, each in a client
# namespace with the hardware address of its part:
#   busybox udhcpc as the NAS gets .20, its name and every option asked for;
#   ISC dhclient as the Pi gets .30, the routes and the NTP server;
#   systemd-networkd as the printer gets .150 and puts the routes and the
#     MTU on its link;
#   dhcpcd, an unknown client, gets the first address of the range and
#     applies the routes;
# then the same profile built with TUZ_KNOWN_ONLY gives the unknown client
# nothing and the NAS its address.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2
# The docs' recipe, as this test builds it (scripts/check-docs):
# docs: -DTUZ_RESERVATIONS=b8:27:eb:12:34:56=192.168.192.20=nas;3c:22:fb:aa:bb:cc=192.168.192.150=printer;dc:a6:32:01:02:03=192.168.192.30=pi
example=(
    "-DTUZ_RESERVATIONS=b8:27:eb:12:34:56=192.168.192.20=nas;3c:22:fb:aa:bb:cc=192.168.192.150=printer;dc:a6:32:01:02:03=192.168.192.30=pi"
    -DTUZ_NTP_SERVERS=192.168.192.5 -DTUZ_DOMAIN_SEARCH=home.lan
    -DTUZ_ROUTES=10.8.0.0/24=192.168.192.2 -DTUZ_MTU=1400
)
e2e_side_build "$src" "$dir/example" "$@" "${example[@]}"
e2e_side_build "$src" "$dir/known_only" -DTUZ_KNOWN_ONLY=ON "$@" "${example[@]}"
routes="10.8.0.0/24 via 192.168.192.2"

e2e_up prof 4
# The NAS, the Pi, the printer, and an unknown client.
macs=(b8:27:eb:12:34:56 dc:a6:32:01:02:03 3c:22:fb:aa:bb:cc 02:00:00:00:77:01)
for i in 1 2 3 4; do
    lab_client "$PREFIX" "$i" ip link set tzc0 address "${macs[$((i - 1))]}"
done
DAEMON=$dir/example/net/tuz_dhcpd
e2e_start_daemon

# busybox udhcpc asks for the NTP servers itself, for the rest with -O.
cat >"$TMP/udhcpc-env" <<'EOF'
#!/bin/sh
[ "$1" = bound ] && echo "udhcpc bound ip=$ip hostname=$hostname ntpsrv=$ntpsrv search=$search mtu=$mtu staticroutes=$staticroutes"
exit 0
EOF
chmod +x "$TMP/udhcpc-env"
nas=$(lab_client "$PREFIX" 1 timeout 20 busybox udhcpc -i tzc0 -f -q -n -t 3 -T 1 \
    -O hostname -O search -O staticroutes -O mtu -s "$TMP/udhcpc-env" 2>/dev/null | grep '^udhcpc bound' || true)
[ -n "$nas" ] || fail "udhcpc got no lease: $(cat "$TMP/daemon")"
expect_eq "udhcpc: address" "$(field "$nas" ip)" 192.168.192.20
expect_eq "udhcpc: host name" "$(field "$nas" hostname)" nas
expect_eq "udhcpc: ntpsrv" "$(field "$nas" ntpsrv)" 192.168.192.5
expect_eq "udhcpc: search" "$(field "$nas" search)" home.lan
expect_eq "udhcpc: mtu" "$(field "$nas" mtu)" 1400
expect_eq "udhcpc: staticroutes" "${nas#*staticroutes=}" \
    "10.8.0.0/24 192.168.192.2 0.0.0.0/0 192.168.192.11"

cat >"$TMP/dhclient.conf" <<'EOF'
option rfc3442-classless-static-routes code 121 = array of unsigned integer 8;
request subnet-mask, routers, domain-name-servers, host-name, ntp-servers,
    rfc3442-classless-static-routes, domain-search, interface-mtu;
EOF
cat >"$TMP/dhclient-env" <<'EOF'
#!/bin/sh
case "$reason" in
BOUND) echo "dhclient $reason ip=$new_ip_address hostname=$new_host_name ntp=$new_ntp_servers" \
    "search=$new_domain_search mtu=$new_interface_mtu routes=$new_rfc3442_classless_static_routes" >>"$TUZ_OUT" ;;
esac
exit 0
EOF
chmod +x "$TMP/dhclient-env"
lab_client "$PREFIX" 2 timeout 30 dhclient -4 -1 -e "TUZ_OUT=$TMP/dhclient" -cf "$TMP/dhclient.conf" \
    -sf "$TMP/dhclient-env" -lf "$TMP/leases" -pf "$TMP/dhclient.pid" tzc0 2>"$TMP/dhclient.err" ||
    fail "dhclient got no lease: $(cat "$TMP/dhclient.err" "$TMP/daemon")"
[ -s "$TMP/dhclient.pid" ] && kill "$(cat "$TMP/dhclient.pid")" 2>/dev/null || true
pi=$(grep '^dhclient BOUND' "$TMP/dhclient" | head -1)
expect_eq "dhclient: address" "$(field "$pi" ip)" 192.168.192.30
expect_eq "dhclient: host name" "$(field "$pi" hostname)" pi
expect_eq "dhclient: ntp servers" "$(field "$pi" ntp)" 192.168.192.5
expect_eq "dhclient: mtu" "$(field "$pi" mtu)" 1400
# Each route as dhclient writes it: prefix length, the network's
# significant octets, the gateway.
expect_eq "dhclient: routes" "${pi#*routes=}" "24 10 8 0 192 168 192 2 0 192 168 192 11"

# networkd takes the MTU only when told to.
log=$TMP/networkd.log
e2e_networkd 3 40 "[DHCPv4]" "UseMTU=yes" >"$log" &
networkd=$!
for ((i = 0; i < 150; i++)); do
    lab_client "$PREFIX" 3 ip route show | grep -q "^$routes" && break
    sleep 0.1
done
printer_routes=$(lab_client "$PREFIX" 3 ip route show | grep -E '^(default|10\.8\.0\.0/24) ' | sort | tr '\n' ';')
printer_address=$(lab_client "$PREFIX" 3 ip -4 -o addr show dev tzc0 | awk '{print $4}')
printer_mtu=$(lab_client "$PREFIX" 3 ip -o link show dev tzc0 | sed -n 's/.* mtu \([0-9]*\) .*/\1/p')
e2e_stop_networkd
wait "$networkd" || true
expect_eq "networkd: address" "$printer_address" 192.168.192.150/24
expect_eq "networkd: mtu of tzc0" "$printer_mtu" 1400
[[ "$printer_routes" == *"$routes "* && "$printer_routes" == *"default via 192.168.192.11 "* ]] ||
    fail "networkd: routes '$printer_routes': $(grep DHCPv4 "$log")"

: >"$TMP/dhcpcd.events"
cat >"$TMP/dhcpcd-hook" <<'EOF'
#!/bin/sh
[ "$reason" = BOUND ] && echo "dhcpcd $reason ip=$new_ip_address routes=$(ip route show | grep '^10\.8\.' | tr ' ' _)" >>"$TUZ_OUT"
EOF
chmod +x "$TMP/dhcpcd-hook"
printf 'env TUZ_OUT=%s\noption classless_static_routes\n' "$TMP/dhcpcd.events" >"$TMP/dhcpcd.conf"
lab_client "$PREFIX" 4 unshare -m sh -c '
  mount -t tmpfs lab /run
  mount -t tmpfs lab /var/lib/dhcpcd
  exec timeout 30 dhcpcd -4 -1 -B -A -t 20 -f "$1" -c "$2" tzc0' \
    dhcpcd "$TMP/dhcpcd.conf" "$TMP/dhcpcd-hook" >"$TMP/dhcpcd.log" 2>&1 ||
    fail "dhcpcd got no lease: $(cat "$TMP/dhcpcd.log" "$TMP/daemon")"
unknown=$(grep '^dhcpcd BOUND' "$TMP/dhcpcd.events" | head -1 || true)
[ -n "$unknown" ] || fail "dhcpcd reported no lease: $(cat "$TMP/dhcpcd.events" "$TMP/dhcpcd.log")"
expect_eq "dhcpcd: address" "$(field "$unknown" ip)" 192.168.192.101
[[ "$(field "$unknown" routes | tr _ ' ')" == "$routes dev tzc0 "* ]] ||
    fail "dhcpcd: routes '$(field "$unknown" routes)': $(cat "$TMP/dhcpcd.log")"
e2e_finish

DAEMON=$dir/known_only/net/tuz_dhcpd
e2e_start_daemon
none=$(e2e_udhcpc 4)
[ -z "$none" ] || fail "an unknown client got a lease from the known-only build: $none"
grep -q 'unknown client: ignored' "$TMP/daemon" || fail "no trace of the unknown client: $(cat "$TMP/daemon")"
known=$(e2e_udhcpc 1)
expect_eq "known-only build: the NAS's address" "$(field "$known" ip)" 192.168.192.20
e2e_finish

echo "ok: udhcpc (NAS): $nas"
echo "ok: dhclient (Pi): $pi"
echo "ok: networkd (printer): $printer_address mtu $printer_mtu routes $printer_routes"
echo "ok: dhcpcd (unknown): $unknown"
echo "ok: known-only build: unknown client ignored, NAS $(field "$known" ip)"
