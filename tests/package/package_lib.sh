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

# build_deb DIR: builds the package of $BUILD into DIR and prints its path.
build_deb() {
    cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$1" >"$TMP/cpack.log" 2>&1 ||
        fail "cpack: $(cat "$TMP/cpack.log")"
    ls "$1"/tuz-dhcpd_*.deb
}

# unit_value FILE KEY: the values of KEY= in a unit file, one per line.
unit_value() {
    sed -n "s/^$2=//p" "$1"
}

# install_deb ROOT: builds the package and unpacks it into ROOT, as
# installing puts it; prints the unit's path.
install_deb() {
    local deb
    deb=$(build_deb "$TMP/deb")
    dpkg -x "$deb" "$1"
    echo "$1/usr/lib/systemd/system/tuz_dhcpd.service"
}

# ends_with FILE TEXT: FILE ends in exactly the bytes of TEXT.
ends_with() {
    tail -c "${#2}" "$1" | cmp -s - <(printf '%s' "$2")
}

# get_lease PREFIX FILE: busybox udhcpc in client 1 of the lab; FILE gets
# what it was given ("ip=... router=... dns=... lease=...").
get_lease() {
    local script=$TMP/udhcpc.sh
    printf '#!/bin/sh\n[ "$1" = bound ] && echo "ip=$ip router=$router dns=$dns lease=$lease" >>%s\nexit 0\n' \
        "$2" >"$script"
    chmod 755 "$script"
    timeout 20 ip netns exec "${1}c1" busybox udhcpc -i tzc0 -f -q -n -t 3 -T 1 -s "$script" \
        >"$TMP/udhcpc.log" 2>&1 || fail "udhcpc got no lease: $(cat "$TMP/udhcpc.log")"
}
