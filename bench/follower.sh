#!/bin/bash
# follower.sh SOURCE_DIR BUILD_DIR LOAD PROBE: what the follower of the lease
# file (tuz_dhcpd --events and --hosts) costs, in a side build with a lease
# file and the trace off, in a lab.  A benchmark: it measures and prints,
# and fails only when a run does not complete.
#  - the serving daemon's system calls (strace -c -f) over 400 DORAs at 200
#    a second, alone and with a follower beside it;
#  - the follower's CPU while the table is still (30 s), and while the load
#    generator (LOAD) runs 90 clients in closed loop, each renewing its lease
#    over and over (every look then finds changes, and calls the script);
#  - the closed-loop rate of the daemon alone and with the follower beside
#    it, in interleaved runs;
#  - calls a second delivered to a script that only records the time, for
#    95 leases acknowledged at once by the probe (PROBE -n).
#   sudo bench/follower.sh . build-follower build/bench/tuz_dhcp_load build/tests/net/dhcp_probe
set -euo pipefail
source "$(dirname "$0")/../scripts/lab.sh"
src=$1 dir=$2 load=$3 probe=$4
tmp=$(mktemp -d)
prefix=$(lab_prefix fw)
lab_up "$prefix" 1
FOLLOWER=""
trap '[ -z "$FOLLOWER" ] || kill "$FOLLOWER" 2>/dev/null; lab_cleanup; rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cmake -S "$src" -B "$dir" -G Ninja -DBUILD_TESTING=OFF -DTUZ_PRINT=OFF \
    -DTUZ_LEASE_FILE="$tmp/leases" >"$tmp/cmake" || fail "configure: $(cat "$tmp/cmake")"
cmake --build "$dir" --target tuz_dhcpd >"$tmp/build" || fail "build: $(cat "$tmp/build")"
daemon=$dir/net/tuz_dhcpd
hz=$(getconf CLK_TCK)

start_daemon() {
    rm -f "$tmp/leases"
    lab_start_daemon "$prefix" "$daemon" "$tmp/daemon"
    lab_wait_output "$tmp/daemon" 'server_00\.working' 10 || fail "the daemon did not start"
}
# start_follower SCRIPT: sets FOLLOWER.
start_follower() {
    mkdir -p "$tmp/hosts"
    ip netns exec "${prefix}s" "$daemon" --events "$1" --hosts "$tmp/hosts/hosts" \
        >"$tmp/follower" 2>"$tmp/follower.err" &
    FOLLOWER=$!
    sleep 0.5
}
stop_follower() {
    kill "$FOLLOWER"
    wait "$FOLLOWER" || true
    FOLLOWER=""
}
# ticks PID: user and system time of PID so far, in clock ticks.
ticks() {
    awk '{print $14 + $15}' "/proc/$1/stat"
}
# percent TICKS SECONDS: ticks as a share of one CPU.
percent() {
    awk -v t="$1" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.2f%%", 100 * t / hz / s }'
}
field() {
    tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"
}

# System calls of the daemon over 400 DORAs, alone and with a follower.
syscalls() {
    local strace_pid
    strace -f -c -o "$tmp/strace" -p "$LAB_DAEMON_PID" 2>"$tmp/strace.err" &
    strace_pid=$!
    lab_wait_output "$tmp/strace.err" 'attached' 5 || fail "strace did not attach"
    sleep 0.5
    # Under strace a busy machine can answer seconds late: it must answer.
    out=$(lab_client "$prefix" 1 "$load" -c 10 -r 200 -t 2 -T 20000)
    [ "$(field "$out" completed)" = 400 ] || fail "not every exchange completed: $out"
    sleep 0.5
    kill -INT "$strace_pid"
    wait "$strace_pid" || true
    awk '$1 ~ /^[0-9.]+$/ && $NF != "total" {printf "%s=%s ", $NF, $4}' "$tmp/strace"
}
start_daemon
echo "daemon alone, 400 DORAs: $(syscalls)"
lab_stop_daemon || true
start_daemon
start_follower /bin/true
echo "daemon with a follower, 400 DORAs: $(syscalls)"

# Idle: the table still but for what the DORAs above left.
sleep 2
before=$(ticks "$FOLLOWER")
sleep 30
echo "follower idle, 30 s: $(percent $(($(ticks "$FOLLOWER") - before)) 30) of one CPU"
stop_follower
lab_stop_daemon || true

# Closed loop, 90 clients, 5 s: alone and with a follower, interleaved.
for round in 1 2 3; do
    start_daemon
    out=$(lab_client "$prefix" 1 "$load" -c 90 -t 5)
    echo "round $round, daemon alone: rate=$(field "$out" rate) lost=$(field "$out" lost)"
    lab_stop_daemon || true
    start_daemon
    start_follower /bin/true
    before=$(ticks "$FOLLOWER")
    out=$(lab_client "$prefix" 1 "$load" -c 90 -t 5)
    used=$(($(ticks "$FOLLOWER") - before))
    echo "round $round, with a follower: rate=$(field "$out" rate) lost=$(field "$out" lost)" \
        "follower $(percent "$used" 5) of one CPU"
    stop_follower
    lab_stop_daemon || true
done

# Calls a second: 95 leases at once, to a script that records the time.
cat >"$tmp/record" <<SCRIPT
#!/bin/sh
read up rest </proc/uptime
echo "\$up" >>"$tmp/calls"
SCRIPT
chmod +x "$tmp/record"
start_daemon
start_follower "$tmp/record"
: >"$tmp/calls"
lab_client "$prefix" 1 "$probe" -n 95 12 1000 192.168.192.101 >/dev/null
for ((i = 0; i < 100; i++)); do
    [ "$(wc -l <"$tmp/calls")" -ge 95 ] && break
    sleep 0.1
done
[ "$(wc -l <"$tmp/calls")" = 95 ] || fail "$(wc -l <"$tmp/calls") calls of 95"
sort -n "$tmp/calls" | awk 'NR == 1 {a = $1} {b = $1} END {
    printf "95 add calls in %.2f s: %.0f calls a second\n", b - a, 94 / (b - a) }'
stop_follower
