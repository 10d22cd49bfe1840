#!/bin/bash
# network_boot.sh SOURCE_DIR BUILD_DIR [CMAKE ARGS...]: real machines boot
# from the network.  A side build in BUILD_DIR gives undionly.kpxe to a BIOS
# PXE client, ipxe.efi to an x86-64 UEFI one and an iPXE script to iPXE
# itself; tftpd-hpa in the lab's server namespace serves Debian's iPXE files
# and the script, which echoes a marker and reboots (QEMU's -no-reboot then
# ends the machine).  Three QEMU machines under emulation (TCG), each on a
# tap of the lab's bridge and nothing else, boot at once:
#   1. BIOS, as QEMU boots it: SeaBIOS and its iPXE ROM, which asks as iPXE
#      and gets the script at once;
#   2. BIOS asking as a plain PXE ROM: the same ROM, at its command line,
#      asks with user class "PXE" and chains the file it is given,
#      undionly.kpxe, which asks again as iPXE and gets the script;
#   3. UEFI: OVMF's own PXE (no option ROM on its virtio NIC) loads ipxe.efi
#      from siaddr, which asks again as iPXE and gets the script.
# Each console must show the marker with its platform and address, and the
# daemon's trace each machine's DORAs, with the files in that order.  Where
# QEMU or its firmware cannot be had, the test is skipped, except with
# CI=true, where that is a failure.
source "$(dirname "$0")/e2e.sh"
src=$1 dir=$2
shift 2

