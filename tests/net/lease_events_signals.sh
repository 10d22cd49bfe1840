#!/bin/bash
# lease_events_signals.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: the follower
# of the lease file (--events) against what scripts and their users bring.
#  - A script that its group or others can write, or whose folder they can,
#    is refused at the start: one line, status 2.
#  - A script written for another server, which keeps one file per address
#    and sends kill -HUP $PPID after each call: three named clients, a
#    renewal and a lease's end all reach it, and the follower stays up.
#    SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE and SIGALRM end neither the follower,
#    which says the first of each once, nor the daemon, which goes on
#    serving.
#  - A script started by a follower that was given other descriptors and
#    ignored and blocked signals has descriptors 0, 1 and 2 only, nothing
#    ignored or blocked, /dev/null for input, and only its environment.
#  - A script that calls setsid and sleeps, and one that leaves its process
#    group for its parent's, are each ended at 10 s, and the next call
#    follows; a SIGTERM during such a run ends the follower by then.
#  - A lease that ends while the follower is stopped gives exactly one del
#    when it starts again.
# A side build in BUILD_DIR with a lease time of 20 s and TUZ_LEASE_FILE in
# this run's TMP.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
need python3 util-linux
src=$1 dir=$2
shift 2
leases=$TMP/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" -DTUZ_LEASE_TIME=20 "$@"
DAEMON=$dir/net/tuz_dhcpd

# follow SCRIPT NAME [REDIRECTIONS...]: a follower of SCRIPT in the server
# namespace, its output into TMP/NAME.out and .err; sets FOLLOWER.
follow() {
    local script=$1 name=$2
    ip netns exec "${PREFIX}s" "$DAEMON" --events "$script" >"$TMP/$name.out" 2>"$TMP/$name.err" &
    FOLLOWER=$!
}
uptime() {
    cut -d' ' -f1 /proc/uptime
}
# alive PID WHAT: fails unless PID runs.
alive() {
    kill -0 "$1" 2>/dev/null || fail "$2 ended"
}

e2e_up evsig 3
e2e_start_daemon

# --- a script that others may change ----------------------------------------
mkdir -m 755 "$TMP/scripts" "$TMP/shared"
printf '#!/bin/sh\n' >"$TMP/scripts/open"
chmod 775 "$TMP/scripts/open"
printf '#!/bin/sh\n' >"$TMP/shared/in"
chmod 755 "$TMP/shared/in"
chmod 777 "$TMP/shared"
for script in "$TMP/scripts/open" "$TMP/shared/in"; do
    rc=0
    "$DAEMON" --events "$script" >"$TMP/refused.out" 2>"$TMP/refused.err" || rc=$?
    expect_eq "status for $script" "$rc" 2
done
expect_eq "the line of a script in a folder others can write" "$(cat "$TMP/refused.err")" \
    "tuz_dhcpd: events: $TMP/shared/in is in a folder writable by its group or others; not run"
"$DAEMON" --events "$TMP/scripts/open" 2>"$TMP/refused.err" || true
expect_eq "the line of a script its group can write" "$(cat "$TMP/refused.err")" \
    "tuz_dhcpd: events: $TMP/scripts/open is writable by its group or others; not run"
chmod 755 "$TMP/shared"

# --- a script for another server, which signals its parent ------------------
records=$TMP/records
mkdir "$records"
cat >"$TMP/scripts/other" <<SCRIPT
#!/bin/sh
# One file per address, as scripts for another server keep their leases.
case "\$1" in
add|old) echo "\$2 \$4" >"$records/\$3" ;;
del) rm -f "$records/\$3" ;;
esac
echo "\$*" >>"$TMP/other.calls"
kill -HUP \$PPID
SCRIPT
chmod 755 "$TMP/scripts/other"
: >"$TMP/other.calls"
follow "$TMP/scripts/other" other
other=$FOLLOWER
lab_wait_output "$TMP/other.calls" '^old 02:00:00:00:00:09 ' 3 || fail "no old for the reservation"
for i in 1 2 3; do
    lab_client "$PREFIX" "$i" timeout 40 busybox udhcpc -i tzc0 -f -t 3 -T 1 \
        -s "$TUZ_ROOT/scripts/udhcpc-event" -x "hostname:client$i" >"$TMP/udhcpc$i" 2>&1 &
    eval "udhcpc$i=\$!"
