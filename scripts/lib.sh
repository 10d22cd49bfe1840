# Shared shell helpers for the scripts in this directory.  Source it.

TUZ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A script of this directory run under sudo runs as a child of itself, and
# its build folders (build*/ of the checkout) are handed back to the user who
# ran sudo when it ends, however it ends: no folder is left that this user
# can no longer write.  An interrupt reaches the child, which ends; this
# shell waits for it and then hands back.
if [ -n "${SUDO_UID:-}" ] && [ -n "${SUDO_GID:-}" ] && [ -z "${TUZ_HANDING_BACK:-}" ] &&
    [ "$(id -u)" = 0 ] && [ "$(cd "$(dirname "$0")" && pwd)" = "$TUZ_ROOT/scripts" ]; then
    export TUZ_HANDING_BACK=1
    trap : INT TERM
    tuz_rc=0
    "$BASH" "$0" "$@" || tuz_rc=$?
    for tuz_dir in "$TUZ_ROOT"/build*/; do
        if [ -d "$tuz_dir" ]; then
            chown -R "$SUDO_UID:$SUDO_GID" "$tuz_dir"
        fi
    done
    exit $tuz_rc
fi

# need PKG...: installs the Debian packages that are not installed yet.
need() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo ":: installing ${missing[*]}"
        if [ -z "${TUZ_APT_UPDATED:-}" ]; then
            DEBIAN_FRONTEND=noninteractive apt-get update -qq
            export TUZ_APT_UPDATED=1
        fi
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# Packages every build needs.  busybox (udhcpc), isc-dhcp-client (dhclient),
# dhcpcd-base, systemd (networkd)
# and socat are the real clients and the port holder of the end-to-end tests;
# the rest serve the package and its tests (dpkg-buildpackage with debhelper,
# lintian, systemd-analyze, strace, capsh, man, and mmdebstrap and
# systemd-nspawn for the container that boots a real systemd).  Python's
# Prometheus client brings the parser that reads tuz_dhcpd --metrics, and dig
# (bind9-dnsutils) asks the DNS lab for the names of the leases.
need_build() {
    need cmake ninja-build g++ libgtest-dev libbenchmark-dev iproute2 util-linux procps \
        coreutils busybox isc-dhcp-client dhcpcd-base socat \
        systemd build-essential dpkg-dev debhelper lintian file strace libcap2-bin man-db groff-base \
        mmdebstrap systemd-container python3-prometheus-client bind9-dnsutils
}

# need_unstarted PKG...: like need, for packages of servers that would start
# on the machine's own network where services start on install: that start is
# refused for this install.
need_unstarted() {
    local policy=/usr/sbin/policy-rc.d made=""
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy"
        chmod +x "$policy"
        made=1
    fi
    need "$@"
    [ -z "$made" ] || rm -f "$policy"
}

# Packages of scripts/bench: callgrind, the peer DHCP servers (run only inside
# its lab), perfdhcp (kea-admin) and nft for the second opinion.
need_bench() {
    need_unstarted valgrind time dnsmasq-base kea-dhcp4-server kea-admin nftables
}

# Packages of the network boot test: QEMU with SeaBIOS and its iPXE ROMs, OVMF
# for UEFI, Debian's iPXE boot files and a TFTP server (run only inside its
# lab) to serve them.
need_vm() {
    need_unstarted qemu-system-x86 ipxe-qemu ovmf ipxe tftpd-hpa
}

# guard_lab: refuses to go on where the machine's own network is visible.  The
# daemon binds UDP 67 on every address and broadcasts; only a namespace made
# for the test, with no default route and only our own interfaces, is safe.
guard_lab() {
    if [ -n "$(ip route show default 2>/dev/null)" ]; then
        echo "!! refusing to run: a default route is visible in this network namespace" >&2
        exit 2
    fi
    # ip may warn on standard error about a peer in a namespace that is going
    # away (other labs being removed); the listing itself is what counts, and
    # with none at all nothing is known to be safe.
    local links ifname
    links=$(ip -o link show 2>/dev/null) || true
    if [ -z "$links" ]; then
        echo "!! refusing to run: the interfaces of this network namespace cannot be listed" >&2
        exit 2
    fi
    for ifname in $(awk -F': ' '{print $2}' <<<"$links" | cut -d@ -f1); do
        case "$ifname" in
        lo | tz*) ;;
        *)
            echo "!! refusing to run: interface $ifname of the host is visible" >&2
            exit 2
            ;;
        esac
    done
}

# copy_checkout DEST: copies the files that git knows in the checkout
# (tracked, and new ones not ignored), as they are in the working tree, into
# the folder DEST: a clean copy of the source with the changes not committed.
copy_checkout() {
    mkdir -p "$1"
    git -C "$TUZ_ROOT" ls-files -z --cached --others --exclude-standard |
        (cd "$TUZ_ROOT" && while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done) |
        tar -C "$TUZ_ROOT" --null -T - -cf - | tar -C "$1" -xf -
}

# configure_build DIR [CMAKE ARGS...]: configures and builds into DIR.
configure_build() {
    local dir=$1
    shift
    cmake -S "$TUZ_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}
