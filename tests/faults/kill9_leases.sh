#!/bin/bash
# kill9_leases.sh SOURCE_DIR BUILD_DIR LOAD [CMAKE ARGS...]: a daemon that
# keeps its leases in a file, killed with SIGKILL 20 times while the load
# generator LOAD runs 60 clients in closed loop.  After each restart the
# table (--leases) holds every client's last ACKed address with that client,
# no entry names a client that was not given its address (by an OFFER or an
# ACK that reached it), the start line counts the entries kept and none
# freed, and the daemon serves the next load.  A side build in BUILD_DIR
# with TUZ_LEASE_FILE in this run's TMP.
source "$(dirname "$0")/faults.sh"
src=$1 dir=$2 LOAD=$3
shift 3
leases=$TMP/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" "$@"
DAEMON=$dir/net/tuz_dhcpd
kills=20

# check ROUND: the table against what the load got in every round so far
# (TMP/records, in order: a client's last ack line is its lease).  Adds to
# the counts in TMP/counts.
check() {
    lab_server "$PREFIX" "$DAEMON" --leases >"$TMP/table" || fail "--leases: $(cat "$TMP/table")"
    awk -v records="$TMP/records" '
        FILENAME == records {
            if ($1 == "ack") last[$2] = $3
            else given[$2 " " $3] = 1
            next
        }
        $1 == "address" || $2 == "reserved" { next }
        {
            entries++
            if (!(($3 " " $1) in given)) {
                bad++
                print "entry names a client not given its address: " $0 >"/dev/stderr"
            }
            if ($3 in held) {
                bad++
                print "client holds two entries: " $0 >"/dev/stderr"
            }
            held[$3] = $1
        }
        END {
            for (m in last) {
                acks++
                if (held[m] != last[m]) {
                    bad++
                    print "ACK of " last[m] " to " m " not in the table" >"/dev/stderr"
                }
            }
            print acks + 0, entries + 0, bad + 0
        }' "$TMP/records" "$TMP/table" >"$TMP/check" || fail "checking the table"
    read -r acks entries bad <"$TMP/check"
    [ "$bad" = 0 ] || fail "after restart $1: $bad mismatches in $(cat "$TMP/table")"
    [ "$acks" -gt 0 ] || fail "after restart $1: no ACK to check"
    grep -qxF ":: leases: $leases: $entries kept, 0 freed" "$TMP/daemon" ||
        fail "after restart $1: start line '$(grep ':: leases' "$TMP/daemon")'," \
            "expected $entries kept, 0 freed"
    read -r total_acks total_entries <"$TMP/counts"
    echo "$((total_acks + acks)) $((total_entries + entries))" >"$TMP/counts"
}

# load ROUND SECONDS: starts the load in the background, into TMP/load.ROUND
# and its record TMP/record.ROUND.
load() {
    lab_client "$PREFIX" 1 "$LOAD" -c 60 -t "$2" -T 200 -a "$TMP/record.$1" >"$TMP/load.$1" 2>&1 &
    load_pid=$!
}

# served ROUND: the load of ROUND ended and got ACKs; its record joins the
# others.
served() {
    wait "$load_pid" || fail "the load generator failed: $(cat "$TMP/load.$1")"
    local completed
    completed=$(field "$(cat "$TMP/load.$1")" completed)
    [ "${completed:-0}" -gt 0 ] || fail "round $1: no exchange completed: $(cat "$TMP/load.$1")"
    cat "$TMP/record.$1" >>"$TMP/records"
    exchanges=$((exchanges + completed))
}

e2e_up k9l 1
: >"$TMP/records"
echo "0 0" >"$TMP/counts"
exchanges=0
started=$SECONDS
for ((round = 0; round <= kills; round++)); do
    e2e_start_daemon
    ((round == 0)) || check "$round"
    if ((round == kills)); then
        load "$round" 0.3
        served "$round"
        break
    fi
    load "$round" 1
    lab_wait_output "$TMP/daemon" 'DHCP ACK' 5 || fail "round $round: the daemon answers no load"
    # Somewhere in the load, not at its start.
    sleep "0.$((RANDOM % 5 + 2))"
    victim=$LAB_DAEMON_PID
    kill -KILL "$victim"
    rc=0
    wait "$victim" || rc=$?
    LAB_DAEMON_PID=""
    expect_eq "round $round: status of the killed daemon" "$rc" 137
    ! grep -qE 'Sanitizer|runtime error' "$TMP/daemon.err" ||
        fail "the killed daemon's standard error: $(cat "$TMP/daemon.err")"
    served "$round"
done
e2e_finish
read -r acks entries <"$TMP/counts"
echo "ok: killed $kills times under load in $((SECONDS - started)) s ($exchanges exchanges" \
    "completed); after the restarts $acks ACKed leases checked, $entries entries checked," \
    "mismatches: 0"
