#!/bin/bash
# cmake --install: the files, the unit as systemd reads it, and the manual
# page as man renders it.
source "$(dirname "$0")/package_lib.sh"
need systemd man-db groff-base

root=$TMP/root
cmake --install "$BUILD" --prefix "$root" >/dev/null
expect_files "$root" sbin/tuz_dhcpd lib/systemd/system/tuz_dhcpd.service \
    lib/systemd/system/tuz-dhcpd-metrics.service lib/systemd/system/tuz-dhcpd-metrics.timer \
    lib/systemd/system/tuz-dhcpd-hosts.service lib/sysusers.d/tuz-dhcpd.conf \
    share/man/man8/tuz_dhcpd.8.gz share/tuz-dhcpd/lease-event \
    share/tuz-dhcpd/events.conf
unit=$root/lib/systemd/system/tuz_dhcpd.service
man=$root/share/man/man8/tuz_dhcpd.8.gz

# The unit runs as the user that its sysusers.d file makes, and its group.
user=$(unit_value "$unit" User)
[ -n "$user" ] && [ "$(unit_value "$unit" Group)" = "$user" ] || fail "User=$user, Group=$(unit_value "$unit" Group)"
mkdir "$TMP/users"
out=$(systemd-sysusers --dry-run --root="$TMP/users" "$root/lib/sysusers.d/tuz-dhcpd.conf" 2>&1) ||
    fail "systemd-sysusers: $out"
grep -q "Creating user '\?$user'\? " <<<"$out" || fail "sysusers.d makes no user $user: $out"

# The unit names the daemon where this installation put it.
grep -qx "ExecStart=$root/sbin/tuz_dhcpd" "$unit" ||
    fail "ExecStart does not name $root/sbin/tuz_dhcpd"

# verify exits 0 on unknown keys and groups: anything it says is a fault.
# Documentation=man:tuz_dhcpd(8) must resolve in the installed pages.
out=$(MANPATH=$root/share/man systemd-analyze verify "$unit" 2>&1) || fail "verify: $out"
[ -z "$out" ] || fail "verify: $out"
mkdir "$TMP/bad"
sed 's/^ProtectHome=/ProtectHom=/' "$unit" >"$TMP/bad/tuz_dhcpd.service"
out=$(systemd-analyze verify --man=no "$TMP/bad/tuz_dhcpd.service" 2>&1) || true
[ -n "$out" ] || fail "verify does not report a misspelt key, so it checks nothing"

# The sandbox: systemd's own exposure rating, 0 (none) to 10, at most 2.0.
systemd-analyze security --offline=yes --threshold=20 "$unit" >"$TMP/security" ||
    fail "exposure above 2.0: $(tail -1 "$TMP/security")"

# The metrics timer and its service verify as the unit does; the service
# runs this installation's daemon, and its sandbox is rated as the unit's.
metrics=$root/lib/systemd/system/tuz-dhcpd-metrics.service
grep -qF "$root/sbin/tuz_dhcpd --metrics >" "$metrics" ||
    fail "the metrics service does not run $root/sbin/tuz_dhcpd --metrics"
out=$(MANPATH=$root/share/man systemd-analyze verify "$metrics" "${metrics%.service}.timer" 2>&1) ||
    fail "verify of the metrics units: $out"
[ -z "$out" ] || fail "verify of the metrics units: $out"
systemd-analyze security --offline=yes --threshold=20 "$metrics" >"$TMP/metrics_security" ||
    fail "metrics service: exposure above 2.0: $(tail -1 "$TMP/metrics_security")"

# The hosts file's unit likewise, with no more exposure than the metrics
# service; the example script is executable, and its drop-in verifies with
# the unit.
hosts=$root/lib/systemd/system/tuz-dhcpd-hosts.service
grep -qx "ExecStart=$root/sbin/tuz_dhcpd --hosts /var/lib/tuz-dhcpd/hosts/hosts" "$hosts" ||
    fail "the hosts unit does not run $root/sbin/tuz_dhcpd --hosts"
[ "$(unit_value "$hosts" User)" = "$user" ] || fail "the hosts unit runs as $(unit_value "$hosts" User)"
mkdir -p "$TMP/units/tuz-dhcpd-hosts.service.d"
cp "$hosts" "$TMP/units/"
cp "$root/share/tuz-dhcpd/events.conf" "$TMP/units/tuz-dhcpd-hosts.service.d/"
out=$(MANPATH=$root/share/man systemd-analyze verify "$TMP/units/tuz-dhcpd-hosts.service" 2>&1 |
    grep -v "/usr/sbin/tuz_dhcpd\|/usr/share/tuz-dhcpd" || true)
[ -z "$out" ] || fail "verify of the hosts unit: $out"
[ -x "$root/share/tuz-dhcpd/lease-event" ] || fail "the example script is not executable"
systemd-analyze security --offline=yes --threshold=20 "$hosts" >"$TMP/hosts_security" ||
    fail "hosts unit: exposure above 2.0: $(tail -1 "$TMP/hosts_security")"
exposure() { sed -nE 's/.*Overall exposure level for [^:]*: ([0-9.]+).*/\1/p' "$1"; }
awk -v h="$(exposure "$TMP/hosts_security")" -v m="$(exposure "$TMP/metrics_security")" \
    'BEGIN { exit !(h <= m) }' ||
    fail "the hosts unit is rated $(exposure "$TMP/hosts_security"), the metrics service $(exposure "$TMP/metrics_security")"

# The manual page renders without a warning and names every build setting
# with its default.
warnings=$(zcat "$man" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
text=$(MANWIDTH=250 man -l "$man" 2>/dev/null | col -b)
grep -q '^EXIT STATUS' <<<"$text" || fail "the manual page does not render"
settings=$(sed -nE 's/^ *set\((TUZ_[A-Z0-9_]+) "([^"]*)" CACHE.*/\1 \2/p
    s/^ *option\((TUZ_[A-Z0-9_]+) "[^"]*" (ON|OFF)\)/\1 \2/p' "$TUZ_ROOT/cmake/settings.cmake" \
    "$TUZ_ROOT/CMakeLists.txt" "$TUZ_ROOT/packaging/CMakeLists.txt")
grep -q '^TUZ_LEASE_FILE ' <<<"$settings" && grep -q '^TUZ_UNIT_DIR ' <<<"$settings" ||
    fail "the build settings were not all found: $settings"
# An empty default is named as such, followed by what it means.
while read -r name value; do
    want="$name (default $value)"
    [ -n "$value" ] || want="$name (default empty: "
    grep -qF "$want" <<<"$text" || fail "the manual page lacks $name with its default '$value'"
done <<<"$settings"
# Every option of the usage text is described in OPTIONS.
options=$(grep -oE '^ +L" +(-[a-zA-Z], )?--[a-z]+' "$TUZ_ROOT/net/tuz_command_line.cpp" | grep -oE -- '-[-a-zA-Z]+')
[ "$(wc -l <<<"$options")" -ge 6 ] || fail "the usage text names too few options: $options"
options_text=$(sed -n '/^OPTIONS/,/^THIS BUILD/p' <<<"$text")
for option in $options; do
    grep -qE -- "(^|[ ,])$option( |,|$)" <<<"$options_text" || fail "OPTIONS lacks $option"
done
echo "ok: $(wc -l <<<"$settings") settings and $(wc -l <<<"$options") options documented, $(tail -1 "$TMP/security");" \
    "metrics service: $(tail -1 "$TMP/metrics_security"); hosts unit: $(tail -1 "$TMP/hosts_security")"