done
for i in 1 2 3; do
    lab_wait_output "$TMP/other.calls" "^add .* client$i\$" 10 ||
        fail "no add for client$i: $(cat "$TMP/other.calls" "$TMP/other.err")"
done
# Each renews at half its lease time; the third, killed, lets its lease
# run out.
for pid in $(ip netns pids "${PREFIX}c3"); do
    kill -9 "$pid"
done
lab_wait_output "$TMP/other.calls" '^old .* client1$' 15 || fail "no old at the renewal of client1"
lab_wait_output "$TMP/other.calls" '^del .* client3$' 25 || fail "no del at the end of client3's lease"
alive "$other" "the follower whose script sends SIGHUP"
mac1=$(ip -n "${PREFIX}c1" -br link show tzc0 | awk '{print $3}')
mac2=$(ip -n "${PREFIX}c2" -br link show tzc0 | awk '{print $3}')
expect_eq "the records of the script" "$(cat "$records"/* | sort)" \
    "$(printf '%s\n' "02:00:00:00:00:09 " "$mac1 client1" "$mac2 client2" | sort)"
for sig in USR1 USR2 PIPE ALRM HUP USR1; do
    kill -s "$sig" "$other"
    kill -s "$sig" "$LAB_DAEMON_PID"
done
sleep 0.5
alive "$other" "the follower after each signal"
alive "$LAB_DAEMON_PID" "the daemon after each signal"
expect_eq "the follower's lines" "$(cat "$TMP/other.err")" \
    "tuz_dhcpd: SIGHUP ignored: only SIGTERM or SIGINT ends the follower
tuz_dhcpd: SIGUSR1 ignored: only SIGTERM or SIGINT ends the follower
tuz_dhcpd: SIGUSR2 ignored: only SIGTERM or SIGINT ends the follower
tuz_dhcpd: SIGPIPE ignored: only SIGTERM or SIGINT ends the follower
tuz_dhcpd: SIGALRM ignored: only SIGTERM or SIGINT ends the follower"
acked=$(lab_client "$PREFIX" 3 "$PROBE" 1 40 300 | awk '$1 == 2 {print $2}')
[ -n "$acked" ] || fail "no offer from the daemon after the signals"
kill -TERM "$other"
rc=0
wait "$other" || rc=$?
expect_eq "the follower's status after SIGTERM" "$rc" 0

# --- what a script starts with ------------------------------------------------
cc -O1 -o "$TMP/scripts/state" "$E2E_DIR/script_state.c" || fail "cannot build script_state"
# Given a pipe on 7 and a file on 9, SIGHUP and SIGPIPE ignored and SIGUSR1
# blocked, as a careless launcher gives them.
ip netns exec "${PREFIX}s" python3 -c '
import os, signal, sys
signal.signal(signal.SIGHUP, signal.SIG_IGN)
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])
r, w = os.pipe()
os.dup2(r, 7, inheritable=True)
os.dup2(os.open(sys.argv[3], os.O_RDONLY), 9, inheritable=True)
os.execv(sys.argv[1], sys.argv[1:3] + [sys.argv[4]])
' "$DAEMON" --events "$TMP/leases" "$TMP/scripts/state" >"$TMP/state.follower" 2>&1 </dev/zero &
state=$!
lab_wait_output "$TMP/scripts/state.out" '^env' 3 || fail "the state script was not run: $(cat "$TMP/state.follower")"
kill -TERM "$state"
wait "$state" || true
expect_eq "what the script started with" "$(head -6 "$TMP/scripts/state.out" | grep -v '^event ')" "fds 0 1 2
blocked 0
ignored 0
stdin /dev/null
env PATH TUZ_LEASE_EXPIRES TUZ_LEASE_LENGTH TUZ_DOMAIN"

