#!/bin/bash
# lease_events.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: tuz_dhcpd --events and
# --hosts beside a daemon that keeps its leases in a file, with busybox
# udhcpc and the bare probe as clients, and a script that records each call
# with the boot clock's time (/proc/uptime reads CLOCK_BOOTTIME).
#  - Started before the daemon, the follower says once that the file is not
#    there, and once it is, calls old for the reservation, with an empty
#    TUZ_LEASE_EXPIRES and no environment but PATH and the TUZ_ variables.
#  - udhcpc -x hostname:nas gives add with its name within 0.5 s of its ACK,
#    its renewal at T1 old with the lease's new end, and, killed, del
#    within 0.5 s of the lease's end; the hosts file names it meanwhile.
#  - A DECLINE gives del.
#  - Names that a script must never take (shell syntax, control bytes, 32
#    bytes, none at all) give add without a NAME, and nothing runs through
#    a shell.
#  - A name held by a lease, asked for in another case, and a blocked name
#    give add without a NAME, no line in the hosts file, and one line on
#    the follower's standard error each.
# A side build in BUILD_DIR with a lease time of 20 s and TUZ_LEASE_FILE in
# this run's TMP.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2
leases=$TMP/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" -DTUZ_LEASE_TIME=20 "$@"
DAEMON=$dir/net/tuz_dhcpd

# uptime: the boot clock now, in seconds with two decimals.
uptime() {
    cut -d' ' -f1 /proc/uptime
}
# within LIMIT A B: B comes at most LIMIT seconds after A.  B may come
# before A: the follower may see an ACK in the table before the client has
# run its script, and a lease's end is known from the client's side to the
# second only.
within() {
    awk -v l="$1" -v a="$2" -v b="$3" 'BEGIN { exit !(b - a <= l) }'
}

calls=$TMP/calls
cat >"$TMP/record" <<SCRIPT
#!/bin/sh
read up rest </proc/uptime
printf '%s %s|%s|%s|%s|%s\n' "\$up" "\$*" "\$#" "\$TUZ_LEASE_EXPIRES" "\$TUZ_LEASE_LENGTH" "\$TUZ_DOMAIN" >>"$calls"
[ -e "$TMP/env" ] || env >"$TMP/env"
SCRIPT
chmod +x "$TMP/record"
# The udhcpc event script, with the time of each event.
cat >"$TMP/udhcpc-event" <<SCRIPT
#!/bin/sh
read up rest </proc/uptime
echo "\$up \$1 \$ip" >>"$TMP/acks.\$(basename "\$0")"
exec "$TUZ_ROOT/scripts/udhcpc-event" "\$@"
SCRIPT
chmod +x "$TMP/udhcpc-event"
: >"$calls"
mkdir "$TMP/hosts"

e2e_up events 4
(cd "$TMP" && exec ip netns exec "${PREFIX}s" "$DAEMON" --events "$TMP/record" --hosts "$TMP/hosts/hosts" \
    >"$TMP/follower" 2>"$TMP/follower.err") &
follower=$!
lab_wait_output "$TMP/follower.err" 'waiting for it' 5 || fail "no waiting line: $(cat "$TMP/follower.err")"
expect_eq "the follower's line before the file" "$(cat "$TMP/follower.err")" \
    "tuz_dhcpd: $leases cannot be read: No such file or directory; waiting for it"
e2e_start_daemon
lab_wait_output "$calls" 'old' 2 || fail "no call at the start: $(cat "$TMP/follower.err")"
sleep 0.3
got=$(cut -d' ' -f2- "$calls")
expect_eq "the calls of the start" "$got" "old 02:00:00:00:00:09 192.168.192.9|3||20|tuz.lan"
expect_eq "the script's environment" "$(grep -v '^PWD=' "$TMP/env" | cut -d= -f1 | sort | tr '\n' ' ')" \
    "PATH TUZ_DOMAIN TUZ_LEASE_EXPIRES TUZ_LEASE_LENGTH "
: >"$calls"

# A client that stays, and renews 15 s after its ACK, as udhcpc does with
# a lease of 20 s.
lab_client "$PREFIX" 1 timeout 30 busybox udhcpc -i tzc0 -f -t 3 -T 1 -s "$TMP/udhcpc-event" \
    -x hostname:nas >"$TMP/client1" 2>/dev/null &
