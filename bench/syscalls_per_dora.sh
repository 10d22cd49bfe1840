#!/bin/bash
# syscalls_per_dora.sh SOURCE_DIR BUILD_DIR LOAD [EXCHANGES [CMAKE ARGS...]]:
# the system calls of the whole daemon (strace -c -f, every thread) over EXCHANGES
# DORAs (default 400) of the load generator LOAD, paced at 200 a second, in
# side builds with and without TUZ_LEASE_FILE, trace off and on.  Prints
# one line per build and call, and the serving worker's calls (the thread
# that sends).  Fails unless every exchange completed and, with the trace
# off, both builds made exactly 2 recvfrom and 2 sendto per DORA and no
# other call: keeping the leases in a file adds none.  With the trace on,
# the worker must make the same 2 and 2 and, besides them, at most 2 futex
# calls in all: the wake of the console's writer, which sleeps while the
# daemon is idle, by the first message after it.  The writer's own calls
# depend on timing and are not counted.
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

# count NAME: the calls of dir/NAME's daemon over the exchanges, one line
# "NAME CALL COUNT" each, into tmp/NAME.calls.
count() {
    local name=$1 strace_pid
    rm -f "$tmp/leases"
    lab_start_daemon "$prefix" "$dir/$name/net/tuz_dhcpd" "$tmp/$name.daemon"
    lab_wait_output "$tmp/$name.daemon" 'server_00\.working' 10 ||
        fail "$name: the daemon did not start: $(cat "$tmp/$name.daemon" "$tmp/$name.daemon.err")"
    strace -f -o "$tmp/$name.strace" -p "$LAB_DAEMON_PID" 2>"$tmp/$name.strace.err" &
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
    # "TID call(...) = result", or a call cut in two by another thread's:
    # "TID call(... <unfinished ...>" and "TID <... call resumed>...) = result".
    # A call counts once it has returned within the run, as strace -c counts.
    awk '/ = / && !/<unfinished \.\.\.>$/ && !/<detached \.\.\.>/ {
            call = $2
            if ($2 == "<...") { call = $3 } else { sub(/\(.*/, "", call) }
            print $1, call
        }' "$tmp/$name.strace" >"$tmp/$name.returned"
    awk -v n="$name" '{c[$2]++} END {for (k in c) print n, k, c[k]}' "$tmp/$name.returned" |
        sort -k2 >"$tmp/$name.calls"
    local worker
    worker=$(awk '$2 == "sendto" {print $1; exit}' "$tmp/$name.returned")
    awk -v n="$name" -v w="$worker" '$1 == w {c[$2]++} END {for (k in c) print n, k, c[k]}' \
        "$tmp/$name.returned" | sort -k2 >"$tmp/$name.worker"
}

# calls NAME [WHAT]: "CALL=COUNT ..." of NAME, sorted by call: of every
# thread, or with WHAT=worker of the worker's.
calls() {
    awk '{printf "%s%s=%s", (NR > 1 ? " " : ""), $2, $3}' "$tmp/$1.${2:-calls}"
}

build memory -DTUZ_PRINT=OFF
build file -DTUZ_PRINT=OFF -DTUZ_LEASE_FILE="$tmp/leases"
build memory_trace -DTUZ_PRINT=ON
build file_trace -DTUZ_PRINT=ON -DTUZ_LEASE_FILE="$tmp/leases"
for name in memory file memory_trace file_trace; do
    count "$name"
    echo "$name: $exchanges DORAs: $(calls "$name"); the worker: $(calls "$name" worker)"
done
want="recvfrom=$((2 * exchanges)) sendto=$((2 * exchanges))"
for name in memory file; do
    [ "$(calls "$name")" = "$want" ] || fail "$name, trace off: $(calls "$name"), expected $want"
done
for name in memory_trace file_trace; do
    worker=$(calls "$name" worker)
    [ "${worker#futex=[12] }" = "$want" ] || [ "$worker" = "$want" ] ||
        fail "$name, the worker: $worker, expected $want and at most 2 futex"
done
echo "ok: trace off, with and without the lease file: 2 recvfrom and 2 sendto per DORA, no other call;" \
    "trace on, the worker: the same, and at most 2 wakes of the console's writer"
