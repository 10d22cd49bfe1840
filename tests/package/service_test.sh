#!/bin/bash
# The packaged daemon run as its unit runs it, in a lab namespace: an
# unprivileged user holding only the unit's ambient capabilities, the unit's
# memory-lock limit, its ExecStart, its state folder.  It binds port 67,
# locks its block, keeps its lease file there, mode 0644, serves busybox
# udhcpc, whose lease anyone may then read in the table (--leases), and
# loses no trace line when SIGTERM stops it.  Without the capabilities it
# reports the bind and exits 1.
source "$(dirname "$0")/package_lib.sh"
source "$TUZ_ROOT/scripts/lab.sh"
need dpkg-dev file busybox util-linux libcap2-bin

root=$TMP/root
unit=$(install_deb "$root")
read -r -a exec_start <<<"$(unit_value "$unit" ExecStart)"
exec_start=("${exec_start[@]/#\/usr\/sbin\//$root/usr/sbin/}")
[ -x "${exec_start[-1]}" ] || fail "ExecStart does not end in the packaged daemon: ${exec_start[*]}"
caps=""
for c in $(unit_value "$unit" AmbientCapabilities); do
    c=${c#CAP_}
    caps+=",+${c,,}"
done
memlock=$(unit_value "$unit" LimitMEMLOCK)
case "$memlock" in
*K) memlock=$((${memlock%K} << 10)) ;;
*M) memlock=$((${memlock%M} << 20)) ;;
esac
user=$(unit_value "$unit" User)
[ -n "$user" ] && [ "$user" != root ] || fail "the unit runs as User=$user"
[ "$(unit_value "$unit" StateDirectory)" = tuz-dhcpd ] || fail "the unit has no state folder tuz-dhcpd"

p=$(lab_prefix pkg)
lab_up "$p" 1
trap 'lab_cleanup; rm -rf "$TMP"' EXIT

# The chain that starts the daemon in the server namespace, once guard_lab
# has passed there, as nobody (in place of the unit's user, which this
# machine lacks) with its state folder, the unit's memory-lock limit and
# exactly the capabilities given (",+cap..." or ""); each program execs the
# next, so $! of a background start is the daemon's PID.
state_dir nobody
as_unit() {
    local c=$1
    chain=(ip netns exec "${p}s" bash -c 'source "$1"; guard_lab; shift; exec "$@"'
        lab "$TUZ_ROOT/scripts/lib.sh" "${STATE[@]}" prlimit --memlock="$memlock" --
        setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs
        --inh-caps=-all"$c" --ambient-caps=-all"$c" --bounding-set=-all"$c" --
        "${exec_start[@]}")
}

out=$TMP/daemon.out
as_unit "$caps"
"${chain[@]}" >"$out" 2>"$out.err" &
pid=$!
lab_wait_output "$out" 'server_00\.working' 5 ||
    fail "the daemon did not start serving: $(cat "$out" "$out.err")"
status=$(cat /proc/$pid/status)
grep -Eq $'^Uid:\t65534\t65534\t65534\t65534$' <<<"$status" || fail "not running as nobody"
held=$(capsh --decode="$(sed -n 's/^CapEff:\t//p' <<<"$status")" | sed 's/^[^=]*=//')
held=${held//cap_/}
[ ",+${held//,/,+}" = "$caps" ] || fail "capabilities held: $held, the unit's: $caps"
grep -q 'bind(0\.0\.0\.0:67)' "$out" || fail "no bind line"
grep -q '\[LOCKED\]$' "$out.err" || fail "the receive block is not locked: $(cat "$out.err")"
# The receive block and the lease file's mapping.
locked=$(sed -nE 's/^VmLck:[[:space:]]+([0-9]+) kB$/\1/p' <<<"$status")
[ "${locked:-0}" -gt 2048 ] && [ "$locked" -le 2100 ] || fail "locked memory: $(grep VmLck <<<"$status")"
grep -q '^:: leases: /var/lib/tuz-dhcpd/leases is new; starting with an empty pool$' "$out" ||
    fail "no start line of the lease file: $(grep leases "$out")"
leases=$TMP/lib/tuz-dhcpd/leases
[ "$(stat -c '%a %U' "$leases")" = "644 nobody" ] || fail "the lease file: $(stat -c '%a %U' "$leases")"

get_lease "$p" "$TMP/lease"
lease=$(cat "$TMP/lease")
[ "$lease" = "ip=192.168.192.101 router=192.168.192.11 dns=8.8.8.8 4.4.4.4 lease=60" ] ||
    fail "udhcpc was given: $lease"
mac=$(ip netns exec "${p}c1" cat /sys/class/net/tzc0/address)
table=$("${STATE[@]}" setpriv --reuid=daemon --regid=daemon --clear-groups "${exec_start[@]}" --leases 2>&1) ||
    fail "--leases as the user daemon: $table"
grep -Eq "^192\.168\.192\.101 +leased +$mac " <<<"$table" || fail "the table as the user daemon:"$'\n'"$table"

# The ACK's trace is the last thing the daemon wrote before the stop.
rc=0
lab_stop_daemon "$pid" || rc=$?
[ $rc = 143 ] || fail "the daemon ended with $rc, not by SIGTERM"
ends_with "$out" $'::   DHCP ACK 192.168.192.101\n\n' ||
    fail "the trace lost its last lines on SIGTERM: $(tail -3 "$out")"

# Without capabilities: the bind report, and exit status 1.
rc=0
as_unit ""
timeout 10 "${chain[@]}" >"$out" 2>"$out.err" || rc=$?
[ $rc = 1 ] || fail "without capabilities the daemon exited with $rc: $(cat "$out")"
ends_with "$out" $':: bind(0.0.0.0:67) \nbind(so, (sockaddr *) &addr_local, sizeof(addr_local))\n   ^ERROR: 13, Permission denied\n\n' ||
    fail "no bind report: $(tail -4 "$out")"
echo "ok: as nobody with $held and memlock $memlock, $locked kB locked: $lease; the table read as daemon"
