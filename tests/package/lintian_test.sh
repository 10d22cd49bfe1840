#!/bin/bash
# lintian on the packages of scripts/package, the default one, one for
# another network, and those for arm64 and armhf: no error and no warning,
# and no tag at all but the info tags noted here with their reason.
source "$(dirname "$0")/package_lib.sh"
need lintian

# package-supports-alternative-init-but-no-init.d-script: the unit is the
# package's one way to run the daemon as a service; an init.d script would
# need a sandbox, a dynamic user and restarts of its own.
expected_info=(package-supports-alternative-init-but-no-init.d-script)

for name in default other arm64 armhf; do
    deb=$(package_deb "$name")
    rc=0
    lintian --display-info --pedantic --fail-on error,warning "$deb" >"$TMP/lintian" 2>&1 || rc=$?
    [ $rc = 0 ] || fail "lintian $name (status $rc):"$'\n'"$(cat "$TMP/lintian")"
    # Tag lines read "X: package: tag [context]".
    tags=$(sed -nE 's/^[A-Z]: [^ ]+: ([^ ]+).*/\1/p' "$TMP/lintian" | sort -u)
    unexpected=$(comm -23 <(echo "$tags") <(printf '%s\n' "${expected_info[@]}" | sort -u) | sed '/^$/d')
    [ -z "$unexpected" ] || fail "lintian $name: tags not noted here:"$'\n'"$(cat "$TMP/lintian")"
    sed -nE "s/^([A-Z]: )/\1$name: /p" "$TMP/lintian"
done
echo "ok: lintian gives no error and no warning on any of the four packages"