client=$!
lab_wait_output "$calls" '^[0-9.]+ add' 5 || fail "no add: $(cat "$calls" "$TMP/client1")"
mac=$(ip -n "${PREFIX}c1" -br link show tzc0 | awk '{print $3}')
lab_wait_output "$TMP/acks.udhcpc-event" ' bound ' 2 || fail "udhcpc did not bind: $(cat "$TMP/client1")"
bound=$(awk '$2 == "bound" {print $1}' "$TMP/acks.udhcpc-event")
read -r at line <"$calls"
expect_eq "the call of the ACK" "${line%|*|*|*}" "add $mac 192.168.192.101 nas|4"
within 0.5 "$bound" "$at" || fail "add at $at, ACK at $bound: later than 0.5 s"
add_latency=$(awk -v a="$bound" -v b="$at" 'BEGIN { printf "%.2f", b - a }')
expires=$(cut -d'|' -f3 "$calls")
sleep 0.2
expect_eq "the hosts file" "$(cat "$TMP/hosts/hosts")" "192.168.192.101 nas nas.tuz.lan"
lab_wait_output "$calls" '^[0-9.]+ old' 18 || fail "no old at the renewal: $(cat "$calls" "$TMP/client1" "$TMP/daemon")"
lab_wait_output "$TMP/acks.udhcpc-event" ' renew ' 2 || fail "udhcpc did not renew: $(cat "$TMP/client1")"
renewed=$(awk '$2 == "renew" {print $1; exit}' "$TMP/acks.udhcpc-event")
# A slow daemon may answer a REQUEST that udhcpc sent again: each ACK that
# moves the end gives its old, and the first is the renewal's.
line=$(grep -m1 ' old ' "$calls")
expect_eq "the call of the renewal" "$(cut -d' ' -f2- <<<"${line%|*|*|*}")" "old $mac 192.168.192.101 nas|4"
renewed_expires=$(cut -d'|' -f3 <<<"$line")
[ "$renewed_expires" -gt "$expires" ] || fail "the renewal's end $renewed_expires is not after $expires"
renew_latency=$(awk -v a="$renewed" -v b="${line%% *}" 'BEGIN { printf "%.2f", b - a }')

# Killed, the client leaves its lease to run out, on the boot clock, a
# lease time after the second of its renewal.
for pid in $(ip netns pids "${PREFIX}c1"); do
    kill -9 "$pid"
done
wait "$client" 2>/dev/null || true
lab_wait_output "$calls" '^[0-9.]+ del' 25 || fail "no del at the lease's end: $(cat "$calls")"
line=$(grep ' del ' "$calls")
moved=$(($(grep ' old ' "$calls" | tail -n 1 | cut -d'|' -f3) - renewed_expires))
expect_eq "the call of the end" "$(cut -d' ' -f2- <<<"${line%|*|*|*}")" "del $mac 192.168.192.101 nas|4"
end=$(awk -v r="$renewed" -v m="$moved" 'BEGIN { printf "%d", int(r) + 20 + m }')
# An end moved again is known from the Unix ends of the calls, to the
# second: a second more either way.
slack=$([ "$moved" = 0 ] && echo 0 || echo 1)
within $((slack)).5 "$end" "${line%% *}" && within $((slack + 1)).1 "${line%% *}" "$end" ||
    fail "del at ${line%% *}, the lease ended at $end"
del_latency=$(awk -v a="$end" -v b="${line%% *}" 'BEGIN { printf "%.2f", b - a }')
sleep 0.2
expect_eq "the hosts file after the end" "$(cat "$TMP/hosts/hosts")" ""
: >"$calls"

# A DECLINE of a lease by its client.
lab_client "$PREFIX" 2 "$PROBE" 1 7 300 192.168.192.150 >"$TMP/probe" || fail "probe: $(cat "$TMP/probe")"
lab_wait_output "$calls" '^[0-9.]+ add 02:00:07:00:00:00 192.168.192.150\|3' 2 ||
    fail "no add of the probe's lease: $(cat "$calls" "$TMP/probe")"
lab_client "$PREFIX" 2 "$PROBE" -d 1 7 0 192.168.192.150 >"$TMP/probe" || fail "probe: $(cat "$TMP/probe")"
lab_wait_output "$calls" '^[0-9.]+ del 02:00:07:00:00:00 192.168.192.150\|3' 2 ||
    fail "no del after the DECLINE: $(cat "$calls")"
