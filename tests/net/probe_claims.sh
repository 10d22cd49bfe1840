#!/bin/bash
# probe_claims.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: the prober among
# hosts whose ARP is not to be believed, in a side build in BUILD_DIR/on
# with TUZ_PROBE on and a lease file.
#  - Idle, under strace for 30 s, the daemon makes at most 30 system calls
#    beside the lease file's flusher (which sleeps a second at a time).
#  - A host answering ARP for every address of the range (proxy ARP) is not
#    believed once it claims a fifth: 20 new clients are all served, one
#    console line names it, and --metrics counts its claims ignored.  A
#    static host at .101 beside it is still found, and never offered.
#  - An ARP claiming .103 in a frame tagged for another VLAN, which the
#    bridge sees as one for another host, marks nothing: .103 is offered.
#    The same claim of .104 untagged holds .104 back.
#  - One burst of claims of .101, .102 and .103 from one host, then
#    silence: the three are held back at first, and .101 is given again
#    within 2 minutes.
source "$(dirname "$0")/e2e.sh"
[ -x "$PROBE" ] || fail "PROBE is not set to the dhcp_probe program"
need python3-prometheus-client strace
src=$1 dir=$2
shift 2
leases=$dir/leases
e2e_side_build "$src" "$dir/on" -DTUZ_PROBE=ON -DTUZ_LEASE_FILE="$leases" "$@"
DAEMON=$dir/on/net/tuz_dhcpd
send="/usr/bin/python3 $E2E_DIR/arp_send.py"

e2e_up claims 3
mac1=$(lab_client "$PREFIX" 1 cat /sys/class/net/tzc0/address)
mac2=$(lab_client "$PREFIX" 2 cat /sys/class/net/tzc0/address)
mac3=$(lab_client "$PREFIX" 3 cat /sys/class/net/tzc0/address)

# start: a daemon with a new lease file, after its first checks.
start() {
    rm -f "$leases"
    e2e_start_daemon
    lab_wait_output "$TMP/daemon" ':: probe: checking 4 addresses ahead by ARP on tzbr0' 5 ||
        fail "the prober did not start: $(cat "$TMP/daemon" "$TMP/daemon.err")"
    sleep 4
}

# metric SERIES: its value in the daemon's --metrics.
metric() {
    "$DAEMON" --metrics >"$TMP/text"
    /usr/bin/python3 "$E2E_DIR/metrics_check.py" <"$TMP/text" >"$TMP/metrics" ||
        fail "the parser's check of:"$'\n'"$(cat "$TMP/text")"
    awk -v s="$1" '$1 == s {print $2}' "$TMP/metrics"
}

# offers SEED COUNT: the addresses offered to COUNT new clients of seed SEED.
offers() {
    lab_client "$PREFIX" 1 "$PROBE" "$2" "$1" 1000 >"$TMP/offers"
    expect_eq "answers to $2 new clients" "$(tail -1 "$TMP/offers")" "sent $2 replies $2"
    awk '$1 == 2 {print $2}' "$TMP/offers"
}

# Idle: the calls of every thread but the flusher, whose only calls are its
# sleeps of a second.  Not under a sanitizer, whose runtime makes calls of
# its own.
idle_figures="not counted under a sanitizer"
sanitized=false
for arg in "$@"; do
    [[ $arg =~ ^-DTUZ_SANITIZE=.+ ]] && sanitized=true
done
if ! $sanitized; then
    start
    timeout -s INT 30 strace -f -qq -o "$TMP/idle" -p "$LAB_DAEMON_PID" || true
    grep -v 'resumed>' "$TMP/idle" | awk '{sub(/\(.*/, "", $2); print $1, $2}' >"$TMP/calls"
    # nanosleep is clock_nanosleep in the C library of some systems, and a
    # sleep under way when strace attaches is resumed by restart_syscall.
    flusher=$(awk '$2 ~ /nanosleep$/ {print $1}' "$TMP/calls" | sort -u)
    [ "$(echo "$flusher" | wc -w)" = 1 ] ||
        fail "not one thread sleeping as the flusher: $(sort "$TMP/calls" | uniq -c)"
    expect_eq "the flusher's calls other than its sleep" \
        "$(awk -v t="$flusher" '$1 == t && $2 !~ /nanosleep$|^restart_syscall$/' "$TMP/calls" | wc -l)" 0
    idle=$(awk -v t="$flusher" '$1 != t' "$TMP/calls" | wc -l)
    idle_calls=$(awk -v t="$flusher" '$1 != t {print $2}' "$TMP/calls" | sort | uniq -c |
        awk '{printf "%s %s, ", $1, $2}')
    [ "$idle" -le 30 ] || fail "idle, $idle calls in 30 s beside the flusher's: ${idle_calls%, }"
    idle_figures="$idle calls in 30 s beside the flusher's (${idle_calls%, })"
    e2e_finish
