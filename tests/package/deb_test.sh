#!/bin/bash
# The Debian packages of scripts/package: their control fields and files,
# nothing of their build left in the checkout, and an install, a removal and
# a purge with dpkg in a throw-away root, maintainer scripts included.
source "$(dirname "$0")/package_lib.sh"
need dpkg-dev file systemd

deb=$(package_deb default)
other=$(package_deb other)
case "$(basename "$deb")" in
tuz-dhcpd_*_"$(dpkg --print-architecture)".deb) ;;
*) fail "package file name $(basename "$deb")" ;;
esac
[ "$(dpkg-deb -f "$deb" Package)" = tuz-dhcpd ] || fail "package name"
# The changelog's first line is the version's one home, and its trailer
# names the maintainer.
changelog=$TUZ_ROOT/debian/changelog
version=$(sed -nE '1s/^tuz-dhcpd \(([^)]*)\) .*/\1/p' "$changelog")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
maintainer=$(sed -nE '0,/^ -- /s/^ -- (.*>)  .*/\1/p' "$changelog")
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] ||
    fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer), the changelog's: $maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6 (>=' <<<"$depends" || fail "Depends lacks the shared-library dependencies: $depends"

# Each description names the network of its build and its lease file,
# within 80 columns: debian/rules gives /var/lib/tuz-dhcpd/leases, and a
# TUZ_LEASE_FILE given to scripts/package wins.
for pair in "$deb 192.168.192.0/24 192.168.192.7 leases" "$other 10.0.5.0/24 10.0.5.1 office.leases"; do
    read -r file network server leases <<<"$pair"
    description=$(dpkg-deb -f "$file" Description)
    [ "$(head -1 <<<"$description")" = "small, fast IPv4 DHCP server for $network" ] ||
        fail "$(basename "$(dirname "$file")"): synopsis '$(head -1 <<<"$description")'"
    grep -qF " This build serves $network as $server," <<<"$description" ||
        fail "the description does not name $network and $server:"$'\n'"$description"
    grep -qxF " It keeps its leases in /var/lib/tuz-dhcpd/$leases, across restarts." <<<"$description" ||
        fail "the description does not name the lease file $leases:"$'\n'"$description"
    long=$(awk 'length > 80' <<<"$description")
    [ -z "$long" ] || fail "description lines over 80 columns: $long"
done