# --- scripts that leave their process group ---------------------------------
# Each hangs on the reservation's call, the first old of a start; the old
# for a client's lease follows.
cat >"$TMP/scripts/escape" <<SCRIPT
#!/bin/sh
read up rest </proc/uptime
echo "\$up \$*" >>"\$0.calls"
[ "\$3" = 192.168.192.9 ] || exit 0
case "\$0" in
*setsid) exec setsid -w sleep 600 ;;
*group) exec python3 -c 'import os, time; os.setpgid(0, os.getpgid(os.getppid())); time.sleep(600)' ;;
esac
SCRIPT
chmod 755 "$TMP/scripts/escape"
figures=""
for how in setsid group; do
    ln -s escape "$TMP/scripts/$how"
    follow "$TMP/scripts/$how" "$how"
    lab_wait_output "$TMP/scripts/$how.calls" ' old [^ ]+ 192\.168\.192\.1[0-9]+ ' 13 ||
        fail "no call after the script that left its group ($how): $(cat "$TMP/scripts/$how.calls" "$TMP/$how.err")"
    hung=$(awk '$4 == "192.168.192.9" {print $1}' "$TMP/scripts/$how.calls")
    next=$(awk '$2 == "old" && $4 != "192.168.192.9" {print $1; exit}' "$TMP/scripts/$how.calls")
    waited=$(awk -v a="$hung" -v b="$next" 'BEGIN { printf "%.2f", b - a }')
    awk -v w="$waited" 'BEGIN { exit !(w >= 9.9 && w <= 11) }' ||
        fail "the next call came $waited s after ($how): $(cat "$TMP/scripts/$how.calls" "$TMP/$how.err")"
    expect_eq "the follower's line ($how)" "$(cat "$TMP/$how.err")" \
        "tuz_dhcpd: events: old 02:00:00:00:00:09 192.168.192.9: killed after 10 s"
    # Again, with a SIGTERM 2 s into the run.
    : >"$TMP/scripts/$how.calls"
    kill -TERM "$FOLLOWER"
    wait "$FOLLOWER" || true
    follow "$TMP/scripts/$how" "$how"
    lab_wait_output "$TMP/scripts/$how.calls" " 192\.168\.192\.9$" 3 ||
        fail "no call ($how): $(cat "$TMP/scripts/$how.calls" "$TMP/$how.err")"
    sleep 2
    asked=$(uptime)
    kill -TERM "$FOLLOWER"
    rc=0
    wait "$FOLLOWER" || rc=$?
    ended=$(awk -v a="$asked" -v b="$(uptime)" 'BEGIN { printf "%.2f", b - a }')
    expect_eq "the status after SIGTERM ($how)" "$rc" 0
    awk -v e="$ended" 'BEGIN { exit !(e <= 9.5) }' || fail "the follower ended $ended s after SIGTERM ($how)"
    figures="$figures $how: next call after $waited s, SIGTERM answered in $ended s;"
done
# What setsid started in a session of its own is out of any group's reach.
for pid in $(pgrep -f '^sleep 600$' || true); do
    [ "$(ip netns identify "$pid" 2>/dev/null)" = "${PREFIX}s" ] && kill "$pid"
done

# --- a lease that ends while no follower runs --------------------------------
: >"$TMP/record.calls"
printf '#!/bin/sh\necho "$*" >>"$0.calls"\n' >"$TMP/scripts/record"
chmod 755 "$TMP/scripts/record"
follow "$TMP/scripts/record" record
lab_wait_output "$TMP/scripts/record.calls" '^old 02:00:00:00:00:09 ' 3 || fail "no start's calls"
lab_client "$PREFIX" 3 "$PROBE" 1 41 300 192.168.192.150 >"$TMP/probe"
grep -q '^5 192.168.192.150 ' "$TMP/probe" || fail "no ACK of .150: $(cat "$TMP/probe")"
lab_wait_output "$TMP/scripts/record.calls" '^add 02:00:29:00:00:00 192.168.192.150$' 3 ||
    fail "no add of .150: $(cat "$TMP/scripts/record.calls")"
kill -TERM "$FOLLOWER"
wait "$FOLLOWER" || true
sleep 21
: >"$TMP/scripts/record.calls"
follow "$TMP/scripts/record" record
lab_wait_output "$TMP/scripts/record.calls" '^old 02:00:00:00:00:09 ' 3 || fail "no start's calls"
sleep 0.5
expect_eq "the dels of the start for .150" "$(grep -c '^del .* 192.168.192.150$' "$TMP/scripts/record.calls")" 1
expect_eq "the calls of the start before its first old" \
    "$(awk '$1 == "old" {exit} {print}' "$TMP/scripts/record.calls" | grep -c '^del ')" \
    "$(grep -c '^del ' "$TMP/scripts/record.calls")"
kill -TERM "$FOLLOWER"
wait "$FOLLOWER" || true
for i in 1 2; do
    for pid in $(ip netns pids "${PREFIX}c$i"); do
        kill "$pid"
    done
done
e2e_finish
echo "ok: a script that sends SIGHUP to its parent kept all its calls; one line for each of 5 signals;" \
    "fds 0 1 2, nothing ignored or blocked;$figures one del for a lease that ended while stopped"