fi

# A host with every address of the range answers every probe; another holds
# .101 as a printer set by hand would.
for host in $(seq 101 199); do
    lab_client "$PREFIX" 2 ip addr add "192.168.192.$host/32" dev tzc0
done
lab_client "$PREFIX" 3 ip addr add 192.168.192.101/24 dev tzc0
start
offered=$(offers 1 20)
! echo "$offered" | grep -qx 192.168.192.101 || fail ".101, the static host's, was offered: $(cat "$TMP/daemon")"
expect_eq "distinct offers" "$(echo "$offered" | sort -u | wc -l)" 20
expect_eq "lines naming the proxy" "$(grep -c "^:: probe: $mac2 claims more than 4 addresses" "$TMP/daemon")" 1
expect_eq "lines naming any host" "$(grep -c 'claims more than 4 addresses' "$TMP/daemon")" 1
ignored=$(metric 'tuz_dhcpd_conflicts_total{found="ignored"}')
[ "$ignored" -ge 1 ] || fail "no claims counted as ignored: $(cat "$TMP/metrics")"
"$DAEMON" --leases >"$TMP/leases"
expect_eq ".101 in --leases" "$(awk '$1 == "192.168.192.101" {print $2, $3}' "$TMP/leases")" \
    "in-use $mac3"
expect_eq "addresses held for the proxy" "$(grep -c "in-use $mac2" "$TMP/leases" || true)" 0
e2e_finish
lab_client "$PREFIX" 2 ip addr flush dev tzc0
lab_client "$PREFIX" 3 ip addr flush dev tzc0

# A claim the bridge sees tagged for another VLAN, and the same untagged.
start
lab_client "$PREFIX" 1 $send tzc0 192.168.192.103 --vlan 5
lab_client "$PREFIX" 1 $send tzc0 192.168.192.104
sleep 0.5
offered=$(offers 2 4 | sort | tr '\n' ' ')
expect_eq "the offers after a tagged claim of .103 and an untagged one of .104" "$offered" \
    "192.168.192.101 192.168.192.102 192.168.192.103 192.168.192.105 "
e2e_finish

# One burst of claims, then silence.  The pool gives addresses never used
# before one freed since, so a new client asks for .101 by name (a REQUEST
# of it): refused while it is held, acknowledged once it is free again.
# asked SEED: the reply's type, 5 (ACK) or 6 (NAK), to a REQUEST of .101.
asked() {
    lab_client "$PREFIX" 1 "$PROBE" 1 "$1" 1000 192.168.192.101 | awk '$1 != "sent" {print $1}'
}
start
lab_client "$PREFIX" 3 $send tzc0 192.168.192.101 192.168.192.102 192.168.192.103
burst=$(date +%s)
expect_eq "the offer after the burst" "$(offers 3 1)" 192.168.192.104
expect_eq "the reply to a REQUEST of .101 after the burst" "$(asked 4)" 6
again=""
for seed in $(seq 10 40); do
    if [ "$(asked "$seed")" = 5 ]; then
        again=$(($(date +%s) - burst))
        break
    fi
    sleep 4
done
[ -n "$again" ] || fail "the burst's .101 not given again: $(cat "$TMP/daemon")"
[ "$again" -le 120 ] || fail "the burst's .101 given again after $again s"
e2e_finish

echo "ok: idle, $idle_figures;" \
    "a proxy answering for 99 addresses not believed, $ignored claims ignored, 20 clients served," \
    "the static .101 held back; a claim tagged for another VLAN ignored;" \
    "a burst's .101 given again after $again s"
