#!/bin/bash
# thread_refused.sh DAEMON: a daemon that may not create its worker thread
# (an unprivileged user whose process limit, RLIMIT_NPROC 1, the daemon
# itself already uses up) reports the failed call and exits with the
# creation status, EAGAIN.  Leak checking is off: a sanitizer's checker
# needs a thread of its own at exit, which the limit refuses too.
source "$(dirname "$0")/faults.sh"
e2e_up thread 0
daemon=$(fault_reachable "$DAEMON")
rc=0
lab_server "$PREFIX" env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    bash -c 'source "$1"; guard_lab; shift; exec "$@"' guard "$TUZ_ROOT/scripts/lib.sh" \
    timeout 20 prlimit --nproc=1:1 setpriv --reuid="$FAULT_UID" --regid="$FAULT_UID" \
    --clear-groups "$daemon" >"$TMP/daemon" 2>"$TMP/daemon.err" || rc=$?
expect_eq "exit status" "$rc" 11
expected="CreateThread(NULL, 0, bootstrap_r, this, 0, NULL)"$'\n'
expected+="   ^ERROR: 11, Resource temporarily unavailable"$'\n\n'
tail=$(sed -n '/^CreateThread/,$p' "$TMP/daemon"; echo x)
expect_eq "end of the output" "${tail%x}" "$expected"
grep -q '^:: bind' "$TMP/daemon" && fail "the daemon went on to bind"
echo "ok: thread refused, exit status 11"
