#!/bin/bash
# The package under a real systemd: a Debian 12 root booted with
# systemd-nspawn in a lab namespace, the container's only network that lab's
# bridge (192.168.192.7/24).  Its systemd runs the packaged unit, and busybox
# udhcpc in a client namespace of the lab asks for leases.  Checked:
#   - installing leaves the unit disabled and stopped; a start leaves it active;
#   - udhcpc gets its lease; the journal shows the configuration as text (no
#     blob), each trace line as soon as it is written, [LOCKED], and the
#     prober checking addresses on its interface;
#   - stop and restart; after kill -9 it is active again within 6 s and serves;
#   - a restart and a reinstall of the same package (an upgrade's path) keep
#     the lease of a client bound meanwhile: the new daemon says it kept it,
#     the table (--leases) shows it to an unprivileged user, a new client is
#     given another address, and the bound client's renewal is ACKed with
#     its own;
#   - with journald stopped for 10 s, a load of 2,000 exchanges a second
#     completes every exchange, and once journald goes on the journal holds
#     the line counting the messages not traced, and traces after it;
#   - the metrics timer, installed disabled, once enabled writes a .prom file
#     for the node exporter that parses and follows the counters;
#   - the hosts file's unit, installed disabled, once enabled writes the
#     hosts file, which names a client given a lease meanwhile; with the
#     example's drop-in it runs the example event script, which logs;
#   - with UDP 67 held by another program, the start exits with status 1 and
#     is retried, and serves once the port is free;
#   - systemd-analyze security rates it 1.6 or below (1.4 before its prober's
#     packet socket, AF_PACKET);
#   - another build installed over it while it runs leaves the new binary
#     running (it serves that build's network);
#   - apt remove while it runs stops it and removes its files, leaving the
#     state file of deb-systemd-helper and the leases; apt purge leaves
#     nothing of it but its system user.
# The root is made once with mmdebstrap and cached; the container runs on a
# throw-away overlay of it.  Where no container can be booted the test is
# skipped, except with CI=true, where that is a failure.
source "$(dirname "$0")/package_lib.sh"
source "$TUZ_ROOT/scripts/lab.sh"

skip() {
    [ "${CI:-}" != true ] || fail "no container can be booted here, and CI must run this test: $*"
    echo "SKIPPED: package_systemd (a real systemd in a container): $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root"
need mmdebstrap systemd-container busybox || skip "mmdebstrap or systemd-nspawn cannot be installed"
deb=$(package_deb default)
other=$(package_deb other)

# The root: Debian 12 with systemd, and what the checks run inside (ip, ss,
# busybox, socat to hold the port); the package's libraries come with it.
# Its folder is named after what makes it, so that another recipe makes
# another root.
packages=systemd,systemd-sysv,dbus,iproute2,busybox,libstdc++6,socat
cache=/var/cache/tuz-dhcpd
root=$cache/nspawn-bookworm-$(echo "minbase $packages" | sha1sum | cut -c1-12)
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ ! -e "$root/usr/lib/systemd/systemd" ]; then
    echo ":: making the container's root $root (mmdebstrap, about a minute)"
    rm -rf "$root.new"
    timeout 900 mmdebstrap --variant=minbase --include="$packages" bookworm "$root.new" \
        >"$TMP/mmdebstrap.log" 2>&1 ||
        { rm -rf "$root.new"; skip "mmdebstrap failed: $(tail -n 3 "$TMP/mmdebstrap.log")"; }
    mv "$root.new" "$root"
fi
exec 9>&-

p=$(lab_prefix sd)
lab_up "$p" 2
machine=${p}
nspawn=""
init=""
cgroups=()
bound=""

# container_init: the PID of the container's systemd, the child of nspawn
# (before it execs systemd, that child is nspawn's own).
container_init() {
    pgrep -P "$nspawn" -x systemd || true
}

