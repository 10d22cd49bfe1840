#!/bin/bash
# port_taken.sh DAEMON daemon|socat: with UDP 67 held, by a serving daemon or
# by another program, a daemon started beside it prints the bind line and
# the failure report and exits with status 1; the holder is untouched.
source "$(dirname "$0")/e2e.sh"
holder=$2
e2e_up "port$holder" 1
case "$holder" in
daemon)
    e2e_start_daemon
    ;;
socat)
    ip netns exec "${PREFIX}s" socat -u UDP4-RECV:67 "OPEN:$TMP/socat.got,creat,append" &
    socat_pid=$!
    for ((i = 0; i < 50; i++)); do
        lab_server "$PREFIX" ss -Hlun 'sport = :67' | grep -q . && break
        sleep 0.1
    done
    ;;
esac
rc=0
lab_server "$PREFIX" bash -c 'source "$1"; guard_lab; exec timeout 20 "$2"' \
    second "$TUZ_ROOT/scripts/lib.sh" "$DAEMON" >"$TMP/second" 2>"$TMP/second.err" || rc=$?
expect_eq "exit status of the second daemon" "$rc" 1
! grep -qE 'Sanitizer|runtime error' "$TMP/second.err" ||
    fail "the second daemon's standard error: $(cat "$TMP/second.err")"
expected=":: bind(0.0.0.0:67) "$'\n'"bind(so, (sockaddr *) &addr_local, sizeof(addr_local))"$'\n'
expected+="   ^ERROR: 98, Address already in use"$'\n\n'
tail=$(sed -n '/^:: bind/,$p' "$TMP/second"; echo x)
expect_eq "end of the second daemon's output" "${tail%x}" "$expected"
case "$holder" in
daemon)
    got=$(e2e_udhcpc 1)
    expect_eq "the first daemon still serves" "$(field "$got" ip)" 192.168.192.101
    e2e_finish
    ;;
socat)
    kill "$socat_pid"
    ;;
esac
echo "ok: second daemon refused with status 1"
