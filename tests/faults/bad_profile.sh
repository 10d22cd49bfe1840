#!/bin/bash
# bad_profile.sh: configuring the project with an invalid build setting
# fails, and the message names the setting, its value and what is wrong.
# Each case configures a scratch build directory of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
long_name=$(printf 'a%.0s' {1..64})
long_file=$(printf 'f%.0s' {1..128})
accented=$'ipxe-\xc3\xa9.efi'
tabbed=$'boot\t.ipxe'
# SETTING[;SETTING...]|the message expected.
cases=(
    "TUZ_PORT=65536|Build setting TUZ_PORT=\"65536\" is invalid: must be at most 65535"
    "TUZ_SERVER_IP=192.168.192.256|Build setting TUZ_SERVER_IP=\"192.168.192.256\" is invalid: octet 256 is not a number from 0 to 255"
    "TUZ_SERVER_IP=192.168.010.7|Build setting TUZ_SERVER_IP=\"192.168.010.7\" is invalid: octet 010 has a leading zero, which would be read as octal"
    "TUZ_SERVER_IP=10.20.30.150|Build setting TUZ_SERVER_IP=\"10.20.30.150\" is invalid: host number 150 lies in the pool (101 to 199) and would be leased to a client"
    "TUZ_SERVER_IP=10.20.30.9|Build setting TUZ_SERVER_IP=\"10.20.30.9\" is invalid: host number 9 is reserved for TUZ_RESERVED_MAC"
    "TUZ_SERVER_IP=10.20.30.0|Build setting TUZ_SERVER_IP=\"10.20.30.0\" is invalid: it is the network address of 10.20.30.0/24"
    "TUZ_SERVER_IP=10.20.30.255|Build setting TUZ_SERVER_IP=\"10.20.30.255\" is invalid: it is the broadcast address of 10.20.30.0/24"
    "TUZ_SERVER_IP=0.0.0.0|Build setting TUZ_SERVER_IP=\"0.0.0.0\" is invalid: it is not a unicast address that a network can serve"
    "TUZ_SERVER_IP=224.0.0.7|Build setting TUZ_SERVER_IP=\"224.0.0.7\" is invalid: it is not a unicast address that a network can serve"
    "TUZ_NETMASK=255.255.255|Build setting TUZ_NETMASK=\"255.255.255\" is invalid: expected a dotted-quad IPv4 address such as 192.168.192.7"
    "TUZ_NETMASK=255.255.255.128|Build setting TUZ_NETMASK=\"255.255.255.128\" is invalid: must be 255.255.255.0: the daemon serves host numbers 101 to 199 of one /24 network"
    "TUZ_NETMASK=255.0.255.0|Build setting TUZ_NETMASK=\"255.0.255.0\" is invalid: must be 255.255.255.0"
    "TUZ_NETMASK=255.255.0.0|Build setting TUZ_NETMASK=\"255.255.0.0\" is invalid: must be 255.255.255.0"
    "TUZ_ROUTER=10.0.0.1|Build setting TUZ_ROUTER=\"10.0.0.1\" is invalid: it is not on the server's network 192.168.192.0/24"
    "TUZ_SERVER_IP=10.20.30.7;TUZ_ROUTER=192.168.192.11|Build setting TUZ_ROUTER=\"192.168.192.11\" is invalid: it is not on the server's network 10.20.30.0/24"
    "TUZ_ROUTER=192.168.192.101|Build setting TUZ_ROUTER=\"192.168.192.101\" is invalid: host number 101 lies in the pool (101 to 199) and would be leased to a client"
    "TUZ_ROUTER=192.168.192.255|Build setting TUZ_ROUTER=\"192.168.192.255\" is invalid: it is the broadcast address of 192.168.192.0/24"
    "TUZ_NETBIOS=192.168.192.9|Build setting TUZ_NETBIOS=\"192.168.192.9\" is invalid: host number 9 is reserved for TUZ_RESERVED_MAC"
    "TUZ_DNS1=192.168.192.150|Build setting TUZ_DNS1=\"192.168.192.150\" is invalid: host number 150 lies in the pool (101 to 199) and would be leased to a client"
    "TUZ_DNS2=192.168.192.199|Build setting TUZ_DNS2=\"192.168.192.199\" is invalid: host number 199 lies in the pool (101 to 199) and would be leased to a client"
    "TUZ_DNS1=1.1.01.1|Build setting TUZ_DNS1=\"1.1.01.1\" is invalid: octet 01 has a leading zero, which would be read as octal"
    "TUZ_RESERVED_MAC=02:00:00:00:09|Build setting TUZ_RESERVED_MAC=\"02:00:00:00:09\" is invalid: expected six hex octets such as 02:00:00:00:00:09"
    "TUZ_DOMAIN_NAME=$long_name|Build setting TUZ_DOMAIN_NAME=\"$long_name\" is invalid: it has 64 characters, at most 63 fit"
    "TUZ_DOMAIN_NAME=-..-|Build setting TUZ_DOMAIN_NAME=\"-..-\" is invalid: label - starts or ends with '-'"
    "TUZ_DOMAIN_NAME=tuz..lan|Build setting TUZ_DOMAIN_NAME=\"tuz..lan\" is invalid: it has an empty label"
    "TUZ_DOMAIN_NAME=tuz.lan.|Build setting TUZ_DOMAIN_NAME=\"tuz.lan.\" is invalid: it has an empty label"
    "TUZ_DOMAIN_NAME=|Build setting TUZ_DOMAIN_NAME=\"\" is invalid: it has an empty label"
    "TUZ_DOMAIN_NAME=office.lan-|Build setting TUZ_DOMAIN_NAME=\"office.lan-\" is invalid: label lan- starts or ends with '-'"
    "TUZ_DOMAIN_NAME=tuz_lan|Build setting TUZ_DOMAIN_NAME=\"tuz_lan\" is invalid: only letters, digits, '.' and '-' are allowed"
    "TUZ_LEASE_TIME=0|Build setting TUZ_LEASE_TIME=\"0\" is invalid: a lease of 0 seconds expires as it is granted"
    "TUZ_CONNECTIONS=2|Build setting TUZ_CONNECTIONS=\"2\" is invalid: must be at most 1"
    "TUZ_CONNECTIONS=0|Build setting TUZ_CONNECTIONS=\"0\" is invalid: a daemon without a worker task never serves"
    "TUZ_INTERFACE=abcdefghijklmnop|Build setting TUZ_INTERFACE=\"abcdefghijklmnop\" is invalid: it has 16 characters, an interface name has at most 15"
    "TUZ_INTERFACE=eth0/1|Build setting TUZ_INTERFACE=\"eth0/1\" is invalid: an interface name has only letters, digits, '.', '-' and '_'"
    "TUZ_INTERFACE=eth 0|Build setting TUZ_INTERFACE=\"eth 0\" is invalid: an interface name has only letters, digits, '.', '-' and '_'"
    "TUZ_INTERFACE=..|Build setting TUZ_INTERFACE=\"..\" is invalid: it is no interface name"
    "TUZ_BOOT_FILE_BIOS=undi only.kpxe|Build setting TUZ_BOOT_FILE_BIOS=\"undi only.kpxe\" is invalid: a boot file name has only printable ASCII characters, and no space"
    "TUZ_BOOT_FILE_EFI64=$accented|Build setting TUZ_BOOT_FILE_EFI64=\"$accented\" is invalid: a boot file name has only printable ASCII characters, and no space"
    "TUZ_BOOT_FILE_ARM64=$long_file|Build setting TUZ_BOOT_FILE_ARM64=\"$long_file\" is invalid: it has 128 bytes, at most 127 fit in the file field"
    "TUZ_BOOT_FILE_IPXE=$tabbed|Build setting TUZ_BOOT_FILE_IPXE=\"$tabbed\" is invalid: a boot file name has only printable ASCII characters, and no space"
    "TUZ_BOOT_SERVER=192.168.192|Build setting TUZ_BOOT_SERVER=\"192.168.192\" is invalid: expected a dotted-quad IPv4 address such as 192.168.192.7"
    "TUZ_BOOT_SERVER=192.168.192.150|Build setting TUZ_BOOT_SERVER=\"192.168.192.150\" is invalid: host number 150 lies in the pool (101 to 199) and would be leased to a client"
    "TUZ_BOOT_SERVER=127.0.0.1|Build setting TUZ_BOOT_SERVER=\"127.0.0.1\" is invalid: it is not a unicast address that a network can serve"
)
# Configured eight at a time: each case is a configure step of its own.
i=0
for c in "${cases[@]}"; do
    i=$((i + 1))
    IFS=';' read -ra settings <<<"${c%%|*}"
    (
        rc=0
        cmake -S "$root" -B "$tmp/$i" -G Ninja "${settings[@]/#/-D}" >"$tmp/$i.out" 2>&1 || rc=$?
        echo "$rc" >"$tmp/$i.rc"
    ) &
    if ((i % 8 == 0)); then
        wait
    fi
done
wait
failed=0
i=0
for c in "${cases[@]}"; do
    i=$((i + 1))
    setting=${c%%|*}
    want=${c#*|}
    # CMake wraps long messages; join its lines before looking for the text.
    got=$(sed 's/^ *//' "$tmp/$i.out" | tr '\n' ' ')
    if [ "$(cat "$tmp/$i.rc")" = 0 ]; then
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
