#!/bin/bash
# scripts/package in a copy of the checkout, run as if by sudo for user
# 65534: it builds from a clean copy under build-pkg/, prints the path of the
# .deb there, leaves nothing of its build elsewhere in the checkout or beside
# it, and hands build-pkg/ back to that user.  A build setting that fails its
# check stops it with the setting's message and a non-zero status, and the
# package of the earlier run is gone.
source "$(dirname "$0")/package_lib.sh"
need git dpkg-dev debhelper

src=$TMP/top/checkout
copy_checkout "$src"
git -C "$src" init -q
before=$(git -C "$src" status --porcelain --ignored)

as_sudo() {
    env -u TUZ_HANDING_BACK -u TUZ_PKG_DIR SUDO_UID=65534 SUDO_GID=65534 "$src/scripts/package" "$@"
}
out=$(as_sudo 2>"$TMP/err") || fail "scripts/package: $(cat "$TMP/err")"
deb=$src/build-pkg/tuz-dhcpd_$(sed -nE '1s/^[^(]*\(([^)]*)\).*/\1/p' "$src/debian/changelog")_$(dpkg --print-architecture).deb
[ "$out" = "$deb" ] || fail "scripts/package printed '$out', not $deb"
[ -f "$deb" ] || fail "no $deb"
after=$(git -C "$src" status --porcelain --ignored)
[ "$after" = "$before"$'\n''!! build-pkg/' ] || fail "the checkout after scripts/package:"$'\n'"$after"
[ "$(ls -A "$TMP/top")" = checkout ] || fail "beside the checkout: $(ls -A "$TMP/top")"
owners=$(find "$src/build-pkg" \( ! -uid 65534 -o ! -gid 65534 \) -print -quit)
[ -z "$owners" ] || fail "not handed back to 65534:65534: $owners"

rc=0
as_sudo -DTUZ_LEASE_TIME=0 >"$TMP/out" 2>"$TMP/err" || rc=$?
[ $rc != 0 ] || fail "scripts/package with a refused setting exited 0"
[ ! -s "$TMP/out" ] || fail "scripts/package printed a package path: $(cat "$TMP/out")"
message=$(tr -s ' \n' ' ' <"$TMP/err")
grep -qF 'Build setting TUZ_LEASE_TIME="0" is invalid: a lease of 0 seconds expires as it is granted' \
    <<<"$message" || fail "no message naming the setting: $(cat "$TMP/err")"
left=$(find "$src/build-pkg" -name '*.deb')
[ -z "$left" ] || fail "a failed build left packages: $left"
owners=$(find "$src/build-pkg" \( ! -uid 65534 -o ! -gid 65534 \) -print -quit)
[ -z "$owners" ] || fail "not handed back after the failure: $owners"
echo "ok: $(basename "$deb") in build-pkg/, handed back; refused: $(grep -m1 'Build setting' "$TMP/err")"
