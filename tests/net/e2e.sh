# Common part of the end-to-end tests.  Each test is a bash script that
# sources this file; the daemon to test is its first argument.  Every test
# makes its own lab (unique prefix), which the EXIT trap removes, so tests
# run in parallel.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lab.sh"

DAEMON=$1
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TMP=$(mktemp -d)
PREFIX=""

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# e2e_up TAG CLIENTS: makes the lab; the trap removes it and TMP.
e2e_up() {
    PREFIX=$(lab_prefix "$1")
    lab_up "$PREFIX" "$2"
    trap 'lab_cleanup; rm -rf "$TMP"' EXIT
}

# e2e_nobody_folder: prints the path of a folder of this run that nobody
# (the unit's user) can reach and read, wherever the checkout lies (a home
# of mode 0700 keeps nobody out of the build), for what a test runs or
# reads as nobody.
e2e_nobody_folder() {
    chmod 711 "$TMP"
    mkdir -p "$TMP/nobody"
    chmod 755 "$TMP/nobody"
    echo "$TMP/nobody"
}

# e2e_side_build SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: configures and builds
# tuz_dhcpd alone in BUILD_DIR with the settings given, for a test of a
# daemon built otherwise; fails with the step's output when either fails.
e2e_side_build() {
    local src=$1 dir=$2
    shift 2
    cmake -S "$src" -B "$dir" -G Ninja -DBUILD_TESTING=OFF "$@" >"$TMP/cmake" ||
        fail "configure $dir: $(cat "$TMP/cmake")"
    cmake --build "$dir" --target tuz_dhcpd >"$TMP/build" || fail "build $dir: $(cat "$TMP/build")"
}

# e2e_start_daemon: starts the daemon into $TMP/daemon(.err) and waits until
# its worker serves.
e2e_start_daemon() {
    lab_start_daemon "$PREFIX" "$DAEMON" "$TMP/daemon"
    lab_wait_output "$TMP/daemon" 'server_00\.working' 10 ||
        fail "the daemon did not start serving: $(cat "$TMP/daemon" "$TMP/daemon.err")"
}

# e2e_finish: stops the daemon and fails when a sanitizer reported anything
# on its standard error.
e2e_finish() {
    lab_stop_daemon || true
    if grep -qE 'Sanitizer|runtime error' "$TMP/daemon.err"; then
        fail "the daemon's standard error: $(cat "$TMP/daemon.err")"
    fi
}

# e2e_udhcpc I [UDHCPC ARGS...]: runs busybox udhcpc in client I and prints
# the event script's "udhcpc bound ..." line, nothing without a lease.
e2e_udhcpc() {
    local i=$1
    shift
    lab_client "$PREFIX" "$i" timeout 20 busybox udhcpc -i tzc0 -f -q -n -t 3 -T 1 \
        -s "$TUZ_ROOT/scripts/udhcpc-event" "$@" 2>/dev/null | grep '^udhcpc bound' || true
}

# e2e_networkd I SECONDS [LINE...]: runs systemd-networkd in client I for at
# most SECONDS, in a mount namespace of its own where it sees only the lab's
# network file for tzc0 (DHCP=ipv4, then the LINEs), with its debug log on
# standard output and error.  Writes its pid into $TMP/networkd.pid, which
# e2e_stop_networkd kills.
e2e_networkd() {
    local i=$1 seconds=$2
    shift 2
    lab_client "$PREFIX" "$i" unshare -m sh -c '
      echo $$ >"$1"
      seconds=$2
      shift 2
      mount -o remount,bind,ro /sys
      mount -t tmpfs lab /run/systemd
      [ ! -d /etc/systemd/network ] || mount -t tmpfs lab /etc/systemd/network
      mkdir -p /run/systemd/network /run/systemd/netif
      chown systemd-network:systemd-network /run/systemd/netif
      printf "%s\n" "[Match]" "Name=tzc0" "[Network]" "DHCP=ipv4" "$@" >/run/systemd/network/50-tzc0.network
      SYSTEMD_LOG_LEVEL=debug SYSTEMD_LOG_TARGET=console exec timeout "$seconds" /lib/systemd/systemd-networkd' \
        networkd "$TMP/networkd.pid" "$seconds" "$@" 2>&1
}

e2e_stop_networkd() {
    [ -s "$TMP/networkd.pid" ] && kill "$(cat "$TMP/networkd.pid")" 2>/dev/null || true
}

# field LINE KEY: the value of KEY=... in LINE.
field() {
    echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"
}

# expect_eq WHAT ACTUAL EXPECTED
expect_eq() {
    [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}

# The bare DHCP client of the lab tests (dhcp_probe.cpp), set by CTest.
PROBE=${PROBE:-}
