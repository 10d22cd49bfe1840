#!/bin/bash
# checkout_0700.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: the tests that run a
# program as an unprivileged user (nobody, or a user of their own) pass from
# a checkout under a folder of mode 0700, as under a home on Debian 12,
# which that user cannot traverse.  The files of SOURCE_DIR that git knows
# are copied under such a folder in BUILD_DIR, built there with the CMAKE
# ARGS, and those tests run from there.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2
rm -rf "$dir"
mkdir -p "$dir/home"
chmod 700 "$dir/home"
checkout=$dir/home/tuz_dhcpd
mkdir "$checkout"
git -C "$src" ls-files -z --cached --others --exclude-standard |
    tar -C "$src" --null -T - -cf - | tar -C "$checkout" -xf - || fail "cannot copy the checkout"
cmake -S "$checkout" -B "$checkout/build" -G Ninja "$@" >"$TMP/cmake" || fail "configure: $(cat "$TMP/cmake")"
cmake --build "$checkout/build" --target tuz_dhcpd dhcp_probe >"$TMP/build" || fail "build: $(cat "$TMP/build")"
tests='^(e2e_metrics|e2e_interface_follow|faults_lease_file|faults_memlock_refused|faults_thread_refused)$'
(cd "$checkout/build" && ctest -R "$tests" --output-on-failure) >"$TMP/ctest" 2>&1 ||
    fail "from a checkout under a folder of mode 0700: $(cat "$TMP/ctest")"
passed=$(grep -c ' Passed ' "$TMP/ctest" || true)
# A sanitizer build disables one of them (its mlock cannot be refused).
[ "$passed" -ge 4 ] || fail "$passed tests passed: $(cat "$TMP/ctest")"
rm -rf "$dir"
echo "ok: $passed tests that run as an unprivileged user passed from a checkout under a folder of mode 0700"
