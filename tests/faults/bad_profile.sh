#!/bin/bash
# bad_profile.sh: configuring the project with an invalid build setting
# fails, and the message names the setting, its value and what is wrong.
# Each case configures a scratch build directory of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
long_name=$(printf 'a%.0s' {1..64})
cases=(
    "TUZ_PORT=65536|Build setting TUZ_PORT=\"65536\" is invalid: must be at most 65535"
    "TUZ_SERVER_IP=192.168.192.256|Build setting TUZ_SERVER_IP=\"192.168.192.256\" is invalid: octet 256 is not a number from 0 to 255"
    "TUZ_NETMASK=255.255.255|Build setting TUZ_NETMASK=\"255.255.255\" is invalid: expected a dotted-quad IPv4 address such as 192.168.192.7"
    "TUZ_RESERVED_MAC=02:00:00:00:09|Build setting TUZ_RESERVED_MAC=\"02:00:00:00:09\" is invalid: expected six hex octets such as 02:00:00:00:00:09"
    "TUZ_DOMAIN_NAME=$long_name|Build setting TUZ_DOMAIN_NAME=\"$long_name\" is invalid: it has 64 characters, at most 63 fit"
    "TUZ_LEASE_TIME=0|Build setting TUZ_LEASE_TIME=\"0\" is invalid: a lease of 0 seconds expires as it is granted"
    "TUZ_CONNECTIONS=2|Build setting TUZ_CONNECTIONS=\"2\" is invalid: must be at most 1"
)
failed=0
i=0
for c in "${cases[@]}"; do
    setting=${c%%|*}
    want=${c#*|}
    i=$((i + 1))
    rc=0
    cmake -S "$root" -B "$tmp/$i" -G Ninja "-D$setting" >"$tmp/$i.out" 2>&1 || rc=$?
    # CMake wraps long messages; join its lines before looking for the text.
    got=$(sed 's/^ *//' "$tmp/$i.out" | tr '\n' ' ')
    if [ "$rc" = 0 ]; then
        echo "FAIL: -D$setting: configure succeeded" >&2
        failed=1
    elif [[ "$got" != *"$want"* ]]; then
        echo "FAIL: -D$setting: no message '$want' in:" >&2
        cat "$tmp/$i.out" >&2
        failed=1
    fi
done
[ "$failed" = 0 ] || exit 1
echo "ok: ${#cases[@]} invalid settings refused at configure time"