# cleanup: powers the container off, or else kills its init (which ends
# every process of the container) and its nspawn, by PID; then removes its
# cgroups, the empty folders nspawn leaves in /run/systemd/nspawn, the lab.
cleanup() {
    local i d
    [ -z "$bound" ] || kill "$bound" 2>/dev/null || true
    if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
        init=$(container_init)
        [ -z "$init" ] || timeout 10 nsenter -t "$init" -a systemctl poweroff >/dev/null 2>&1 || true
        for ((i = 0; i < 150; i++)); do
            kill -0 "$nspawn" 2>/dev/null || break
            sleep 0.1
        done
        [ -z "$init" ] || kill -9 "$init" 2>/dev/null || true
        sleep 0.5
        kill -9 "$nspawn" 2>/dev/null || true
        wait "$nspawn" 2>/dev/null || true
    fi
    for d in "${cgroups[@]}"; do
        [ ! -d "$d" ] || find "$d" -depth -type d -exec rmdir {} + 2>/dev/null || true
    done
    rmdir "/run/systemd/nspawn/propagate/$machine" /run/systemd/nspawn/propagate \
        /run/systemd/nspawn/locks /run/systemd/nspawn 2>/dev/null || true
    lab_cleanup
    rm -rf "$TMP"
}
trap cleanup EXIT

# The container gets cgroups of its own, so that it shares none with another
# one started beside it: a folder under this shell's own in each hierarchy
# that systemd uses, or on a host run by systemd a scope with delegation.
launcher=()
if [ -d /run/systemd/system ]; then
    launcher=(systemd-run --scope --quiet --unit="$machine-nspawn" -p Delegate=yes --)
else
    while IFS=: read -r _ controllers path; do
        case "$controllers" in
        name=systemd) base=/sys/fs/cgroup/systemd ;;
        "")
            base=/sys/fs/cgroup/unified
            [ -d "$base" ] || base=/sys/fs/cgroup
            ;;
        *) continue ;;
        esac
        if [ -f "$base/cgroup.procs" ]; then
            cgroups+=("$base${path%/}/$machine")
        fi
    done </proc/self/cgroup
fi

lab_server "$p" bash -c 'source "$1"; guard_lab' guard "$TUZ_ROOT/scripts/lib.sh"
(
    for d in "${cgroups[@]}"; do
        mkdir -p "$d"
        echo "$BASHPID" >"$d/cgroup.procs"
    done
    exec "${launcher[@]}" systemd-nspawn -D "$root" --volatile=overlay -b -M "$machine" \
        --register=no --keep-unit --console=read-only --network-namespace-path="/run/netns/${p}s" \
        --system-call-filter=@memlock --bind-ro="$BUILD/pkg:/srv/pkg"
) </dev/null >"$TMP/console" 2>&1 &
nspawn=$!

# ct CMD...: runs CMD in the container, with a clean environment.
ct() {
    nsenter -t "$init" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        SYSTEMD_PAGER= "$@"
}
booted=""
for ((i = 0; i < 600; i++)); do
    kill -0 "$nspawn" 2>/dev/null || break
    [ -n "$init" ] || init=$(container_init)
    if [ -n "$init" ]; then
        state=$(ct systemctl is-system-running 2>/dev/null || true)
        case "$state" in
        running | degraded) booted=$state && break ;;
        esac
    fi
    sleep 0.1
done
[ -n "$booted" ] || skip "the container did not boot: $(tr -d '\r' <"$TMP/console" | tail -n 5)"
t0=$EPOCHREALTIME
echo ":: container $machine booted ($booted): $(ct systemctl --version | head -1)"

# wait_for SECONDS CMD...: until CMD succeeds, at most SECONDS.
wait_for() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
unit=tuz_dhcpd.service
active() { [ "$(ct systemctl is-active "$unit")" = active ]; }
main_pid() { ct systemctl show -p MainPID --value "$unit"; }
journal() { ct journalctl -u "$unit" --no-pager -o cat; }
# serving_since PID: the journal shows the worker of daemon PID working.
serving_since() { ct journalctl -u "$unit" --no-pager -o cat "_PID=$1" | grep -q 'server_00\.working'; }
# running PID: the daemon PID runs, its start-up done.
running() {
    local pid
    pid=$(main_pid)
    [ "$pid" != 0 ] && [ "$pid" != "${1:-}" ] && active && serving_since "$pid"
}
# daemons: the PIDs of processes named tuz_dhcpd in the container.
daemons() { ct sh -c 'grep -lx tuz_dhcpd /proc/[0-9]*/comm 2>/dev/null | cut -d/ -f3'; }
# files: every file and link of the container's root but logs and caches.
files() {
    ct find / -xdev \( -type f -o -type l \) | grep -Ev '^/(var/log/|var/cache/|var/lib/apt/|var/lib/dpkg/[^/]*-old$|var/lib/dpkg/(lock|triggers/))' | sort
}
# lease [CLIENT]: what udhcpc in client CLIENT (1) of the lab is given.
lease() {
    rm -f "$TMP/lease"
    get_lease "$p" "$TMP/lease" "${1:-1}"
    cat "$TMP/lease"
}
ok() { echo "  ok: $*"; }

