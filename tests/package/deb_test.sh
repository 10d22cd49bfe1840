#!/bin/bash
# The Debian package: its control fields and files, and an install and a
# removal with dpkg in a throw-away root, maintainer scripts included.
source "$(dirname "$0")/package_lib.sh"
need dpkg-dev file systemd

deb=$(build_deb "$TMP/deb")
case "$(basename "$deb")" in
tuz-dhcpd_*_"$(dpkg --print-architecture)".deb) ;;
*) fail "package file name $(basename "$deb")" ;;
esac
[ "$(dpkg-deb -f "$deb" Package)" = tuz-dhcpd ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
grep -qw coreutils <<<"$depends" || fail "Depends lacks coreutils (stdbuf): $depends"
grep -q 'libc6 (>=' <<<"$depends" || fail "Depends lacks the shared-library dependencies: $depends"

# A root with an empty package database.  The maintainer scripts run outside
# a chroot (the root has no shell); DPKG_ROOT keeps them off this machine.
# --path-include undoes a path-exclude of manual pages in minimal images.
root=$TMP/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() {
    dpkg --root="$root" --force-depends --force-script-chrootless --path-include='*' \
        --log=/dev/null "$@"
}
dpkg_root -i "$deb" >"$TMP/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$TMP/dpkg.log")"
listed=$(dpkg_root -L tuz-dhcpd | while read -r f; do [ -d "$root$f" ] || echo "$f"; done | sort)
expected=$'/usr/lib/systemd/system/tuz_dhcpd.service\n/usr/sbin/tuz_dhcpd\n/usr/share/man/man8/tuz_dhcpd.8.gz'
[ "$listed" = "$expected" ] || fail "installed files:"$'\n'"$listed"
grep -qx 'ExecStart=/usr/bin/stdbuf -oL /usr/sbin/tuz_dhcpd' "$root/usr/lib/systemd/system/tuz_dhcpd.service" ||
    fail "the packaged unit does not run /usr/sbin/tuz_dhcpd"
[ -x "$root/usr/sbin/tuz_dhcpd" ] || fail "the daemon is not executable"
version=$(dpkg-deb -f "$deb" Version)
zgrep -q "^\.TH TUZ_DHCPD 8 .* \"tuz_dhcpd $version\"" "$root/usr/share/man/man8/tuz_dhcpd.8.gz" ||
    fail "the manual page does not name version $version"
# Installing enables nothing.
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/tuz_dhcpd.service" ] ||
    fail "installing enabled the service"

# Removal takes the files and the enable link with it.
systemctl --root="$root" enable tuz_dhcpd.service >/dev/null 2>&1
[ -L "$root/etc/systemd/system/multi-user.target.wants/tuz_dhcpd.service" ] ||
    fail "systemctl --root could not enable the unit"
dpkg_root -r tuz-dhcpd >"$TMP/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$TMP/dpkg.log")"
left=$(find "$root/usr" "$root/etc" \( -type f -o -type l \) 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
echo "ok: $(basename "$deb"), Depends: $depends"
