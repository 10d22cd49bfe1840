# Helpers of the package tests.  Source it; $1 is the build directory.
# Every test works in a directory of its own under /tmp (searchable by the
# unprivileged user the daemon runs as), removed on exit.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
set -euo pipefail

BUILD=$1
TMP=$(mktemp -d /tmp/tzpkg.XXXXXX)
chmod 755 "$TMP"
trap 'rm -rf "$TMP"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect_files ROOT FILE...: ROOT holds these files and no others.
expect_files() {
    local root=$1
    shift
    local want got
    want=$(printf '%s\n' "$@" | sort)
    got=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
    [ "$got" = "$want" ] || fail "files under $root:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
}

# package_deb NAME: the path of a package that the fixtures of these tests
# built with scripts/package into $BUILD/pkg/NAME: "default", with the
# default settings, "other", for the network 10.0.5.0/24, or "arm64" and
# "armhf", the default one for that architecture.
package_deb() {
    local deb arch
    case "$1" in
    arm64 | armhf) arch=$1 ;;
    *) arch=$(dpkg --print-architecture) ;;
    esac
    deb=$(ls "$BUILD/pkg/$1"/tuz-dhcpd_*_"$arch".deb 2>/dev/null) ||
        fail "no package in $BUILD/pkg/$1: the test package_build_$1 (or _cross) builds it"
    echo "$deb"
}

# unit_value FILE KEY: the values of KEY= in a unit file, one per line.
unit_value() {
    sed -n "s/^$2=//p" "$1"
}

# install_deb ROOT: unpacks the default package into ROOT, as installing
# puts it; prints the unit's path.
install_deb() {
    dpkg -x "$(package_deb default)" "$1"
    echo "$1/lib/systemd/system/tuz_dhcpd.service"
}

# state_dir OWNER: sets STATE to the words that start the rest of a command
# line with a folder of this test's in place of /var/lib, in a mount
# namespace of its own, as the unit's StateDirectory= gives the daemon
# /var/lib/tuz-dhcpd, owned by its user (here OWNER): the packaged daemon
# keeps its lease file in $TMP/lib/tuz-dhcpd, and this machine's /var/lib is
# never touched.
state_dir() {
    mkdir -p "$TMP/lib/tuz-dhcpd"
    chown "$1" "$TMP/lib/tuz-dhcpd"
    STATE=(unshare --mount --propagation private -- sh -c 'mount --bind "$0" /var/lib && exec "$@"'
        "$TMP/lib")
}

# ends_with FILE TEXT: FILE ends in exactly the bytes of TEXT.
ends_with() {
    tail -c "${#2}" "$1" | cmp -s - <(printf '%s' "$2")
}

# get_lease PREFIX FILE [CLIENT]: busybox udhcpc in client CLIENT (1) of the
# lab; FILE gets what it was given ("ip=... router=... dns=... lease=...").
get_lease() {
    local script=$TMP/udhcpc.sh
    printf '#!/bin/sh\n[ "$1" = bound ] && echo "ip=$ip router=$router dns=$dns lease=$lease" >>%s\nexit 0\n' \
        "$2" >"$script"
    chmod 755 "$script"
    timeout 20 ip netns exec "${1}c${3:-1}" busybox udhcpc -i tzc0 -f -q -n -t 3 -T 1 -s "$script" \
        >"$TMP/udhcpc.log" 2>&1 || fail "udhcpc got no lease: $(cat "$TMP/udhcpc.log")"
}