files >"$TMP/files.before"
ct apt-get install -y --no-install-recommends "/srv/pkg/default/$(basename "$deb")" >"$TMP/apt.log" 2>&1 ||
    fail "apt-get install: $(cat "$TMP/apt.log")"
enabled=$(ct systemctl is-enabled "$unit" || true)
state=$(ct systemctl is-active "$unit" || true)
[ "$enabled/$state" = disabled/inactive ] || fail "after installing, the unit is $enabled and $state"
ok "installed: $enabled, $state"

ct systemctl start "$unit"
wait_for 10 running || fail "not serving after start: $(ct systemctl status "$unit" 2>&1)"
pid=$(main_pid)
got=$(lease)
[ "$got" = "ip=192.168.192.101 router=192.168.192.11 dns=8.8.8.8 4.4.4.4 lease=60" ] || fail "udhcpc was given: $got"
# The trace reaches the journal line by line as the daemon writes it: the
# ACK's line is there while the daemon goes on running.
wait_for 5 eval 'journal | grep -q "::   DHCP ACK 192\.168\.192\.101$"' ||
    fail "the ACK's trace line is not in the journal: $(journal | tail -n 5)"
[ "$(main_pid)" = "$pid" ] || fail "the daemon did not go on running"
ok "started (PID $pid); udhcpc: $got; the trace in the journal as written"
# As journalctl shows it by default, where a line holding a control
# character would be a blob.
ct journalctl -u "$unit" --no-pager >"$TMP/journal"
grep -q ' tuz_dhcpd\[[0-9]*\]: :: config ::$' "$TMP/journal" ||
    fail "no configuration text in the journal:"$'\n'"$(head "$TMP/journal")"
grep -q '\[LOCKED\]$' "$TMP/journal" || fail "the journal does not show [LOCKED]: $(head "$TMP/journal")"
! grep -q 'blob data\]$' "$TMP/journal" || fail "the journal shows a blob: $(grep 'blob data' "$TMP/journal")"
# The package checks addresses by ARP: the sandbox leaves its prober the
# packet socket.
grep -q ':: probe: checking 4 addresses ahead by ARP on ' "$TMP/journal" &&
    ! grep -q '!! probe:' "$TMP/journal" ||
    fail "the prober has no packet socket in the unit: $(grep 'probe' "$TMP/journal")"
ok "journal: configuration text, no blob, [LOCKED], the prober on its interface"

ct systemctl stop "$unit"
state=$(ct systemctl is-active "$unit" || true)
[ "$state" = inactive ] && [ -z "$(daemons)" ] || fail "after stop: $state, daemons $(daemons)"
ct systemctl start "$unit"
wait_for 10 running || fail "not serving after the second start"
pid=$(main_pid)
ct systemctl restart "$unit"
wait_for 10 running "$pid" || fail "not serving after restart"
ok "stop: inactive, no daemon; restart: PID $pid -> $(main_pid)"

# Leases outlive the daemon.  udhcpc in client 1 stays bound in the
# background (the event script puts its address on its interface, so that a
# renewal, asked for with SIGUSR1, goes to the server's address); it holds
# .101, its lease from the start above.
pid=$(main_pid)
mac=$(ip netns exec "${p}c1" cat /sys/class/net/tzc0/address)
timeout 120 ip netns exec "${p}c1" busybox udhcpc -i tzc0 -f -t 3 -T 1 -s "$TUZ_ROOT/scripts/udhcpc-event" \
    >"$TMP/bound.log" 2>&1 &
bound=$!
wait_for 10 grep -q '^udhcpc bound ip=192\.168\.192\.101 ' "$TMP/bound.log" ||
    fail "the client to keep bound got no lease of .101: $(cat "$TMP/bound.log")"
