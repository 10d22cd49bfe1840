#!/bin/bash
# syscalls_per_dora.sh SOURCE_DIR BUILD_DIR LOAD [EXCHANGES [CMAKE ARGS...]]:
# the system calls of the whole daemon (strace -c -f, every thread) over EXCHANGES
# DORAs (default 400) of the load generator LOAD, paced at 200 a second, in
# side builds with and without TUZ_LEASE_FILE, trace off and on.  Prints
# one line per build and call.  Fails unless every exchange completed and,
# with the trace off, both builds made exactly 2 recvfrom and 2 sendto per
# DORA and no other call: keeping the leases in a file adds none, and in a
# build that checks addresses by ARP its worker alone does the same.  With the
# trace on, the writer's calls and the worker's polls for a waiting
# datagram (recvfrom that fail with EAGAIN) depend on timing; only sendto
# is counted exactly there.
#
# Run by CTest as bench_syscalls_per_dora (label e2e); for a run of its own:
#   sudo bench/syscalls_per_dora.sh . build-syscalls build/bench/tuz_dhcp_load 4000
set -euo pipefail
source "$(dirname "$0")/../scripts/lab.sh"
src=$1 dir=$2 load=$3 exchanges=${4:-400}
shift $(($# < 4 ? $# : 4))
cmake_args=("$@")
rate=200
tmp=$(mktemp -d)
prefix=$(lab_prefix sc)
lab_up "$prefix" 1
trap 'lab_cleanup; rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# build NAME [CMAKE ARGS...]: tuz_dhcpd in dir/NAME, also with the
# arguments given to this script.
build() {
    cmake -S "$src" -B "$dir/$1" -G Ninja -DBUILD_TESTING=OFF "${cmake_args[@]}" "${@:2}" >"$tmp/cmake" ||
        fail "configure: $(cat "$tmp/cmake")"
    cmake --build "$dir/$1" --target tuz_dhcpd >"$tmp/build" || fail "build: $(cat "$tmp/build")"
}

# worker PID: the thread of daemon PID that waits in its receive (recvfrom,
# by its number in /proc: the one thread blocked there).
worker() {
    local number task
    number=$(printf '#include <sys/syscall.h>\nSYS_recvfrom\n' | cpp -P | tail -1)
    for task in /proc/"$1"/task/*; do
        if [ "$(cut -d' ' -f1 "$task/syscall" 2>/dev/null)" = "$number" ]; then
            basename "$task"
        fi
    done
}

# count NAME [worker]: the calls of dir/NAME's daemon over the exchanges,
# of every thread or of its worker alone, one line "NAME CALL COUNT" each,
# into tmp/NAME.calls.
count() {
    local name=$1 strace_pid traced
    rm -f "$tmp/leases"
    lab_start_daemon "$prefix" "$dir/$name/net/tuz_dhcpd" "$tmp/$name.daemon"
    lab_wait_output "$tmp/$name.daemon" 'server_00\.working' 10 ||
        fail "$name: the daemon did not start: $(cat "$tmp/$name.daemon" "$tmp/$name.daemon.err")"
    traced=(-f -p "$LAB_DAEMON_PID")
    if [ "${2:-}" = worker ]; then
        sleep 0.2
        traced=(-p "$(worker "$LAB_DAEMON_PID")")
        [ "${traced[1]}" != "" ] || fail "$name: no thread waits in its receive"
    fi
    strace -c -o "$tmp/$name.strace" "${traced[@]}" 2>"$tmp/$name.strace.err" &
    strace_pid=$!
    # strace has attached every thread once it says so.
    lab_wait_output "$tmp/$name.strace.err" 'attached' 5 || fail "$name: strace did not attach"
    sleep 0.5
    lab_client "$prefix" 1 "$load" -c 10 -r "$rate" -t "$(echo "$exchanges $rate" | awk '{print $1 / $2}')" \
        >"$tmp/$name.load"
    sleep 0.5
    kill -INT "$strace_pid"
    wait "$strace_pid" || true
    lab_stop_daemon || true
    local completed
    completed=$(tr ' ' '\n' <"$tmp/$name.load" | sed -n 's/^completed=//p')
    [ "$completed" = "$exchanges" ] && grep -q ' lost=0 ' "$tmp/$name.load" ||
        fail "$name: not every exchange completed: $(cat "$tmp/$name.load")"
    # % time, seconds, usecs/call, calls, [errors,] syscall.
    awk -v n="$name" '$1 ~ /^[0-9.]+$/ && $NF != "total" {print n, $NF, $4}' "$tmp/$name.strace" |
        sort -k2 >"$tmp/$name.calls"
}

# calls NAME: "CALL=COUNT ..." of NAME, sorted by call.
calls() {
    awk '{printf "%s%s=%s", (NR > 1 ? " " : ""), $2, $3}' "$tmp/$1.calls"
}

build memory -DTUZ_PRINT=OFF
build file -DTUZ_PRINT=OFF -DTUZ_LEASE_FILE="$tmp/leases"
build memory_trace -DTUZ_PRINT=ON
build file_trace -DTUZ_PRINT=ON -DTUZ_LEASE_FILE="$tmp/leases"
for name in memory file memory_trace file_trace; do
    count "$name"
    echo "$name: $exchanges DORAs: $(calls "$name")"
done
# Checking addresses by ARP adds a thread of its own, whose calls are its
# own: the worker's stay its receive and send.
if [ "$(uname -s)" = Linux ]; then
    build probe -DTUZ_PRINT=OFF -DTUZ_PROBE=ON
    count probe worker
    echo "probe: $exchanges DORAs, the worker's calls: $(calls probe)"
fi
want="recvfrom=$((2 * exchanges)) sendto=$((2 * exchanges))"
for name in memory file $([ "$(uname -s)" = Linux ] && echo probe); do
    [ "$(calls "$name")" = "$want" ] || fail "$name, trace off: $(calls "$name"), expected $want"
done
for name in memory_trace file_trace; do
    grep -qx "$name sendto $((2 * exchanges))" "$tmp/$name.calls" ||
        fail "$name: $(calls "$name"), expected sendto=$((2 * exchanges))"
done
echo "ok: trace off, with and without the lease file: 2 recvfrom and 2 sendto per DORA, no other call;" \
    "the same for the worker of a probing build"
