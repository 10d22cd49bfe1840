#!/bin/bash
# version_network.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: --version of a
# daemon built for another network names that network, and every other
# setting of that build, as the daemon would serve them.  Builds only
# tuz_dhcpd, in BUILD_DIR, with every setting away from its default, and
# runs only --version, which opens no socket.
set -euo pipefail
source "$1/scripts/lib.sh"
src=$1 dir=$2
shift 2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cmake -S "$src" -B "$dir" -G Ninja -DBUILD_TESTING=OFF "$@" \
    -DTUZ_SERVER_IP=10.20.30.7 -DTUZ_ROUTER=10.20.30.1 -DTUZ_NETBIOS=10.20.30.2 \
    -DTUZ_DNS1=10.20.30.53 -DTUZ_DNS2=9.9.9.9 -DTUZ_LEASE_TIME=3600 \
    -DTUZ_DOMAIN_NAME=office.lan -DTUZ_RESERVED_MAC=02:AB:cd:00:10:0E \
    -DTUZ_PORT=6767 -DTUZ_INTERFACE=eth1 -DTUZ_PRINT=OFF -DTUZ_RCVBUF=65536 \
    -DTUZ_BOOT_FILE_BIOS=pxelinux.0 '-DTUZ_BOOT_FILE_EFI64=boot\x64\"grubx64".efi' \
    -DTUZ_BOOT_FILE_IPXE=tftp://10.20.30.8/boot.ipxe -DTUZ_BOOT_SERVER=10.20.30.8 \
    -DTUZ_POOL_FIRST=10.20.30.60 -DTUZ_POOL_LAST=10.20.30.250 \
    '-DTUZ_RESERVATIONS=B8:27:EB:12:34:56=10.20.30.20=nas;3c:22:fb:aa:bb:cc=10.20.30.150' \
    -DTUZ_KNOWN_ONLY=ON '-DTUZ_NTP_SERVERS=10.20.30.5;162.159.200.1' \
    '-DTUZ_DOMAIN_SEARCH=office.lan;example.com' '-DTUZ_ROUTES=10.8.0.0/24=10.20.30.2;0.0.0.0/0=10.20.30.1' \
    -DTUZ_MTU=1400 '-DTUZ_OPTIONS=252=0a0b;224=' '-DTUZ_LEASE_FILE=/srv/dhcp state/leases' >/dev/null
cmake --build "$dir" --target tuz_dhcpd >/dev/null
version=$(sed -n '1s/^tuz-dhcpd (\([^)]*\)) .*/\1/p' "$src/debian/changelog")
# The hardware address as the daemon holds it, whatever its case was.
cat >"$dir/expected" <<EOF
tuz_dhcpd $version
network:        10.20.30.0 mask 255.255.255.0
server:         10.20.30.7
pool:           10.20.30.60 to 10.20.30.250
reserved:       10.20.30.20 for b8:27:eb:12:34:56 (nas)
reserved:       10.20.30.150 for 3c:22:fb:aa:bb:cc
reserved:       10.20.30.9 for 02:ab:cd:00:10:0e
answers:        reserved clients only
router:         10.20.30.1
dns servers:    10.20.30.53, 9.9.9.9
netbios server: 10.20.30.2
lease time:     3600 s
domain name:    office.lan
on request:
  ntp servers:  10.20.30.5, 162.159.200.1
  search:       office.lan, example.com
  routes:       10.8.0.0/24 via 10.20.30.2, 0.0.0.0/0 via 10.20.30.1
  mtu:          1400
  options:      252=0a0b, 224=
boot bios:      pxelinux.0
boot efi64:     boot\x64\"grubx64".efi
boot arm64:     none
boot ipxe:      tftp://10.20.30.8/boot.ipxe
boot server:    10.20.30.8
port:           6767
interface:      eth1
trace:          off
receive queue:  65536 bytes
lease file:     /srv/dhcp state/leases
EOF
rc=0
unshare --net -- "$dir/net/tuz_dhcpd" --version >"$dir/out" 2>"$dir/err" || rc=$?
[ "$rc" = 0 ] || fail "exit status $rc"
diff -u "$dir/expected" "$dir/out" >&2 || fail "standard output"
[ ! -s "$dir/err" ] || fail "standard error: '$(cat "$dir/err")'"
echo "ok: --version of the 10.20.30.7 build names its network and settings"