udhcpc=$(pgrep -P "$bound" -x busybox)
renewals() { grep -c '^udhcpc renew ip=192\.168\.192\.101 ' "$TMP/bound.log" || true; }
# kept AFTER: after AFTER, the new daemon serves, its start line counts the
# lease kept, the table read as nobody shows it, and the client's renewal is
# ACKed with its address (a NAK would end in a new DISCOVER).
kept() {
    local line table n
    wait_for 10 running "$pid" || fail "not serving after the $1"
    pid=$(main_pid)
    line=$(ct journalctl -u "$unit" --no-pager -o cat "_PID=$pid" | grep '^:: leases: ' || true)
    [[ "$line" =~ ^::\ leases:\ /var/lib/tuz-dhcpd/leases:\ [1-9][0-9]*\ kept,\ 0\ freed$ ]] ||
        fail "after the $1, the daemon's start line: $line"
    table=$(ct runuser -u nobody -- tuz_dhcpd --leases 2>&1) || fail "--leases as nobody: $table"
    grep -Eq "^192\.168\.192\.101 +leased +$mac " <<<"$table" ||
        fail "after the $1, the table as nobody:"$'\n'"$table"
    n=$(renewals)
    kill -USR1 "$udhcpc"
    wait_for 5 eval '[ "$(renewals)" -gt "$n" ]' ||
        fail "after the $1, the renewal of .101 was not ACKed: $(tail -n 3 "$TMP/bound.log")"
    ok "$1: PID $(main_pid), \"${line#:: leases: }\"; .101 in the table as nobody; its renewal ACKed"
}
ct systemctl restart "$unit"
kept restart
got=$(lease 2)
[ "${got%% *}" = ip=192.168.192.102 ] || fail "after the restart, a new client was given: $got"
ok "a new client after the restart: ${got%% *}"
[ "$(ct stat -c '%a %U' /var/lib/tuz-dhcpd/leases)" = "644 tuz-dhcpd" ] ||
    fail "the lease file: $(ct stat -c '%a %U' /var/lib/tuz-dhcpd/leases)"
ct apt-get install --reinstall -y --no-install-recommends "/srv/pkg/default/$(basename "$deb")" \
    >"$TMP/apt.log" 2>&1 || fail "apt-get install --reinstall: $(cat "$TMP/apt.log")"
kept reinstall
kill "$udhcpc"
wait "$bound" || true
bound=""
# Its address goes, and with the interface's last address the kernel drops
# the lab's route for broadcasts, which the load below sends by.
ip -n "${p}c1" addr flush dev tzc0
ip -n "${p}c1" route replace 255.255.255.255 dev tzc0

