#!/bin/bash
# syscalls_per_dora.sh SOURCE_DIR BUILD_DIR LOAD [EXCHANGES [CMAKE ARGS...]]:
# the system calls of the daemon, thread by thread (strace -f), over
# EXCHANGES DORAs (default 400) of the load generator LOAD, paced at 200 a
# second, in side builds with and without TUZ_LEASE_FILE, trace off and on.
# Prints one line per build: the worker's calls (the thread that receives)
# and those of the other threads, each call counted once it returned, as
# strace -c counts it.  Fails unless every exchange completed and, with the
# trace off, the worker of both builds made exactly 2 recvfrom and 2 sendto
# per DORA and no other call: keeping the leases in a file adds none.  The
# other threads then make none without the file, and with it only the
# flusher's: its sleeps, and at most one msync a second.  With the trace
# on, the worker must make the same 2 and 2 and, besides them, at most 2
# futex calls in all: the wake of the console's writer, which sleeps while
# the daemon is idle, by the first message after it.  The writer's own
# calls depend on timing and are not counted.  In a build that checks
# addresses by ARP, the worker, trace off, makes the same 2 and 2 alone: the
# prober's calls are its own thread's.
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
# "worker|other CALL COUNT" each, into tmp/NAME.calls, and the seconds that
# strace followed it into tmp/NAME.seconds.
count() {
    local name=$1 strace_pid from
    rm -f "$tmp/leases"
    lab_start_daemon "$prefix" "$dir/$name/net/tuz_dhcpd" "$tmp/$name.daemon"
    lab_wait_output "$tmp/$name.daemon" 'server_00\.working' 10 ||
        fail "$name: the daemon did not start: $(cat "$tmp/$name.daemon" "$tmp/$name.daemon.err")"
    strace -f -o "$tmp/$name.strace" -p "$LAB_DAEMON_PID" 2>"$tmp/$name.strace.err" &
    strace_pid=$!
    # strace has attached every thread once it says so.
    lab_wait_output "$tmp/$name.strace.err" 'attached' 5 || fail "$name: strace did not attach"
    from=$SECONDS
    sleep 0.5
    # strace stops every thread at each call, so on a busy machine the
    # daemon can answer seconds late; what counts here is that it answers.
    lab_client "$prefix" 1 "$load" -c 10 -r "$rate" -t "$(echo "$exchanges $rate" | awk '{print $1 / $2}')" \
        -T 20000 >"$tmp/$name.load"
    sleep 0.5
    kill -INT "$strace_pid"
    wait "$strace_pid" || true
    echo $((SECONDS - from + 1)) >"$tmp/$name.seconds"
    lab_stop_daemon || true
    local completed
    completed=$(tr ' ' '\n' <"$tmp/$name.load" | sed -n 's/^completed=//p')
    [ "$completed" = "$exchanges" ] && grep -q ' lost=0 ' "$tmp/$name.load" ||
        fail "$name: not every exchange completed: $(cat "$tmp/$name.load")"
    # "TID CALL(... = R" or "TID <... CALL resumed> ... = R": a call that
    # returned; calls still under way when strace came or left are not.  The
    # worker is the thread that received most: a prober receives too.
    awk '/ = / && !/^[0-9]+ +(\+\+\+|---)/ {
            call = $2 == "<..." ? $3 : $2
            sub(/\(.*/, "", call)
            n[$1 " " call]++
            if (call == "recvfrom" && ++received[$1] > received[worker]) worker = $1
        }
        END {
            for (k in n) {
                split(k, f, " ")
                print (f[1] == worker ? "worker" : "other"), f[2], n[k]
            }
        }' "$tmp/$name.strace" | sort -k1,1 -k2,2 >"$tmp/$name.calls"
}

# calls NAME WHO: "CALL=COUNT ..." of NAME's worker or other threads,
# sorted by call.
calls() {
    awk -v who="$2" '$1 == who {printf "%s%s=%s", (n++ ? " " : ""), $2, $3}' "$tmp/$1.calls"
}

build memory -DTUZ_PRINT=OFF
build file -DTUZ_PRINT=OFF -DTUZ_LEASE_FILE="$tmp/leases"
build memory_trace -DTUZ_PRINT=ON
build file_trace -DTUZ_PRINT=ON -DTUZ_LEASE_FILE="$tmp/leases"
for name in memory file memory_trace file_trace; do
    count "$name"
    echo "$name: $exchanges DORAs: worker: $(calls "$name" worker); other threads: $(calls "$name" other)"
done
# Checking addresses by ARP adds a thread of its own, whose calls are its
# own: the worker's stay its receive and send.
if [ "$(uname -s)" = Linux ]; then
    build probe -DTUZ_PRINT=OFF -DTUZ_PROBE=ON
    count probe
    echo "probe: $exchanges DORAs: worker: $(calls probe worker); other threads: $(calls probe other)"
fi
want="recvfrom=$((2 * exchanges)) sendto=$((2 * exchanges))"
for name in memory file $([ "$(uname -s)" = Linux ] && echo probe); do
    [ "$(calls "$name" worker)" = "$want" ] ||
        fail "$name, trace off: the worker's $(calls "$name" worker), expected $want"
done
[ -z "$(calls memory other)" ] || fail "memory, trace off: other threads' $(calls memory other)"
others=$(calls file other)
[[ "$others" =~ ^(clock_nanosleep=[0-9]+ )?msync=([0-9]+)( restart_syscall=1)?$ ]] ||
    fail "file, trace off: other threads' $others, expected the flusher's sleeps and msync only"
[ "${BASH_REMATCH[2]}" -le "$(cat "$tmp/file.seconds")" ] ||
    fail "file, trace off: ${BASH_REMATCH[2]} msync in $(cat "$tmp/file.seconds") s"
for name in memory_trace file_trace; do
    worker=$(calls "$name" worker)
    [ "${worker#futex=[12] }" = "$want" ] || [ "$worker" = "$want" ] ||
        fail "$name, the worker: $worker, expected $want and at most 2 futex"
done
echo "ok: trace off, with and without the lease file: the worker's 2 recvfrom and 2 sendto per DORA," \
    "no other call; the flusher's msync at most one a second; trace on, the worker: the same, and at" \
    "most 2 wakes of the console's writer; the worker of a probing build: its 2 recvfrom and 2 sendto"
