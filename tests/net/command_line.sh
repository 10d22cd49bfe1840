#!/bin/bash
# The command line, one table of argument vectors to exit status and output.
# Every run is made in the lab's server namespace, where the daemon started
# without arguments binds UDP 67, and serves a client, at the end: an argument
# that were ignored would start a server there, hold port 67 and never exit.
# The texts are those of the default build.  Arguments: the daemon and its
# configured manual page.
source "$(dirname "$0")/e2e.sh"
e2e_up cli 1
version=$(sed -n '1s/^tuz-dhcpd (\([^)]*\)) .*/\1/p' "$TUZ_ROOT/debian/changelog")

# expect NAME: standard input is the expected text NAME.
expect() {
    cat >"$TMP/expect.$1"
}
expect none </dev/null
expect usage <<'EOF'
Usage: tuz_dhcpd [--help | --version | --leases | --metrics]
       tuz_dhcpd [--events SCRIPT] [--hosts FILE]

tuz_dhcpd is a small IPv4 DHCP server for one local network. Started
without arguments it serves: it hands out addresses of the network it was
built for to every DHCP client it hears, until it is killed.

Its settings are compiled in; it reads no environment, and no file but its
lease file when it is built with one. For another network, build it again
with CMake settings, for example
  cmake -S . -B build -DTUZ_SERVER_IP=10.0.5.1 -DTUZ_ROUTER=10.0.5.254
or build the Debian package with the same settings:
  scripts/package -DTUZ_SERVER_IP=10.0.5.1 -DTUZ_ROUTER=10.0.5.254

Options:
  -h, --help     print this text and exit
  -V, --version  print the version and the network this build serves, and exit
      --leases   print the lease table from the lease file, and exit
      --metrics  print the counters and the pool from the lease file, in
                 Prometheus text format, and exit
      --events SCRIPT
                 follow the lease file, and run SCRIPT add|old|del MAC ADDRESS
                 [NAME] for each lease that begins, is renewed or ends
      --hosts FILE
                 follow the lease file, and keep FILE as a hosts file of the
                 clients' names

The manual page tuz_dhcpd(8) lists every setting, the output and the exit
statuses.
EOF
expect version <<EOF
tuz_dhcpd $version
network:        192.168.192.0 mask 255.255.255.0
server:         192.168.192.7
pool:           192.168.192.101 to 192.168.192.199
reserved:       192.168.192.9 for 02:00:00:00:00:09
answers:        every client
router:         192.168.192.11
dns servers:    8.8.8.8, 4.4.4.4
netbios server: 192.168.192.11
lease time:     60 s
domain name:    tuz.lan
on request:
  ntp servers:  none
  search:       none
  routes:       none
  mtu:          none
  options:      none
boot bios:      none
boot efi64:     none
boot arm64:     none
boot ipxe:      none
boot server:    192.168.192.7
port:           67
interface:      all
trace:          on
receive queue:  262144 bytes
lease file:     none (memory only)
EOF
# The manual page shows the same text as the default build's.
sed -n '/^With the default settings:/,/^\.EE/p' "$2" | sed '1,/^\.EX/d;/^\.EE/d' >"$TMP/man"
diff -u "$TMP/expect.version" "$TMP/man" >&2 || fail "the manual page's --version text"
refusal() {
    echo "tuz_dhcpd: unexpected argument '$1'; see tuz_dhcpd --help"
}
refusal --bogus | expect bogus
refusal extra | expect extra
expect memory <<'EOF'
tuz_dhcpd: this build keeps its leases in memory only, and has no table to show;
build it with a lease file, e.g. -DTUZ_LEASE_FILE=/var/lib/tuz-dhcpd/leases
EOF
# Bytes that are no ASCII are shown escaped: converted as they are, under the
# C locale, they would make the console drop the whole line.
refusal '--h\xc3\xa9lp' | expect utf8
# The default build keeps its leases, and so its counters, in memory only.
memory_only() {
    echo "tuz_dhcpd: this build keeps its leases in memory only, and has no $1 to show;"
    echo "build it with a lease file, e.g. -DTUZ_LEASE_FILE=/var/lib/tuz-dhcpd/leases"
}
memory_only table | expect memory_table
memory_only counters | expect memory_counters
expect memory_follow <<'EOF'
tuz_dhcpd: this build keeps its leases in memory only, and has no lease file to follow;
build it with a lease file, e.g. -DTUZ_LEASE_FILE=/var/lib/tuz-dhcpd/leases
EOF
for option in --events --hosts; do
    echo "tuz_dhcpd: $option needs a file name; see tuz_dhcpd --help" | expect "bare$option"
