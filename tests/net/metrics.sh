#!/bin/bash
# metrics.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: tuz_dhcpd --metrics after a
# known mix.  A side build in BUILD_DIR with its lease file there serves, on
# a new file: 5 DORAs of bare clients, a DECLINE of the fifth client's
# address, a REQUEST naming another server, a datagram too short to be a
# message, and DISCOVERs of 95 new clients, of which the last finds the range
# exhausted.  Then --metrics, run as nobody while the daemon serves (from a
# folder of its own that nobody can reach, beside the file), is read
# by Python's Prometheus parser (metrics_check.py): each counter equals the
# mix, the pool's gauges add up to its size, and each family is well formed.
# After a restart the counters are the same, and one more start found its
# leases.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
need python3-prometheus-client socat util-linux
src=$1 dir=$2
shift 2
nobody=$(e2e_nobody_folder)
leases=$nobody/leases
e2e_side_build "$src" "$dir" -DTUZ_LEASE_FILE="$leases" "$@"
DAEMON=$dir/net/tuz_dhcpd
cp "$DAEMON" "$nobody/tuz_dhcpd"

# metrics: --metrics as nobody, which may only read the file, through the
# parser's check, into $TMP/metrics.
metrics() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$nobody/tuz_dhcpd" --metrics >"$TMP/text" ||
        fail "tuz_dhcpd --metrics as nobody: status $?"
    /usr/bin/python3 "$E2E_DIR/metrics_check.py" <"$TMP/text" >"$TMP/metrics" ||
        fail "the parser's check of:"$'\n'"$(cat "$TMP/text")"
}
# value SERIES: its value in $TMP/metrics.
value() {
    awk -v s="$1" '$1 == s {print $2}' "$TMP/metrics"
}
# expect_counts NAME=VALUE...: each series, as metrics_check.py prints it,
# has its value.
expect_counts() {
    local pair
    for pair in "$@"; do
        expect_eq "${pair%=*}" "$(value "${pair%=*}")" "${pair##*=}"
    done
}

e2e_up metr 1
e2e_start_daemon
for ((k = 1; k <= 5; k++)); do
    offered=$(lab_client "$PREFIX" 1 "$PROBE" 1 $((100 + k)) 300 | awk '$1 == 2 {print $2}')
    expect_eq "offer to client $k" "$offered" "192.168.192.$((100 + k))"
    acked=$(lab_client "$PREFIX" 1 "$PROBE" 1 $((100 + k)) 300 "$offered" | awk '$1 == 5 {print $2}')
    expect_eq "ACK to client $k" "$acked" "$offered"
done
lab_client "$PREFIX" 1 "$PROBE" -d 1 105 300 192.168.192.105 >/dev/null
lab_client "$PREFIX" 1 "$PROBE" -m android9_request 1 200 300 192.168.192.60 192.168.192.8 \
    >"$TMP/other"
expect_eq "replies to the REQUEST naming another server" "$(tail -1 "$TMP/other")" "sent 1 replies 0"
printf 'short' | lab_client "$PREFIX" 1 socat -u - UDP4-DATAGRAM:255.255.255.255:67,broadcast
lab_client "$PREFIX" 1 "$PROBE" 95 300 2000 >"$TMP/fill"
expect_eq "replies to 95 new clients" "$(tail -1 "$TMP/fill")" "sent 95 replies 94"

mix=(
    'tuz_dhcpd_messages_received_total{type="discover"}=100'
    'tuz_dhcpd_messages_received_total{type="request"}=6'
    'tuz_dhcpd_messages_received_total{type="decline"}=1'
    'tuz_dhcpd_messages_received_total{type="other"}=0'
    'tuz_dhcpd_messages_dropped_total{reason="short"}=1'
    'tuz_dhcpd_messages_dropped_total{reason="bad_cookie"}=0'
    'tuz_dhcpd_messages_dropped_total{reason="not_request"}=0'
    'tuz_dhcpd_messages_dropped_total{reason="no_message_type"}=0'
    'tuz_dhcpd_messages_dropped_total{reason="zero_hardware_address"}=0'
    'tuz_dhcpd_replies_sent_total{type="offer"}=99'
    'tuz_dhcpd_replies_sent_total{type="ack"}=5'
    'tuz_dhcpd_replies_sent_total{type="nak"}=0'
    'tuz_dhcpd_messages_unanswered_total{reason="range_exhausted"}=1'
    'tuz_dhcpd_messages_unanswered_total{reason="other_server"}=1'
    'tuz_dhcpd_messages_unanswered_total{reason="bad_requested_address"}=0'
    'tuz_dhcpd_send_errors_total=0'
    'tuz_dhcpd_interface_moves_total=0'
)
pool=(
    'tuz_dhcpd_pool_size_addresses=100'
    'tuz_dhcpd_pool_addresses{state="leased"}=4'
    'tuz_dhcpd_pool_addresses{state="offered"}=94'
    'tuz_dhcpd_pool_addresses{state="declined"}=1'
    'tuz_dhcpd_pool_addresses{state="reserved"}=1'
    'tuz_dhcpd_pool_addresses{state="free"}=0'
)
metrics
expect_counts "${mix[@]}" "${pool[@]}" tuz_dhcpd_starts_with_leases_total=0
# The trace of a burst may find the console's ring full on a busy machine,
# which drops it (and counts it): only the count's presence is certain.
[[ "$(value tuz_dhcpd_trace_messages_dropped_total)" =~ ^[0-9]+$ ]] ||
    fail "no count of trace messages dropped: $(cat "$TMP/text")"
sum=$(awk '$1 ~ /^tuz_dhcpd_pool_addresses\{/ {n += $2} END {print n}' "$TMP/metrics")
expect_eq "the pool's gauges added up" "$sum" "$(value tuz_dhcpd_pool_size_addresses)"
started=$(value tuz_dhcpd_start_time_seconds)
now=$(date +%s)
[ "$started" -le "$now" ] && [ "$started" -gt $((now - 120)) ] ||
    fail "start time $started, now $now"
cp "$TMP/text" "$TMP/first"

# The families, each with its HELP and TYPE, as the daemon serves on.
families=$(grep -c '^# TYPE ' "$TMP/text")
lab_stop_daemon || true
sleep 1
e2e_start_daemon
metrics
expect_counts "${mix[@]}" "${pool[@]}" tuz_dhcpd_starts_with_leases_total=1
[ "$(value tuz_dhcpd_start_time_seconds)" -gt "$started" ] ||
    fail "the start time did not move on: $(value tuz_dhcpd_start_time_seconds) after $started"
e2e_finish
echo "ok: the counters equal the mix, before and after a restart; $families families," \
    "$(wc -l <"$TMP/metrics") samples, the pool $(value tuz_dhcpd_pool_size_addresses)"