# dpkg-buildpackage leaves its packages, logs, .buildinfo, .changes, obj-*
# and debian/tuz-dhcpd/ beside and in the copy of the source it builds, under
# the package folder: none of that is in the checkout or beside it.
for f in "$TUZ_ROOT"/*.deb "$TUZ_ROOT"/*.buildinfo "$TUZ_ROOT"/*.changes "$TUZ_ROOT"/obj-* \
    "$TUZ_ROOT"/debian/tuz-dhcpd "$TUZ_ROOT"/debian/.debhelper "$TUZ_ROOT"/debian/files \
    "$TUZ_ROOT"/debian/*.substvars "$TUZ_ROOT"/debian/debhelper-build-stamp "$TUZ_ROOT"/../tuz-dhcpd_*; do
    [ ! -e "$f" ] || fail "the package build left $f"
done

# A root with an empty package database.  The maintainer scripts run outside
# a chroot (the root has no shell); DPKG_ROOT keeps them off this machine,
# and the root's policy-rc.d forbids any start or stop, should this machine
# run systemd.  --path-include undoes a path-exclude of manual pages in
# minimal images.
root=$TMP/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/usr/sbin" "$root/etc"
touch "$root/var/lib/dpkg/status"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
dpkg_root() {
    dpkg --root="$root" --force-depends --force-script-chrootless --path-include='*' \
        --log=/dev/null "$@"
}
# outside_dpkg: the files and links of the root but dpkg's own and the policy.
outside_dpkg() {
    (cd "$root" && find . \( -type f -o -type l \) ! -path './var/lib/dpkg/*' \
        ! -path ./usr/sbin/policy-rc.d | sed 's|^\.||' | sort)
}
dpkg_root -i "$deb" >"$TMP/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$TMP/dpkg.log")"
files=$'/lib/systemd/system/tuz-dhcpd-hosts.service
/lib/systemd/system/tuz-dhcpd-metrics.service\n/lib/systemd/system/tuz-dhcpd-metrics.timer
/lib/systemd/system/tuz_dhcpd.service\n/usr/lib/sysusers.d/tuz-dhcpd.conf
/usr/sbin/tuz_dhcpd\n/usr/share/doc/tuz-dhcpd/changelog.gz\n/usr/share/doc/tuz-dhcpd/copyright
/usr/share/man/man8/tuz_dhcpd.8.gz
/usr/share/tuz-dhcpd/events.conf
/usr/share/tuz-dhcpd/lease-event'
listed=$(dpkg_root -L tuz-dhcpd | while read -r f; do [ -d "$root$f" ] || echo "$f"; done | sort)
[ "$listed" = "$files" ] || fail "installed files:"$'\n'"$listed"
# The drop-in runs the example script from where the package puts it, and
# not from /usr/share/doc, which an administrator may strip.
script=$(sed -nE 's/^ExecStart=.* --events ([^ ]+).*/\1/p' "$root/usr/share/tuz-dhcpd/events.conf")
[ -x "$root$script" ] || fail "the drop-in runs ${script:-no script}, which the package does not install"
case $script in /usr/share/doc/*) fail "the drop-in runs $script, under /usr/share/doc" ;; esac
# The unit's user, made by systemd-sysusers in the root's own files (and
# the lock file of those).
users=$'/etc/.pwd.lock\n/etc/group\n/etc/gshadow\n/etc/passwd\n/etc/shadow'
grep -q '^tuz-dhcpd:x:[0-9]*:[0-9]*:tuz_dhcpd DHCP server:' "$root/etc/passwd" ||
    fail "installing made no user tuz-dhcpd: $(cat "$root/etc/passwd" 2>&1)"
# deb-systemd-helper's state of the units and of the metrics timer.
state=$'/var/lib/systemd/deb-systemd-helper-enabled/tuz-dhcpd-hosts.service.dsh-also
/var/lib/systemd/deb-systemd-helper-enabled/tuz-dhcpd-metrics.timer.dsh-also
/var/lib/systemd/deb-systemd-helper-enabled/tuz_dhcpd.service.dsh-also'
[ "$(outside_dpkg)" = "$(sort <<<"$users"$'\n'"$files")"$'\n'"$state" ] ||
    fail "after installing, the root holds:"$'\n'"$(outside_dpkg)"
grep -qx 'ExecStart=/usr/sbin/tuz_dhcpd' "$root/lib/systemd/system/tuz_dhcpd.service" ||
    fail "the packaged unit does not run /usr/sbin/tuz_dhcpd"
[ -x "$root/usr/sbin/tuz_dhcpd" ] || fail "the daemon is not executable"
zgrep -q "^\.TH TUZ_DHCPD 8 .* \"tuz_dhcpd $version\"" "$root/usr/share/man/man8/tuz_dhcpd.8.gz" ||
    fail "the manual page does not name version $version"
# Installing enables nothing (the state file above records the links that
# enabling the unit would make).
wants=/etc/systemd/system/multi-user.target.wants/tuz_dhcpd.service
[ ! -e "$root$wants" ] || fail "installing enabled the service"

# The administrator enables it, and the service keeps its leases in its
# state folder.  Removal takes the package's files and keeps the
# administrator's link, the state file and the leases; the purge takes
# those, and leaves the user, as Debian's system users stay.
systemctl --root="$root" enable tuz_dhcpd.service >/dev/null 2>&1
[ -L "$root$wants" ] || fail "systemctl --root could not enable the unit"
mkdir -p "$root/var/lib/tuz-dhcpd"
touch "$root/var/lib/tuz-dhcpd/leases"
dpkg_root -r tuz-dhcpd >"$TMP/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$TMP/dpkg.log")"
[ "$(outside_dpkg)" = "$(sort <<<"$users"$'\n'"$wants"$'\n'"$state"$'\n'/var/lib/tuz-dhcpd/leases)" ] ||
    fail "after removal, the root holds:"$'\n'"$(outside_dpkg)"
dpkg_root -P tuz-dhcpd >"$TMP/dpkg.log" 2>&1 || fail "dpkg -P: $(cat "$TMP/dpkg.log")"
[ "$(outside_dpkg)" = "$users" ] || fail "after the purge, the root holds:"$'\n'"$(outside_dpkg)"
[ ! -e "$root/var/lib/tuz-dhcpd" ] || fail "the purge left /var/lib/tuz-dhcpd"
! dpkg_root -s tuz-dhcpd >/dev/null 2>&1 || fail "dpkg still knows tuz-dhcpd after the purge"
echo "ok: $(basename "$deb") $version, Depends: $depends; installed (user tuz-dhcpd), removed and purged"
