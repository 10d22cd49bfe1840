#!/bin/bash
# lease_file.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: a lease file that the
# daemon cannot use.  One it cannot open (its folder missing, or read-only
# to the unprivileged user the daemon runs as) or lock (a second daemon on
# it) is reported with its errno, and the daemon exits 1 before it binds.
# One it does not trust (random bytes, a file written by a build for another
# network, a file cut short) gets its one console line, and the daemon
# serves from an empty pool, in a file it makes its own.  Side builds in
# BUILD_DIR: this network's and 10.20.30.0/24's, both with TUZ_LEASE_FILE in
# this run's TMP.
source "$(dirname "$0")/faults.sh"
src=$1 dir=$2
shift 2
leases=$TMP/state/leases
e2e_side_build "$src" "$dir/own" -DTUZ_LEASE_FILE="$leases" "$@"
e2e_side_build "$src" "$dir/other" -DTUZ_LEASE_FILE="$leases" "$@" -DTUZ_SERVER_IP=10.20.30.7
DAEMON=$dir/own/net/tuz_dhcpd
# The unprivileged user reaches the folder of the file, not the rest of TMP.
chmod 711 "$TMP"
fault_wrapper "$TMP/unprivileged" setpriv --reuid="$FAULT_UID" --regid="$FAULT_UID" \
    --clear-groups "$(fault_reachable "$DAEMON")"

# CASE|exit status|what the daemon prints about the file ("\n" between lines)
cases=(
    "no_folder|1|!! leases: $leases cannot be opened\nopen(TUZ_LEASE_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644)\n   ^ERROR: 2, No such file or directory"
    "read_only_folder|1|!! leases: $leases cannot be opened\nopen(TUZ_LEASE_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644)\n   ^ERROR: 13, Permission denied"
    "in_use|1|!! leases: $leases is in use by another tuz_dhcpd\nflock(fd, LOCK_EX | LOCK_NB)\n   ^ERROR: 11, Resource temporarily unavailable"
    "random_bytes|0|:: leases: $leases is not a lease file; starting with an empty pool"
    "other_network|0|:: leases: $leases was written for another network; starting with an empty pool"
    "cut_short|0|:: leases: $leases is cut short; starting with an empty pool"
)

# setup CASE: puts the file in the state of CASE and sets program to what
# starts the daemon: the daemon, or its unprivileged wrapper.
setup() {
    program=$DAEMON
    case "$1" in
    no_folder)
        rm -rf "$TMP/state"
        ;;
    read_only_folder)
        mkdir -p "$TMP/state"
        chmod 555 "$TMP/state"
        program=$TMP/unprivileged
        ;;
    in_use)
        e2e_start_daemon
        ;;
    random_bytes)
        chmod 755 "$TMP/state"
        head -c 20000 /dev/urandom >"$leases"
        ;;
    other_network)
        lab_start_daemon "$PREFIX" "$dir/other/net/tuz_dhcpd" "$TMP/other"
        lab_wait_output "$TMP/other" 'server_00\.working' 10 ||
            fail "the other network's daemon did not start: $(cat "$TMP/other" "$TMP/other.err")"
        lab_stop_daemon || true
        ;;
    cut_short)
        truncate -s 4096 "$leases"
        ;;
    esac
}

e2e_up lfile 1
for c in "${cases[@]}"; do
    name=${c%%|*}
    rest=${c#*|}
    status=${rest%%|*}
    expected=$(printf '%b' "${rest#*|}")
    setup "$name"
    if [ "$status" = 1 ]; then
        rc=0
        lab_server "$PREFIX" bash -c 'source "$1"; guard_lab; exec timeout 20 "$2"' \
            refused "$TUZ_ROOT/scripts/lib.sh" "$program" >"$TMP/out" 2>"$TMP/out.err" || rc=$?
        expect_eq "$name: exit status" "$rc" 1
        expect_eq "$name: what it says" "$(sed -n '/^!! leases/,$p' "$TMP/out" | sed '/^$/d')" \
            "$expected"
        ! grep -q ':: bind' "$TMP/out" || fail "$name: the daemon bound: $(cat "$TMP/out")"
        ! grep -qE 'Sanitizer|runtime error' "$TMP/out.err" ||
            fail "$name: standard error: $(cat "$TMP/out.err")"
        if [ "$name" = in_use ]; then
            got=$(e2e_udhcpc 1)
            expect_eq "$name: the first daemon serves" "$(field "$got" ip)" 192.168.192.101
            e2e_finish
        fi
        continue
    fi
    e2e_start_daemon
    expect_eq "$name: the leases line" "$(grep ':: leases' "$TMP/daemon")" "$expected"
    lab_server "$PREFIX" "$DAEMON" --leases >"$TMP/table" || fail "$name: --leases: $(cat "$TMP/table")"
    expect_eq "$name: entries of the pool at the start" "$(awk '$2 != "reserved"' "$TMP/table" | wc -l)" 1
    got=$(e2e_udhcpc 1)
    expect_eq "$name: a client's lease" "$(field "$got" ip)" 192.168.192.101
    lab_server "$PREFIX" "$DAEMON" --leases >"$TMP/table" || fail "$name: --leases: $(cat "$TMP/table")"
    grep -qE '^192\.168\.192\.101 +leased ' "$TMP/table" ||
        fail "$name: the lease is not in the file: $(cat "$TMP/table")"
    e2e_finish
done
echo "ok: ${#cases[@]} lease files refused with their reasons: cannot be opened (ENOENT, EACCES)" \
    "or locked, exit 1; not a lease file, another network's, cut short: an empty pool, serving"
