#!/bin/bash
# 20 busybox udhcpc clients starting at once each get an address of their
# own from the range .101 to .199.
source "$(dirname "$0")/e2e.sh"
n=20
e2e_up many "$n"
e2e_start_daemon
for ((i = 1; i <= n; i++)); do
    e2e_udhcpc "$i" >"$TMP/client$i" &
done
wait_clients() {
    local pid
    for pid in $(jobs -p); do
        [ "$pid" = "$LAB_DAEMON_PID" ] || wait "$pid"
    done
}
wait_clients
addresses=()
for ((i = 1; i <= n; i++)); do
    got=$(cat "$TMP/client$i")
    [ -n "$got" ] || fail "client $i got no lease"
    ip=$(field "$got" ip)
    host=${ip##*.}
    [ "${ip%.*}" = 192.168.192 ] && [ "$host" -ge 101 ] && [ "$host" -le 199 ] ||
        fail "client $i got $ip, outside the range"
    addresses+=("$ip")
done
distinct=$(printf '%s\n' "${addresses[@]}" | sort -u | wc -l)
expect_eq "distinct addresses" "$distinct" "$n"
e2e_finish
echo "ok: $n clients, $distinct distinct addresses: $(printf '%s\n' "${addresses[@]}" | sort -t. -k4n | tr '\n' ' ')"
