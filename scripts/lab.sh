# Throw-away labs of network namespaces for running the daemon with real
# clients.  Source it (it sources lib.sh).  Never touches the machine's own
# namespace: every interface is made inside a namespace of the lab.
#
#   prefix=$(lab_prefix tag)       # tz<pid><tag>: unique per run, starts with tz
#   lab_up "$prefix" 3             # server ns ${prefix}s, clients ${prefix}c1..3
#   lab_start_daemon "$prefix" build/net/tuz_dhcpd "$out"   # stdout to $out, stderr to $out.err
#   lab_wait_output "$out" 'server_00.working' 5
#   lab_client "$prefix" 1 busybox udhcpc -i tzc0 ...
#   lab_stop_daemon
#   lab_down "$prefix"             # also done by the EXIT trap that lab_up installs
#
# Layout: the server namespace holds a bridge tzbr0 with 192.168.192.7/24 and
# the limited broadcast routed out of it; client i has one veth tzc0, without
# an address, whose peer tzp<i> is a port of the bridge.

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

LAB_PREFIXES=()   # labs made by this shell, removed by lab_cleanup
LAB_DAEMON_PID="" # the daemon started by lab_start_daemon

# lab_prefix TAG: a namespace prefix unique to this run.
lab_prefix() {
    echo "tz$$${1:-}"
}

# lab_cleanup: stops the daemon and removes every lab of this shell.  lab_up
# installs it as the EXIT trap; a caller with its own EXIT trap calls it there.
lab_cleanup() {
    lab_stop_daemon || true
    local p
    for p in "${LAB_PREFIXES[@]}"; do
        lab_down "$p"
    done
}

# lab_up PREFIX N: makes the server namespace and N client namespaces.
lab_up() {
    local p=$1 n=$2 i
    case "$p" in
    tz*) ;;
    *)
        echo "!! lab prefix must start with tz: $p" >&2
        return 2
        ;;
    esac
    LAB_PREFIXES+=("$p")
    trap lab_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    ip netns add "${p}s"
    ip -n "${p}s" link set lo up
    ip -n "${p}s" link add tzbr0 type bridge forward_delay 0
    ip -n "${p}s" addr add 192.168.192.7/24 dev tzbr0
    ip -n "${p}s" link set tzbr0 up
    ip -n "${p}s" route add 255.255.255.255 dev tzbr0
    for ((i = 1; i <= n; i++)); do
        ip netns add "${p}c$i"
        ip -n "${p}c$i" link set lo up
        # Made in the server namespace with the peer placed straight into the
        # client's, so that no interface ever appears in the machine's own.
        ip -n "${p}s" link add "tzp$i" type veth peer name tzc0 netns "${p}c$i"
        ip -n "${p}s" link set "tzp$i" master tzbr0
        ip -n "${p}s" link set "tzp$i" up
        ip -n "${p}c$i" link set tzc0 up
        ip -n "${p}c$i" route add 255.255.255.255 dev tzc0
    done
}

# lab_down PREFIX: removes the lab; safe to call again or on a partial lab.
# Processes left in its namespaces (clients that went to the background) are
# ended by PID first: only this lab's own programs can live there.
lab_down() {
    local p=$1 ns pid
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        case "$ns" in
        "${p}s" | "${p}c"[0-9]*) ;;
        *) continue ;;
        esac
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
    done
}

# lab_server PREFIX CMD...: runs CMD in the server namespace.
lab_server() {
    local p=$1
    shift
    ip netns exec "${p}s" "$@"
}

# lab_client PREFIX I CMD...: runs CMD in client namespace I.
lab_client() {
    local p=$1 i=$2
    shift 2
    ip netns exec "${p}c$i" "$@"
}

# lab_start_daemon PREFIX BINARY OUTFILE: starts BINARY in the server
# namespace, once guard_lab has passed there, with stdout into OUTFILE and
# stderr into OUTFILE.err.  Sets LAB_DAEMON_PID and writes it to
# OUTFILE.pid.  The daemon has no orderly stop: lab_stop_daemon kills it.
# Its lines reach OUTFILE at the latest when it waits for the next request.
lab_start_daemon() {
    local p=$1 bin=$2 out=$3
    # Emptied first: the background shell opens them when it runs, and until
    # then what a daemon started before wrote there would pass for this
    # one's output.
    : >"$out"
    : >"$out.err"
    # ip netns exec and bash each exec the next, so $! is the daemon.
    ip netns exec "${p}s" bash -c 'source "$1"; guard_lab; exec "$2"' \
        lab "$TUZ_ROOT/scripts/lib.sh" "$bin" >"$out" 2>"$out.err" &
    LAB_DAEMON_PID=$!
    echo "$LAB_DAEMON_PID" >"$out.pid"
}

# lab_stop_daemon [PID]: kills the daemon (default LAB_DAEMON_PID) and reaps
# it.  Returns its exit status as wait reports it.
lab_stop_daemon() {
    local pid=${1:-$LAB_DAEMON_PID} rc=0
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || rc=$?
    [ "$pid" = "$LAB_DAEMON_PID" ] && LAB_DAEMON_PID=""
    return $rc
}

# lab_hold_port PREFIX DEVICE: holds UDP 67 in the server namespace on a
# socket bound to DEVICE (socat), and waits until the socket is bound.  Sets
# LAB_HOLDER_PID, which the caller kills.  Fails when the port is not held
# within 5 s.
lab_hold_port() {
    local p=$1 dev=$2 i
    ip netns exec "${p}s" socat -u "UDP4-RECV:67,so-bindtodevice=$dev" /dev/null &
    LAB_HOLDER_PID=$!
    for ((i = 0; i < 100; i++)); do
        lab_server "$p" ss -uln 'sport = :67' | grep -qF "%$dev:67" && return 0
        sleep 0.05
    done
    return 1
}

# lab_wait_output FILE PATTERN [SECONDS]: waits until FILE holds a line
# matching PATTERN (grep -E), at most SECONDS (default 5).  Fails on timeout.
lab_wait_output() {
    local file=$1 pattern=$2 limit=${3:-5} i
    for ((i = 0; i < limit * 20; i++)); do
        grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}
