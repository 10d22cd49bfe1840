#!/bin/bash
# load_smoke.sh DAEMON LOAD REFLECTOR: the load generator in each of its
# modes against the daemon, and briefly against the reflector, in a
# throw-away lab.  Asserts only that the tools work (exchanges complete),
# nothing about speed.
set -euo pipefail
source "$(dirname "$0")/../scripts/lab.sh"
daemon=$1 load=$2 reflector=$3
prefix=$(lab_prefix bs)
lab_up "$prefix" 1
out=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$out"' EXIT

# expect LINE KEY: fails unless KEY=N in LINE has N above 0.
expect() {
    local n
    n=$(tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p")
    if [ -z "$n" ] || [ "$n" = 0 ]; then
        echo "!! expected $2 above 0 in: $1" >&2
        exit 1
    fi
    echo "ok $2=$n: $1"
}

lab_start_daemon "$prefix" "$daemon" "$out/daemon"
lab_wait_output "$out/daemon" 'server_00.working' 10
expect "$(lab_client "$prefix" 1 "$load" -f)" answered
expect "$(lab_client "$prefix" 1 "$load" -b)" answered
expect "$(lab_client "$prefix" 1 "$load" -t 2)" completed
expect "$(lab_client "$prefix" 1 "$load" -r 500 -t 1 -j 2 -c 10)" completed
lab_stop_daemon || true

ip netns exec "${prefix}s" bash -c 'source "$1"; guard_lab; exec "$2"' \
    reflector "$TUZ_ROOT/scripts/lib.sh" "$reflector" &
reflector_pid=$!
# The reflector prints nothing; one answered DISCOVER shows it is bound.
expect "$(lab_client "$prefix" 1 "$load" -f)" answered
expect "$(lab_client "$prefix" 1 "$load" -t 1)" completed
kill "$reflector_pid"
wait "$reflector_pid" 2>/dev/null || true