pid=$(main_pid)
# replaced: another main process than $pid is active (one systemctl call, so
# that the polling adds little to the time measured).
replaced() {
    local state
    state=$(ct systemctl show -p ActiveState -p MainPID --value "$unit" | tr '\n' ' ')
    [[ "$state" =~ ^([0-9]+)\ active\ $ ]] && [ "${BASH_REMATCH[1]}" != 0 ] && [ "${BASH_REMATCH[1]}" != "$pid" ]
}
killed=$EPOCHREALTIME
ct sh -c "kill -9 $pid"
wait_for 10 replaced || fail "not active again after kill -9"
took=$(awk -v a="$killed" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.1f", b - a}')
awk -v t="$took" 'BEGIN {exit !(t <= 6)}' || fail "active again only $took s after kill -9"
wait_for 10 running "$pid" || fail "not serving again after kill -9"
got=$(lease)
[ "${got%% *}" = ip=192.168.192.101 ] || fail "after kill -9, udhcpc was given: $got"
ok "kill -9 of PID $pid: active and serving again after $took s (PID $(main_pid)); udhcpc: ${got%% *}"

# journald stopped while a load runs: the daemon's standard output, a stream
# to journald, takes nothing, and still every exchange completes.  Once
# journald goes on, the journal counts the messages not traced, and the
# trace goes on after that line.  journald's own rate limit (per unit,
# 10,000 lines in 30 s, raised with the free disk space) would drop most of
# the trace of such a load, and the count line with it, and once exceeded
# the lines of the unit's next starts checked below: it is raised out of the
# way for the rest of the run (0 would mean journald's own), by a drop-in in
# /run, which the checks of files below do not see.
dropin=/run/systemd/system/$unit.d
ct mkdir -p "$dropin"
ct sh -c "printf '[Service]\\nLogRateLimitIntervalSec=1s\\nLogRateLimitBurst=1000000\\n' >$dropin/rate.conf"
ct systemctl daemon-reload
ct systemctl restart "$unit"
wait_for 10 running "$pid" || fail "not serving after the restart without a rate limit"
pid=$(main_pid)
journald=$(ct systemctl show -p MainPID --value systemd-journald)
[ "${journald:-0}" != 0 ] || fail "no journald in the container"
load_line() {
    lab_client "$p" 1 "$BUILD/bench/tuz_dhcp_load" "$@"
}
every_exchange() {
    local started
    started=$(sed -n 's/.* started=\([0-9]*\) .*/\1/p' <<<"$1")
    [ -n "$started" ] && [ "$started" != 0 ] && grep -q " completed=$started lost=0 late=0 " <<<"$1"
}
ct sh -c "kill -STOP $journald"
stalled=$(load_line -r 2000 -t 10 -c 20) || true
ct sh -c "kill -CONT $journald"
every_exchange "$stalled" || fail "with journald stopped, not every exchange completed: $stalled"
# since_count: the daemon's journal from its count line on, into
# $TMP/since (a grep -q in the pipe would end it early, and fail it).
since_count() {
    ct journalctl -u "$unit" --no-pager -o cat "_PID=$pid" |
        sed -n '/^!! trace: [0-9]* messages not traced: the console was not taking output$/,$p' >"$TMP/since"
}
traced_since() {
    since_count
    grep -q "::   DHCP ACK 192\.168\.192\." "$TMP/since"
}
# journald first reads what the stream's buffer holds (systemd makes it
# large: thousands of messages), at its own pace; the trace of the exchanges
# made meanwhile is dropped too.  So a few exchanges a second, until their
# trace follows the count line.
for ((i = 0; i < 60; i++)); do
    after=$(load_line -r 20 -t 1 -c 5) || true
    every_exchange "$after" || fail "after journald went on, not every exchange completed: $after"
    traced_since && break
done
traced_since ||
    fail "no count line followed by traces in the journal: $(journal | grep -m 3 '^!!' || true)"
[ "$(main_pid)" = "$pid" ] || fail "the daemon did not go on running"
ok "journald stopped for 10 s under load: ${stalled#load }; then $(head -1 "$TMP/since")"

# --- The metrics timer ------------------------------------------------------
# Installed disabled.  Enabled, it writes --metrics into the node exporter's
# folder at once and every 15 s after, whole (no temporary file left), a file
# the collector may read, which Python's Prometheus parser reads and which
# follows a DORA made since.  Then disabled, and its file removed, so that
# the checks of the package's files below are those of a root without it.
need python3-prometheus-client
timer=tuz-dhcpd-metrics.timer
prom=/var/lib/prometheus/node-exporter/tuz_dhcpd.prom
enabled=$(ct systemctl is-enabled "$timer" || true)
[ "$enabled" = disabled ] && ct test ! -e "$prom" || fail "after installing, $timer is $enabled"
ct systemctl enable --now "$timer" 2>/dev/null
# scraped: the file as the collector reads it, through the parser's check,
# into $TMP/prom.
scraped() {
    ct cat "$prom" >"$TMP/prom.text" 2>/dev/null &&
        /usr/bin/python3 "$TUZ_ROOT/tests/net/metrics_check.py" <"$TMP/prom.text" >"$TMP/prom"
}
discovers() { awk '$1 == "tuz_dhcpd_messages_received_total{type=\"discover\"}" {print $2}' "$TMP/prom"; }
wait_for 10 scraped ||
    fail "no $prom that parses: $(ct systemctl status tuz-dhcpd-metrics.service 2>&1 | tail -5)"
before=$(discovers)
[ -n "$before" ] && [ "$before" -gt 0 ] || fail "$prom counts no DISCOVER: $(cat "$TMP/prom.text")"
got=$(lease)
wait_for 20 eval 'scraped && [ "$(discovers)" -gt "$before" ]' ||
    fail "$prom did not follow a DORA within 20 s: $(discovers) DISCOVERs, $before before"
[ "$(ct stat -c '%U %a' "$prom")" = "root 644" ] || fail "$prom: $(ct stat -c '%U %a' "$prom")"
ct test ! -e "$prom.tmp" || fail "the temporary file of $prom is left"
# Disabling reloads systemd, on which the timer may start its service once
# more: that run is waited for before the file goes.
ct systemctl disable --now "$timer" 2>/dev/null
ct systemctl stop tuz-dhcpd-metrics.service
ct rm -f "$prom" "$prom.tmp"
ok "$timer: $prom parses, $(wc -l <"$TMP/prom") samples; DISCOVERs $before -> $(discovers) after a DORA"

# --- The hosts file's unit --------------------------------------------------
# Installed disabled.  Enabled, it writes the hosts file into its folder as
# the daemon's user, for anyone to read, and a client that is given a lease
# with a name appears in it.  Then disabled, and its folder removed, as for
# the metrics timer.
hosts_unit=tuz-dhcpd-hosts.service
hosts=/var/lib/tuz-dhcpd/hosts/hosts
enabled=$(ct systemctl is-enabled "$hosts_unit" || true)
[ "$enabled" = disabled ] && ct test ! -e "$hosts" || fail "after installing, $hosts_unit is $enabled"
# The docs' recipes, as this test runs them (scripts/check-docs):
# docs: systemctl enable --now
# docs: install -D -m 0644 /usr/share/tuz-dhcpd/events.conf
# docs: systemctl daemon-reload
# docs: systemctl restart
# docs: journalctl -u
ct systemctl enable --now "$hosts_unit" 2>/dev/null
wait_for 5 ct test -e "$hosts" || fail "no $hosts: $(ct systemctl status "$hosts_unit" 2>&1 | tail -5)"
timeout 20 ip netns exec "${p}c2" busybox udhcpc -i tzc0 -f -q -n -t 3 -T 1 -s /bin/true \
    -x hostname:nas >"$TMP/udhcpc.log" 2>&1 || fail "udhcpc got no lease: $(cat "$TMP/udhcpc.log")"
named=$(sed -n 's/.*lease of \([0-9.]*\) obtained.*/\1/p' "$TMP/udhcpc.log")
wait_for 2 eval 'ct grep -qx "$named nas nas.tuz.lan" "$hosts"' ||
    fail "$hosts lacks $named nas: $(ct cat "$hosts"; ct journalctl -u "$hosts_unit" --no-pager -o cat)"
[ "$(ct stat -c '%U %a' "$hosts")" = "tuz-dhcpd 644" ] || fail "$hosts: $(ct stat -c '%U %a' "$hosts")"
hosts_exposure=$(ct systemd-analyze security --no-pager "$hosts_unit" |
    sed -nE 's/.*Overall exposure level for [^:]*: ([0-9.]+).*/\1/p')
awk -v e="$hosts_exposure" 'BEGIN {exit !(e <= 0.7)}' ||
    fail "systemd-analyze security rates $hosts_unit ${hosts_exposure:-not at all}"
# The example's drop-in runs the example script in the same sandbox: started
# again, the follower calls it with old for each lease, which it logs.
dropin=/etc/systemd/system/$hosts_unit.d
ct install -D -m 0644 /usr/share/tuz-dhcpd/events.conf "$dropin/events.conf"
ct systemctl daemon-reload
ct systemctl restart "$hosts_unit"
logged() { ct journalctl -u "$hosts_unit" --no-pager -o cat | grep -x "$named still leased to .* (nas.tuz.lan), ends .* UTC"; }
wait_for 5 logged >/dev/null ||
    fail "the example script logged no old call: $(ct journalctl -u "$hosts_unit" --no-pager -o cat | tail -5)"
event_line=$(logged)
ct systemctl disable --now "$hosts_unit" 2>/dev/null
ct rm -rf /var/lib/tuz-dhcpd/hosts "$dropin"
ct systemctl daemon-reload
ok "$hosts_unit: $hosts names $named nas after a DORA; systemd-analyze security: $hosts_exposure;" \
    "with the example's drop-in: $event_line"

ct systemctl stop "$unit"
ct systemd-run --quiet --unit=tzhold socat -u UDP4-RECV:67 /dev/null
wait_for 5 eval 'ct ss -Hlun "sport = :67" | grep -q .' || fail "socat does not hold UDP 67"
ct systemctl start "$unit"
status() { ct systemctl show -p ExecMainStatus --value "$unit"; }
restarts() { ct systemctl show -p NRestarts --value "$unit"; }
wait_for 5 eval '[ "$(status)" = 1 ]' || fail "with UDP 67 held, the exit status is $(status)"
n=$(restarts)
wait_for 8 eval '[ "$(restarts)" -gt "$n" ]' || fail "no retry after the failed start"
# grep -c reads the journal to its end: grep -q would cut the pipe, now
# that it holds the trace of a load.
[ "$(journal | grep -c 'Address already in use')" -gt 0 ] || fail "the journal lacks the bind report"
ct systemctl stop tzhold
wait_for 8 running || fail "not serving once UDP 67 was free"
ok "UDP 67 held: exit status 1, retried (restarts $n -> $(restarts)); serving once it was free"

exposure=$(ct systemd-analyze security --no-pager "$unit" | sed -nE 's/.*Overall exposure level for [^:]*: ([0-9.]+).*/\1/p')
[ -n "$exposure" ] || fail "no rating from systemd-analyze security"
awk -v e="$exposure" 'BEGIN {exit !(e <= 1.6)}' || fail "systemd-analyze security rates it $exposure"
ok "systemd-analyze security: $exposure"

pid=$(main_pid)
ct apt-get install --reinstall -y --no-install-recommends "/srv/pkg/other/$(basename "$other")" \
    >"$TMP/apt.log" 2>&1 || fail "apt-get install of the other build: $(cat "$TMP/apt.log")"
wait_for 10 running "$pid" || fail "the other build does not run after its install"
exe=$(ct readlink "/proc/$(main_pid)/exe")
[ "$exe" = /usr/sbin/tuz_dhcpd ] || fail "the service runs $exe"
got=$(lease)
[ "$got" = "ip=10.0.5.101 router=10.0.5.254 dns=8.8.8.8 4.4.4.4 lease=3600" ] ||
    fail "after installing the other build, udhcpc was given: $got"
ok "other build installed while running: PID $pid -> $(main_pid), running $exe; udhcpc: $got"

ct sh -c 'dpkg -L tuz-dhcpd | while read -r f; do [ -d "$f" ] || echo "$f"; done' | sort >"$TMP/listed"
ct apt-get remove -y tuz-dhcpd >"$TMP/apt.log" 2>&1 || fail "apt-get remove: $(cat "$TMP/apt.log")"
state=$(ct systemctl is-active "$unit" || true)
[ "$state" = inactive ] && [ -z "$(daemons)" ] || fail "after apt remove: $state, daemons $(daemons)"
files >"$TMP/files.removed"
kept=$(grep -Fxf "$TMP/listed" "$TMP/files.removed" || true)
[ -z "$kept" ] || fail "apt remove kept files of the package: $kept"
added=$(comm -13 "$TMP/files.before" "$TMP/files.removed" | grep -v '^/var/lib/dpkg/info/tuz-dhcpd\.' || true)
# The leases of both builds stay, for a later install.
[ "$added" = $'/var/lib/systemd/deb-systemd-helper-enabled/tuz-dhcpd-hosts.service.dsh-also
/var/lib/systemd/deb-systemd-helper-enabled/tuz-dhcpd-metrics.timer.dsh-also
/var/lib/systemd/deb-systemd-helper-enabled/tuz_dhcpd.service.dsh-also
/var/lib/tuz-dhcpd/leases\n/var/lib/tuz-dhcpd/office.leases' ] ||
    fail "after apt remove, beside dpkg's record of the package:"$'\n'"$added"
ok "apt remove while running: stopped, its files gone; left: $(tr '\n' ' ' <<<"$added")"

ct apt-get purge -y tuz-dhcpd >"$TMP/apt.log" 2>&1 || fail "apt-get purge: $(cat "$TMP/apt.log")"
files >"$TMP/files.purged"
changed=$(diff "$TMP/files.before" "$TMP/files.purged" || true)
[ -z "$changed" ] || fail "apt purge left the root changed:"$'\n'"$changed"
! ct dpkg -s tuz-dhcpd >/dev/null 2>&1 || fail "dpkg still knows tuz-dhcpd after the purge"
ct test ! -e /var/lib/tuz-dhcpd || fail "apt purge left /var/lib/tuz-dhcpd"
user=$(ct getent passwd tuz-dhcpd) || fail "apt purge removed the system user"
ok "apt purge: the root's files as before the install; the user stays: $user"
echo "ok: the package under systemd $(ct systemctl --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p'), checks in $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.0f", b - a}') s"