done
refusal --events | expect twice_events

# in_lab CMD...: CMD in the server namespace, once guard_lab has passed there.
# What ip says while it looks (such as a transient "Peer netns reference is
# invalid" while other labs come and go) stays out of CMD's standard error;
# a refusal is status 99.
in_lab() {
    lab_server "$PREFIX" bash -c 'source "$1"; (guard_lab) 2>"$2" || exit 99; shift 2
        exec timeout 10 "$@"' lab "$TUZ_ROOT/scripts/lib.sh" "$TMP/guard" "$@"
}

# check STATUS STDOUT STDERR ARG...: runs the daemon with ARG... and compares
# its exit status and both outputs (expected texts by name), then checks that
# port 67 is free and that a second run, under strace, opened no socket and
# locked no memory.  Leak detection cannot run under ptrace; the first run
# has it.
check() {
    local status=$1 out=$2 err=$3 rc=0
    shift 3
    local what
    what="tuz_dhcpd$(printf ' %q' "$@")"
    in_lab "$DAEMON" "$@" >"$TMP/out" 2>"$TMP/err" || rc=$?
    [ "$rc" != 99 ] || fail "guard_lab: $(cat "$TMP/guard")"
    expect_eq "$what: exit status" "$rc" "$status"
    diff -u "$TMP/expect.$out" "$TMP/out" >&2 || fail "$what: standard output"
    diff -u "$TMP/expect.$err" "$TMP/err" >&2 || fail "$what: standard error"
    [ -z "$(lab_server "$PREFIX" ss -Hlun 'sport = :67')" ] || fail "$what: port 67 is bound"
    rc=0
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        in_lab strace -f -qq -e signal=none -e trace=socket,bind,mlock,mlock2,mlockall \
        -o "$TMP/calls" "$DAEMON" "$@" >/dev/null 2>&1 || rc=$?
    expect_eq "$what: exit status under strace" "$rc" "$status"
    [ ! -s "$TMP/calls" ] || fail "$what: $(cat "$TMP/calls")"
    echo "ok: $what: status $rc, $(wc -l <"$TMP/out") lines out, $(wc -l <"$TMP/err") err"
}

#     status stdout  stderr arguments
check 0      usage   none   --help
check 0      usage   none   -h
check 0      version none   --version
check 0      version none   -V
check 2      none    bogus  --bogus
check 2      none    extra  extra
check 2      none    extra  --help extra
check 2      none    memory --leases
check 2      none    utf8   $'--h\xc3\xa9lp'
check 2      none    memory_table    --leases
check 2      none    memory_counters --metrics
check 2      none    extra  --metrics extra
check 2      none    memory_follow   --events /bin/true
check 2      none    memory_follow   --hosts "$TMP/hosts"
check 2      none    memory_follow   --hosts "$TMP/hosts" --events /bin/true
check 2      none    bare--events    --events
check 2      none    bare--hosts     --events /bin/true --hosts
check 2      none    twice_events    --events /bin/true --events /bin/true
check 2      none    extra  --events /bin/true extra

# A version that never reached its reader is no success.
rc=0
in_lab "$DAEMON" --version >/dev/full 2>"$TMP/err" || rc=$?
expect_eq "tuz_dhcpd --version >/dev/full: exit status" "$rc" 1

# No arguments: the daemon serves, in this same namespace, and what a client
# is given is what --version said.
e2e_start_daemon
[ -n "$(lab_server "$PREFIX" ss -Hlun 'sport = :67')" ] || fail "the daemon does not hold port 67"
[[ "$(head -n 1 "$TMP/daemon")" == *":: config ::" ]] ||
    fail "the served run does not begin with its configuration: $(head -2 "$TMP/daemon" | cat -A)"
said() {
    sed -n "s/^$1: *//p" "$TMP/expect.version"
}
got=$(e2e_udhcpc 1)
[ -n "$got" ] || fail "udhcpc got no lease: $(cat "$TMP/daemon")"
pool=$(said pool)
expect_eq "address, the first of the pool" "$(field "$got" ip)" "${pool%% to *}"
expect_eq "server id" "$(field "$got" serverid)" "$(said server)"
expect_eq router "$(field "$got" router)" "$(said router)"
expect_eq dns "$(field "$got" dns)" "$(said 'dns servers' | sed 's/, /,/g')"
expect_eq netbios "$(field "$got" wins)" "$(said 'netbios server')"
expect_eq lease "$(field "$got" lease) s" "$(said 'lease time')"
expect_eq domain "$(field "$got" domain)" "$(said 'domain name')"
e2e_finish
echo "ok: without arguments it served $(field "$got" ip), as --version said"