skip() {
    [ "${CI:-}" != true ] || fail "no machine can be booted here, and CI must run this test: $*"
    echo "SKIPPED: e2e_network_boot (QEMU machines booting from the network): $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root"
need_vm >"$TMP/need" 2>&1 || skip "QEMU, OVMF, iPXE or tftpd-hpa cannot be installed: $(tail -n 3 "$TMP/need")"
ovmf=/usr/share/ovmf/OVMF.fd
for f in /usr/bin/qemu-system-x86_64 /usr/sbin/in.tftpd "$ovmf" /usr/lib/ipxe/undionly.kpxe \
    /usr/lib/ipxe/ipxe.efi /usr/lib/ipxe/qemu/efi-e1000.rom; do
    [ -e "$f" ] || skip "$f is missing"
done
[ -c /dev/net/tun ] || skip "no /dev/net/tun for QEMU's taps"

script=tftp://192.168.192.7/boot.ipxe
e2e_side_build "$src" "$dir" -DTUZ_BOOT_FILE_BIOS=undionly.kpxe -DTUZ_BOOT_FILE_EFI64=ipxe.efi \
    -DTUZ_BOOT_FILE_IPXE=$script "$@"
DAEMON=$dir/net/tuz_dhcpd

# The TFTP root: tftpd-hpa confines itself to it (--secure) and reads it as
# nobody.
root=$TMP/tftp
mkdir -m 755 "$root"
cp /usr/lib/ipxe/undionly.kpxe /usr/lib/ipxe/ipxe.efi "$root/"
# The pause lets SeaBIOS write out the marker before the machine ends.
printf '#!ipxe\necho tuz-boot-marker ${platform} ${ip}\nsleep 1\nreboot\n' >"$root/boot.ipxe"
chmod 644 "$root"/*

e2e_up boot 0
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    lab_cleanup
    rm -rf "$TMP"
}
trap stop_all EXIT
for i in 1 2 3; do
    lab_server "$PREFIX" ip tuntap add dev "tzt$i" mode tap
    lab_server "$PREFIX" ip link set "tzt$i" master tzbr0
    lab_server "$PREFIX" ip link set "tzt$i" up
done
# ip netns exec execs its command: $! is the server, and below each QEMU.
ip netns exec "${PREFIX}s" in.tftpd --foreground --listen --address 192.168.192.7:69 --secure "$root" \
    >"$TMP/tftpd" 2>&1 &
pids+=($!)
e2e_start_daemon

# machine I NIC ARGS...: starts QEMU with the network card NIC (a -device)
# on tap tzt<I> of the lab and no other network, its console in $TMP/m<I> and its input from the FIFO
# $TMP/m<I>.in, held open on fd 2<I> of this shell.  -nographic tells
# SeaBIOS to use the serial port as its console, iPXE's included.
machine() {
    local i=$1 nic=$2
    shift 2
    mkfifo "$TMP/m$i.in"
    eval "exec 2$i<>\"\$TMP/m$i.in\""
    ip netns exec "${PREFIX}s" qemu-system-x86_64 -accel tcg -m 256 -nographic -no-reboot -boot n \
        -nodefaults -monitor none -chardev stdio,id=con,signal=off -serial chardev:con \
        -netdev tap,id=net,ifname="tzt$i",script=no,downscript=no "$@" \
        -device "$nic,netdev=net" <"$TMP/m$i.in" >"$TMP/m$i" 2>"$TMP/m$i.err" &
    pids+=($!)
}
machine 1 e1000,mac=52:54:00:b0:07:01 -machine pc
machine 2 e1000,mac=52:54:00:b0:07:02 -machine pc
machine 3 virtio-net-pci,mac=52:54:00:b0:07:03,romfile= -machine q35 -bios "$ovmf"
start=$SECONDS
deadline=$((start + 240))

# console_check I WHAT: fails at the deadline, or at once when machine I's
# firmware has given up booting from the network.
console_check() {
    local i=$1 what=$2 failed
    failed=$(grep -oaE 'PXE-E[0-9]+[^\r]*|Nothing to boot|Could not [^\r]*|No bootable device' "$TMP/m$i" |
        head -n 1 || true)
    [ -z "$failed" ] || fail "machine $i: $failed; its console: $(tail -c 2000 "$TMP/m$i")"
    [ $SECONDS -lt $deadline ] || fail "machine $i: $what after 240 s; its console: $(tail -c 2000 "$TMP/m$i")"
}

# console_wait I PATTERN [COUNT]: waits until machine I's console holds
# COUNT (default 1) matches of PATTERN (grep -oE).
console_wait() {
    local i=$1 pattern=$2 count=${3:-1}
    until [ "$(grep -oaE -- "$pattern" "$TMP/m$i" | wc -l)" -ge "$count" ]; do
        console_check "$i" "no '$pattern' on its console"
        sleep 0.1
    done
}

# console_type I TEXT: types TEXT at iPXE's prompt on machine I's console,
# and Enter once iPXE has echoed it whole.  SeaBIOS turns serial input into
# key strokes, and its keyboard buffer is short.
console_type() {
    local i=$1 text=$2 k
    for ((k = 0; k < ${#text}; k++)); do
        printf '%s' "${text:k:1}" >&"2$i"
        sleep 0.05
    done
    until grep -qaF -- "iPXE> $text" "$TMP/m$i"; do
        console_check "$i" "'$text' not echoed whole"
        sleep 0.1
    done
    printf '\r' >&"2$i"
}

# Machine 2 is stopped at the ROM's prompt before it asks for anything.  The
# user class is cleared before the chain: the ROM would otherwise hand it on
# in the lease that undionly.kpxe starts from, and that would ask with it.
console_wait 2 'Ctrl-B for the iPXE command line'
printf '\002' >&22
n=0
for line in 'set user-class PXE' 'dhcp' 'clear user-class' 'chain tftp://${next-server}/${filename}'; do
    console_wait 2 'iPXE> ' $((++n))
    console_type 2 "$line"
done

for i in 1 2 3; do
    while kill -0 "${pids[i]}" 2>/dev/null; do
        console_check "$i" "still running"
        sleep 0.2
    done
done
elapsed=$((SECONDS - start))
e2e_finish

# The consoles, with the escape sequences and backspaces of the firmware
# left out.
for i in 1 2 3; do
    sed -e 's/\x1b\[[0-9;=]*[a-zA-Z]//g' -e 's/.\x08//g' -e 's/\r$//' "$TMP/m$i" | tr -d '\r' >"$TMP/c$i"
done
grep -qE 'tuz-boot-marker pcbios 192\.168\.192\.1[0-9][0-9]$' "$TMP/c1" ||
    fail "machine 1 printed no marker: $(tail -n 20 "$TMP/c1")"
grep -qE 'tuz-boot-marker pcbios 192\.168\.192\.1[0-9][0-9]$' "$TMP/c2" ||
    fail "machine 2 printed no marker: $(tail -n 20 "$TMP/c2")"
grep -qE 'tuz-boot-marker efi 192\.168\.192\.1[0-9][0-9]$' "$TMP/c3" ||
    fail "machine 3 printed no marker: $(tail -n 20 "$TMP/c3")"
grep -q 'Station IP address is 192\.168\.192\.' "$TMP/c3" ||
    fail "machine 3's own PXE took no offer: $(tail -n 20 "$TMP/c3")"

# files MAC REQUEST REPLY: the files in the trace's replies REPLY to MAC's
# messages REQUEST, in order, each run of the same file once ("none" for a
# reply without one).
files() {
    awk -v RS= -v asked="$1  DHCP $2" -v reply=" DHCP $3 " 'index($0, asked) && index($0, reply) {
        print (match($0, / file [^ \n]+/) ? substr($0, RSTART + 6, RLENGTH - 6) : "none") }' "$TMP/daemon" |
        uniq | paste -sd ' '
}
want=("" "$script" "undionly.kpxe $script" "ipxe.efi $script")
for i in 1 2 3; do
    expect_eq "machine $i's offers" "$(files 52:54:00:b0:07:0$i discover offer)" "${want[i]}"
    expect_eq "machine $i's ACKs" "$(files 52:54:00:b0:07:0$i request ACK)" "${want[i]}"
done
echo "ok: three machines booted from the network in $elapsed s:"
grep -h 'tuz-boot-marker' "$TMP/c1" "$TMP/c2" "$TMP/c3" | sed 's/^/  /'
