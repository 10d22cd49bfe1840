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
nas=b8:27:eb:12:34:56
many_reservations=$(for i in $(seq 10 74); do printf '02:00:00:00:01:%02x=192.168.192.%d;' "$i" "$i"; done)
many_reservations=${many_reservations%;}
long_host=$(printf 'h%.0s' {1..33})
many_routes=$(for i in $(seq 1 29); do printf '10.9.0.%d/32=192.168.192.2;' "$i"; done)
many_routes=${many_routes%;}
hex_256=$(printf '00%.0s' {1..256})
hex_253=$(printf '00%.0s' {1..253})
# SETTING[&SETTING...]|the message expected.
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
    "TUZ_NETMASK=255.255.255.128|Build setting TUZ_NETMASK=\"255.255.255.128\" is invalid: must be 255.255.255.0: the daemon serves host numbers of one /24 network"
    "TUZ_NETMASK=255.0.255.0|Build setting TUZ_NETMASK=\"255.0.255.0\" is invalid: must be 255.255.255.0"
    "TUZ_NETMASK=255.255.0.0|Build setting TUZ_NETMASK=\"255.255.0.0\" is invalid: must be 255.255.255.0"
    "TUZ_ROUTER=10.0.0.1|Build setting TUZ_ROUTER=\"10.0.0.1\" is invalid: it is not on the server's network 192.168.192.0/24"
    "TUZ_SERVER_IP=10.20.30.7&TUZ_ROUTER=192.168.192.11|Build setting TUZ_ROUTER=\"192.168.192.11\" is invalid: it is not on the server's network 10.20.30.0/24"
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
    "TUZ_RESERVATIONS=$many_reservations|is invalid: it has 65 entries, at most 64 fit"
    "TUZ_RESERVATIONS=$nas|Build setting TUZ_RESERVATIONS=\"$nas\" is invalid: entry '$nas': expected MAC=ADDRESS or MAC=ADDRESS=NAME"
    "TUZ_RESERVATIONS=b8:27:eb:12:34=192.168.192.20|Build setting TUZ_RESERVATIONS=\"b8:27:eb:12:34=192.168.192.20\" is invalid: entry 'b8:27:eb:12:34=192.168.192.20': expected six hex octets such as 02:00:00:00:00:09 before the first '='"
    "TUZ_RESERVATIONS=$nas=192.168.192|entry '$nas=192.168.192': expected a dotted-quad IPv4 address such as 192.168.192.20"
    "TUZ_RESERVATIONS=$nas=192.168.192.256|Build setting TUZ_RESERVATIONS=\"192.168.192.256\" is invalid: octet 256 is not a number from 0 to 255"
    "TUZ_RESERVATIONS=$nas=10.0.0.20|entry '$nas=10.0.0.20': 10.0.0.20 is not on the server's network 192.168.192.0/24"
    "TUZ_RESERVATIONS=$nas=192.168.192.0|entry '$nas=192.168.192.0': 192.168.192.0 is the network or broadcast address of 192.168.192.0/24"
    "TUZ_RESERVATIONS=$nas=192.168.192.255|entry '$nas=192.168.192.255': 192.168.192.255 is the network or broadcast address of 192.168.192.0/24"
    "TUZ_RESERVATIONS=$nas=192.168.192.7|entry '$nas=192.168.192.7': 192.168.192.7 is the server's own address"
    "TUZ_RESERVATIONS=$nas=192.168.192.11|entry '$nas=192.168.192.11': 192.168.192.11 is the router's address"
    "TUZ_RESERVATIONS=$nas=192.168.192.9|entry '$nas=192.168.192.9': host number 9 is reserved for TUZ_RESERVED_MAC"
    "TUZ_RESERVATIONS=B8:27:EB:12:34:56=192.168.192.20;$nas=192.168.192.21|entry '$nas=192.168.192.21': $nas is reserved twice"
    "TUZ_RESERVATIONS=02:00:00:00:00:09=192.168.192.20|entry '02:00:00:00:00:09=192.168.192.20': 02:00:00:00:00:09 is reserved twice"
    "TUZ_RESERVATIONS=$nas=192.168.192.20;02:00:00:00:00:01=192.168.192.20|entry '02:00:00:00:00:01=192.168.192.20': 192.168.192.20 is reserved twice"
    "TUZ_RESERVATIONS=$nas=192.168.192.20=nas_1|entry '$nas=192.168.192.20=nas_1': a host name has 1 to 32 letters, digits and hyphens, with no hyphen at either end"
    "TUZ_RESERVATIONS=$nas=192.168.192.20=$long_host|entry '$nas=192.168.192.20=$long_host': a host name has 1 to 32 letters"
    "TUZ_RESERVATIONS=$nas=192.168.192.20=|entry '$nas=192.168.192.20=': a host name has 1 to 32 letters"
    "TUZ_RESERVATIONS=$nas=192.168.192.20=-nas|entry '$nas=192.168.192.20=-nas': a host name has 1 to 32 letters"
    "TUZ_RESERVATIONS=$nas=192.168.192.20&TUZ_DNS1=192.168.192.20|Build setting TUZ_DNS1=\"192.168.192.20\" is invalid: host number 20 is reserved in TUZ_RESERVATIONS"
    "TUZ_POOL_FIRST=10.0.0.101|Build setting TUZ_POOL_FIRST=\"10.0.0.101\" is invalid: the range's first address: 10.0.0.101 is not on the server's network 192.168.192.0/24"
    "TUZ_POOL_FIRST=192.168.192.0|Build setting TUZ_POOL_FIRST=\"192.168.192.0\" is invalid: the range's first address: 192.168.192.0 is the network or broadcast address"
    "TUZ_POOL_LAST=192.168.192.255|Build setting TUZ_POOL_LAST=\"192.168.192.255\" is invalid: the range's last address: 192.168.192.255 is the network or broadcast address"
    "TUZ_POOL_LAST=192.168.192.1.5|Build setting TUZ_POOL_LAST=\"192.168.192.1.5\" is invalid: the range's last address: expected a dotted-quad IPv4 address"
    "TUZ_POOL_FIRST=192.168.192.150&TUZ_POOL_LAST=192.168.192.120|Build setting TUZ_POOL_FIRST=\"192.168.192.150\" is invalid: the range 192.168.192.150 to 192.168.192.120 ends before it begins"
    "TUZ_POOL_LAST=192.168.192.100|Build setting TUZ_POOL_LAST=\"192.168.192.100\" is invalid: the range 192.168.192.101 to 192.168.192.100 ends before it begins"
    "TUZ_POOL_FIRST=192.168.192.2|Build setting TUZ_POOL_FIRST=\"192.168.192.2\" is invalid: the range 192.168.192.2 to 192.168.192.199 holds the server's address 192.168.192.7"
    "TUZ_POOL_FIRST=192.168.192.10|Build setting TUZ_POOL_FIRST=\"192.168.192.10\" is invalid: the range 192.168.192.10 to 192.168.192.199 holds the router's address 192.168.192.11"
    "TUZ_POOL_FIRST=192.168.192.40&TUZ_DNS1=192.168.192.50|Build setting TUZ_DNS1=\"192.168.192.50\" is invalid: host number 50 lies in the pool (40 to 199) and would be leased to a client"
    "TUZ_NTP_SERVERS=1.1.1.1;1.1.1.2;1.1.1.3;1.1.1.4;1.1.1.5;1.1.1.6;1.1.1.7;1.1.1.8;1.1.1.9|is invalid: it has 9 addresses, at most 8 are sent"
    "TUZ_NTP_SERVERS=192.168.192.5;192.168.192|Build setting TUZ_NTP_SERVERS=\"192.168.192\" is invalid: expected a dotted-quad IPv4 address"
    "TUZ_NTP_SERVERS=224.0.1.1|Build setting TUZ_NTP_SERVERS=\"224.0.1.1\" is invalid: it is not a unicast address that a network can serve"
    "TUZ_DOMAIN_SEARCH=home.lan;home..lan|Build setting TUZ_DOMAIN_SEARCH=\"home.lan;home..lan\" is invalid: name 'home..lan': it has an empty label"
    "TUZ_DOMAIN_SEARCH=-home.lan|name '-home.lan': label -home starts or ends with '-'"
    "TUZ_DOMAIN_SEARCH=home_lan|name 'home_lan': only letters, digits, '.' and '-' are allowed"
    "TUZ_DOMAIN_SEARCH=$long_name.lan|name '$long_name.lan': label $long_name has 64 characters, at most 63 fit"
    "TUZ_ROUTES=10.8.0.0/24|Build setting TUZ_ROUTES=\"10.8.0.0/24\" is invalid: route '10.8.0.0/24': expected NETWORK/PREFIX=GATEWAY such as 10.8.0.0/24=192.168.192.11"
    "TUZ_ROUTES=10.8.0.0/33=192.168.192.2|route '10.8.0.0/33=192.168.192.2': the prefix is a number from 0 to 32"
    "TUZ_ROUTES=10.8.0.1/24=192.168.192.2|route '10.8.0.1/24=192.168.192.2': 10.8.0.1 has bits set past its prefix of 24"
    "TUZ_ROUTES=10.8.0.0/12=192.168.192.2|route '10.8.0.0/12=192.168.192.2': 10.8.0.0 has bits set past its prefix of 12"
    "TUZ_ROUTES=10.8.0.0/24=10.0.0.1|route '10.8.0.0/24=10.0.0.1': the gateway: 10.0.0.1 is not on the server's network 192.168.192.0/24"
    "TUZ_ROUTES=10.8.0.0/24=192.168.192.2;10.8.0.0/24=192.168.192.3|route '10.8.0.0/24=192.168.192.3': 10.8.0.0/24 is routed twice"
    "TUZ_ROUTES=$many_routes|is invalid: option 121 would have 266 bytes, at most 255 fit"
    "TUZ_MTU=67|Build setting TUZ_MTU=\"67\" is invalid: must be at least 68, the least that IPv4 allows"
    "TUZ_MTU=65536|Build setting TUZ_MTU=\"65536\" is invalid: must be at most 65535"
    "TUZ_OPTIONS=252|Build setting TUZ_OPTIONS=\"252\" is invalid: option '252': expected CODE=HEX such as 252=0a0b"
    "TUZ_OPTIONS=256=00|option '256=00': a code is a number from 1 to 254"
    "TUZ_OPTIONS=53=05|option '53=05': the daemon writes option 53 itself, or it frames the options"
    "TUZ_OPTIONS=0=|option '0=': the daemon writes option 0 itself, or it frames the options"
    "TUZ_OPTIONS=255=|option '255=': the daemon writes option 255 itself, or it frames the options"
    "TUZ_OPTIONS=042=c0a8c005|option '042=c0a8c005': the daemon writes option 42 itself, or it frames the options"
    "TUZ_OPTIONS=52=03|option '52=03': the daemon writes option 52 itself, or it frames the options"
    "TUZ_OPTIONS=252=00;252=01|option '252=01': option 252 is given twice"
    "TUZ_OPTIONS=252=0a0b0|option '252=0a0b0': the value has an odd number of hex digits"
    "TUZ_OPTIONS=252=zz|option '252=zz': the value has a character that is no hex digit"
    "TUZ_OPTIONS=252=$hex_256|is invalid: option 252 would have 256 bytes, at most 255 fit"
    "TUZ_OPTIONS=224=$hex_253|Build settings too large: a reply that gives every option a client may ask for has 549 bytes, 1 more than the 548 of a DHCP message in a 576-byte datagram"
)
# Configured eight at a time: each case is a configure step of its own.
i=0
for c in "${cases[@]}"; do
    i=$((i + 1))
    IFS='&' read -ra settings <<<"${c%%|*}"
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
