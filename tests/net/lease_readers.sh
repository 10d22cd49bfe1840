#!/bin/bash
# lease_readers.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: the readers of the
# lease file against a file that changes under them.
#  - The file cut to half while the follower runs: no crash, one line, and
#    calls again once a good file is back.  --leases and --metrics on the
#    short file exit 1 with a line that says why.
#  - 200 starts of the daemon over a table that does not change, with the
#    follower looking all the while: no call.
# A side build in BUILD_DIR with TUZ_LEASE_FILE in this run's TMP.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
src=$1 dir=$2
shift 2
leases=$TMP/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" "$@"
DAEMON=$dir/net/tuz_dhcpd

calls=$TMP/calls
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$calls" >"$TMP/record"
chmod 755 "$TMP/record"
: >"$calls"

e2e_up lrd 1
e2e_start_daemon
lab_client "$PREFIX" 1 "$PROBE" -n 5 12 300 192.168.192.101 >"$TMP/probe"
expect_eq "ACKs to the probe" "$(grep -c '^5 ' "$TMP/probe")" 5
ip netns exec "${PREFIX}s" "$DAEMON" --events "$TMP/record" >"$TMP/follower" 2>"$TMP/follower.err" &
follower=$!
lab_wait_output "$calls" '192\.168\.192\.105$' 3 || fail "no start's calls: $(cat "$calls")"
kill -9 "$LAB_DAEMON_PID"
wait "$LAB_DAEMON_PID" 2>/dev/null || true
LAB_DAEMON_PID=""
cp "$leases" "$TMP/good"
size=$(stat -c %s "$leases")

# --- cut to half ---------------------------------------------------------------
truncate -s $((size / 2)) "$leases"
lab_wait_output "$TMP/follower.err" 'is cut short' 2 || fail "no line for the file cut short"
sleep 0.5
kill -0 "$follower" || fail "the follower ended on a file cut short"
expect_eq "the follower's line" "$(cat "$TMP/follower.err")" \
    "tuz_dhcpd: $leases is cut short; waiting for a lease file"
for option in --leases --metrics; do
    rc=0
    "$DAEMON" "$option" >"$TMP/out" 2>"$TMP/err" || rc=$?
    expect_eq "the status of $option on the short file" "$rc" 1
    [ "$(wc -l <"$TMP/err")" = 1 ] && grep -qF "tuz_dhcpd: $leases is cut short: it holds no" "$TMP/err" ||
        fail "the line of $option: $(cat "$TMP/err")"
done
# A good file back, as cp writes it: the follower reads it again, and the
# next lease gives its call.
cp "$TMP/good" "$leases"
e2e_start_daemon
: >"$calls"
lab_client "$PREFIX" 1 "$PROBE" 1 13 300 192.168.192.150 >"$TMP/probe"
lab_wait_output "$calls" '^add 02:00:0d:00:00:00 192\.168\.192\.150$' 3 ||
    fail "no call once the file was back: $(cat "$calls" "$TMP/follower.err")"
sleep 0.3
expect_eq "the calls once the file was back" "$(cat "$calls")" "add 02:00:0d:00:00:00 192.168.192.150"
expect_eq "the follower's lines" "$(wc -l <"$TMP/follower.err")" 1

# --- 200 starts over an unchanged table ------------------------------------------
: >"$calls"
for ((k = 0; k < 200; k++)); do
    kill -9 "$LAB_DAEMON_PID"
    wait "$LAB_DAEMON_PID" 2>/dev/null || true
    LAB_DAEMON_PID=""
    e2e_start_daemon
done
sleep 0.5
expect_eq "calls over 200 starts" "$(cat "$calls")" ""
expect_eq "the follower's lines over 200 starts" "$(wc -l <"$TMP/follower.err")" 1
kill -TERM "$follower"
wait "$follower" || fail "the follower's status after SIGTERM: $?"
e2e_finish
echo "ok: the file cut to half: one line, --leases and --metrics exit 1, calls again once back;" \
    "200 starts over an unchanged table: 0 calls"
