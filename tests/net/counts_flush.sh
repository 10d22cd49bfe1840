#!/bin/bash
# counts_flush.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: counters alone go to
# the disk once a minute.  A side build in BUILD_DIR with its lease file in
# this run's TMP serves, under strace, a datagram too short to be a message
# every second for 3 minutes, which moves only its counters: the flusher
# writes the file (msync) at most 3 times, where a write a second would make
# 180.  Then one DORA, whose lease is written within a second.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
need socat strace
src=$1 dir=$2
shift 2
leases=$TMP/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" -DTUZ_PRINT=OFF "$@"
DAEMON=$dir/net/tuz_dhcpd
seconds=180

e2e_up cflush 1
e2e_start_daemon
strace -f -ttt -e trace=msync -o "$TMP/trace" -p "$LAB_DAEMON_PID" 2>"$TMP/strace.err" &
strace_pid=$!
lab_wait_output "$TMP/strace.err" 'attached' 5 || fail "strace did not attach"
sleep 1.5
for ((k = 0; k < seconds; k++)); do
    printf 'short' | lab_client "$PREFIX" 1 socat -u - UDP4-DATAGRAM:255.255.255.255:67,broadcast
    sleep 1
done
counted=$(grep -c 'msync(' "$TMP/trace" || true)
awk -v c="$counted" -v s="$seconds" 'BEGIN { exit !(c <= int(s / 60)) }' ||
    fail "$counted writes for $seconds s of counts alone: $(cat "$TMP/trace")"
# A lease, still within a second.
before=$(date +%s.%N)
acked=$(lab_client "$PREFIX" 1 "$PROBE" 1 3 300 | awk '$1 == 2 {print $2}')
[ -n "$acked" ] || fail "no offer"
sleep 1.5
last=$(grep 'msync(' "$TMP/trace" | tail -1 | awk '{print $2}')
awk -v a="$before" -v b="${last:-0}" 'BEGIN { exit !(b > a && b - a <= 1.5) }' ||
    fail "the offer's lease was not written within a second: $(tail -3 "$TMP/trace")"
kill -INT "$strace_pid"
wait "$strace_pid" || true
e2e_finish
echo "ok: $counted writes by the flusher for $seconds s of counts alone; a lease's within a second"
