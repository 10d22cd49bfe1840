#!/bin/bash
# durability.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: the lease file on the
# disk within a second.  A side build in BUILD_DIR, with its trace off and
# its lease file there (on a disk's file system: tmpfs writes nothing back),
# serves under strace -f:
#  - a DORA, after which the mapping's dirty pages in /proc/PID/smaps are 0
#    within 1.5 s.  Shared_Dirty and Private_Dirty both count: while the
#    daemon alone maps the file, the kernel counts its pages as private;
#  - then 3 s with nothing to serve, in which no msync is made;
#  - then 3 s of DISCOVERs of 20 clients again and again, in which at most
#    one msync a second is made.
# Every msync is made by one thread, not the worker (the thread that
# receives), which makes only its recvfrom and sendto: one sendto a message.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
src=$1 dir=$2
shift 2
leases=$dir/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" -DTUZ_PRINT=OFF "$@"
DAEMON=$dir/net/tuz_dhcpd
rm -f "$leases"
if [ "$(stat -f -c %T "$dir")" = tmpfs ]; then
    echo "SKIPPED: $dir is on tmpfs, which never writes a page back"
    exit 77
fi

# dirty: the KiB of the lease file's mapping not yet written back; "none"
# when the daemon maps no such file.
dirty() {
    awk -v f="$leases" '/^[0-9a-f]+-[0-9a-f]+ / {m = ($NF == f); seen += m}
        m && /^(Shared|Private)_Dirty:/ {n += $2}
        END {print seen ? n : "none"}' "/proc/$LAB_DAEMON_PID/smaps"
}
now() {
    date +%s.%N
}

e2e_up dura 1
e2e_start_daemon
strace -f -ttt -o "$TMP/trace" -p "$LAB_DAEMON_PID" 2>"$TMP/strace.err" &
strace_pid=$!
lab_wait_output "$TMP/strace.err" 'attached' 5 || fail "strace did not attach"
sleep 0.5

# dora I: a DORA of client I, then the wait until the dirty pages are
# written; sets acked_at (a time before the ACK), after (seconds from it to
# the write) and most (the KiB found dirty at most).
dora() {
    local offered acked kib written=""
    offered=$(lab_client "$PREFIX" 1 "$PROBE" 1 "$1" 300 | awk '$1 == 2 {print $2}')
    [ -n "$offered" ] || fail "no offer to client $1"
    acked_at=$(now)
    acked=$(lab_client "$PREFIX" 1 "$PROBE" 1 "$1" 100 "$offered" | awk '$1 == 5 {print $2}')
    expect_eq "ACK to client $1" "$acked" "$offered"
    most=0
    while [ -z "$written" ]; do
        kib=$(dirty)
        [ "$kib" != none ] || fail "no mapping of $leases in the daemon's smaps"
        [ "$kib" -le "$most" ] || most=$kib
        if [ "$kib" = 0 ]; then
            written=$(now)
        elif awk -v a="$acked_at" -v t="$(now)" 'BEGIN {exit !(t - a > 3)}'; then
            fail "$kib KiB of the lease file still dirty 3 s after the ACK to client $1"
        fi
        sleep 0.02
    done
    after=$(awk -v a="$acked_at" -v w="$written" 'BEGIN {printf "%.2f", w - a}')
    awk -v s="$after" 'BEGIN {exit !(s <= 1.5)}' ||
        fail "the dirty pages were written $after s after the ACK to client $1, not within 1.5 s"
}

# Three DORAs.  Each after the first starts just after a look of the
# flusher (which wrote the one before), and its ACK comes some 0.35 s and
# the pause later: near the worst case, just after the next look, and
# halfway to it.
figures="" client=101
for pause in 0 0.7 0.15; do
    sleep "$pause"
    dora "$client"
    figures+=" ${after}s (${most} KiB)"
    client=$((client + 1))
done
# Still: from the write of the DORA's last change (looks are a second
# apart) to the load.
still_from=$(awk -v a="$acked_at" 'BEGIN {printf "%.6f", a + 1.5}')
sleep "$(awk -v f="$still_from" -v t="$(now)" 'BEGIN {printf "%.2f", f + 3 - t}')"
load_from=$(now)
: >"$TMP/load"
while awk -v a="$load_from" -v t="$(now)" 'BEGIN {exit !(t - a < 3)}'; do
    lab_client "$PREFIX" 1 "$PROBE" 20 7 50 | tail -1 >>"$TMP/load"
done
load_to=$(now)
sleep 0.5
kill -INT "$strace_pid"
wait "$strace_pid" || true
e2e_finish

# The trace's lines "TID TIME CALL(...", one a call begun.
awk '$3 ~ /^[a-z_0-9]+\(/ {sub(/\(.*/, "", $3); print $1, $2, $3}' "$TMP/trace" >"$TMP/calls"
worker=$(awk '$3 == "recvfrom" {print $1}' "$TMP/calls" | sort -u)
[ "$(echo "$worker" | grep -c .)" = 1 ] || fail "not one thread receives: '$worker'"
writers=$(awk '$3 == "msync" {print $1}' "$TMP/calls" | sort -u)
[ "$(echo "$writers" | grep -c .)" = 1 ] || fail "not one thread writes the file: '$writers'"
[ "$writers" != "$worker" ] || fail "the worker writes the file"
worker_calls=$(awk -v w="$worker" '$1 == w {print $3}' "$TMP/calls" | sort -u | tr '\n' ' ')
expect_eq "the worker's calls" "$worker_calls" "recvfrom sendto "
# Every DISCOVER and REQUEST is answered: a sendto each.
messages=$(awk '{n += $2} END {print n + 6}' "$TMP/load")
expect_eq "the worker's sendto, one a message" \
    "$(awk -v w="$worker" '$1 == w && $3 == "sendto"' "$TMP/calls" | wc -l)" "$messages"

# msync_between FROM TO: the msync calls begun in that time.
msync_between() {
    awk -v f="$1" -v t="$2" '$3 == "msync" && $2 >= f && $2 < t' "$TMP/calls" | wc -l
}
after_ack=$(msync_between "$acked_at" "$still_from")
[ "$after_ack" -ge 1 ] || fail "no msync after the last ACK"
still=$(msync_between "$still_from" "$load_from")
expect_eq "msync calls while the table is still" "$still" 0
loaded=$(msync_between "$load_from" "$load_to")
seconds=$(awk -v f="$load_from" -v t="$load_to" 'BEGIN {printf "%.1f", t - f}')
awk -v n="$loaded" -v s="$seconds" 'BEGIN {exit !(n >= 2 && n <= s + 1)}' ||
    fail "$loaded msync calls in $seconds s of load, not about one a second"
echo "ok: written after the ACKs in$figures; msync on thread $writers," \
    "the worker $worker: $after_ack after the ACK, $still in $(awk -v f="$still_from" \
        -v t="$load_from" 'BEGIN {printf "%.1f", t - f}') s still, $loaded in $seconds s of" \
    "$messages messages"
