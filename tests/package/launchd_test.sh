#!/bin/bash
# The launchd job that cmake --install puts in /Library/LaunchDaemons on
# macOS, made here by that same install step in CMake's script mode
# (packaging/tuz_dhcpd_plist.cmake) for two installation prefixes, and read
# back with Python's plist parser (launchd_plist.py): its keys and values,
# and the daemon's path under each prefix.  A build with a lease file under
# /var/db gets that folder made, empty; one without gets none.  The cross
# build for macOS (scripts/build-macos) checks the same in its own install
# tree.
source "$(dirname "$0")/package_lib.sh"
need cmake python3

checker=$TUZ_ROOT/tests/package/launchd_plist.py
unit_in=$TUZ_ROOT/packaging/tuz_dhcpd.service.in
for case in "/usr/local /var/db/tuz_dhcpd/leases" "/opt/tuz"; do
    read -r prefix leases <<<"$case"
    root=$TMP/root$prefix
    DESTDIR=$root cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DTUZ_SBINDIR=sbin -DTUZ_WORK_DIR="$TMP/work" \
        -DTUZ_LEASE_FILE="${leases:-}" -P "$TUZ_ROOT/packaging/tuz_dhcpd_plist.cmake" >/dev/null
    expect_files "$root" Library/LaunchDaemons/tuz_dhcpd.plist
    folders=$(cd "$root" && find . -mindepth 1 -type d | sort | tr '\n' ' ')
    want="./Library ./Library/LaunchDaemons "
    [ -z "${leases:-}" ] || want+="./var ./var/db ./var/db/tuz_dhcpd "
    [ "$folders" = "$want" ] || fail "folders installed for $prefix${leases:+ with $leases}: $folders"
    plist=$root/Library/LaunchDaemons/tuz_dhcpd.plist
    python3 "$checker" "$plist" "$prefix/sbin/tuz_dhcpd" "$unit_in" || fail "the job installed for $prefix"
done
[ -z "$(ls -A "$TMP/work")" ] || fail "the install step left files in its work folder: $(ls -A "$TMP/work")"

# The checker tells a boolean from an integer, as launchd does.
mkdir "$TMP/spoilt"
sed '/<key>RunAtLoad<\/key>/{n;s|<true/>|<integer>1</integer>|}' "$plist" >"$TMP/spoilt/tuz_dhcpd.plist"
cmp -s "$plist" "$TMP/spoilt/tuz_dhcpd.plist" && fail "the spoilt copy is no different"
if python3 "$checker" "$TMP/spoilt/tuz_dhcpd.plist" /opt/tuz/sbin/tuz_dhcpd "$unit_in" 2>/dev/null; then
    fail "the checker passes a RunAtLoad that is an integer, so it checks nothing"
fi
echo "ok: the launchd job for /usr/local (leases in /var/db/tuz_dhcpd) and /opt/tuz"