: >"$calls"

# Hostile names, as the bytes of option 12.  Each names a file that must
# never be made.
# The follower runs in TMP, where a name run by a shell would make them.
hostile=(
    '$(touch pwned1)'
    'x;touch pwned2'
    '`touch pwned3`'
    $'nas\x07\x1b[2J'
    "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
)
for i in "${!hostile[@]}"; do
    hex=$(printf '%s' "${hostile[$i]}" | od -An -v -tx1 | tr -d ' \n')
    lab_client "$PREFIX" 3 timeout 10 busybox udhcpc -i tzc0 -f -q -n -t 3 -T 1 \
        -s "$TMP/udhcpc-event" -x "0x0c:$hex" >/dev/null 2>&1 || fail "no lease for name $i"
    lab_client "$PREFIX" 3 ip link set tzc0 address "02:00:00:00:0c:0$i"
done
# And no name at all.
lab_client "$PREFIX" 4 timeout 10 busybox udhcpc -i tzc0 -f -q -n -t 3 -T 1 \
    -s "$TMP/udhcpc-event" >/dev/null 2>&1 || fail "no lease without a name"
sleep 0.3
expect_eq "adds of the hostile names" "$(grep -c ' add .*|3|' "$calls")" 6
expect_eq "calls with a NAME" "$(grep -vc '|3|' "$calls")" 0
for i in 1 2 3; do
    [ ! -e "$TMP/pwned$i" ] || fail "a name ran through a shell: $TMP/pwned$i"
done
! grep -q 'nnnn\|nas' "$TMP/hosts/hosts" || fail "hostile names in the hosts file: $(cat "$TMP/hosts/hosts")"

: >"$calls"

# One owner for each name: a client named printer, one that asks for
# PRINTER after it, and one that asks for wpad.  The later ones keep their
# leases with calls of three arguments, and the follower says once which
# lease holds the name or that it is never given.
for i in 1 2 3; do
    lab_client "$PREFIX" "$i" ip link set tzc0 address "02:00:00:00:0d:0$i"
done
claims=(printer PRINTER wpad)
for i in 1 2 3; do
    lab_client "$PREFIX" "$i" timeout 10 busybox udhcpc -i tzc0 -f -q -n -t 3 -T 1 \
        -s "$TMP/udhcpc-event" -x "hostname:${claims[$i - 1]}" >/dev/null 2>&1 || fail "no lease for ${claims[$i - 1]}"
done
sleep 0.3
# The calls and lines, with the addresses given as ADDRESS.
anonymous() {
    sed -E 's/^[0-9.]+ //; s/192\.168\.192\.[0-9]+/ADDRESS/g; s/\|([0-9]+)\|.*/|\1/' "$1"
}
expect_eq "the calls of the claimants" "$(anonymous "$calls")" "add 02:00:00:00:0d:01 ADDRESS printer|4
add 02:00:00:00:0d:02 ADDRESS|3
add 02:00:00:00:0d:03 ADDRESS|3"
printer=$(grep ' add 02:00:00:00:0d:01 ' "$calls" | cut -d' ' -f4)
expect_eq "the hosts file of the claimants" "$(cat "$TMP/hosts/hosts")" "$printer printer printer.tuz.lan"
expect_eq "the follower's lines of the claimants" "$(sed 1d "$TMP/follower.err" | anonymous /dev/stdin)" \
    "tuz_dhcpd: names: 02:00:00:00:0d:02 ADDRESS gets no name: PRINTER is held by 02:00:00:00:0d:01 ADDRESS
tuz_dhcpd: names: 02:00:00:00:0d:03 ADDRESS gets no name: wpad is never given"

kill -TERM "$follower"
rc=0
wait "$follower" || rc=$?
expect_eq "status of the follower after SIGTERM" "$rc" 0
expect_eq "the follower's standard error" "$(sed '1d;/ names: /d' "$TMP/follower.err")" ""
e2e_finish
echo "ok: add $add_latency s after the ACK, old $renew_latency s after the renewal," \
    "del $del_latency s after the lease's end; DECLINE gives del; 6 hostile names, no NAME, no shell;" \
    "a name held and a blocked one refused, in 3 arguments"
