#!/usr/bin/python3
# arp_send.py INTERFACE SENDER [SENDER...] [--vlan ID]: sends, from the
# interface's own hardware address, one broadcast ARP request for
# 192.168.192.7 from each SENDER address, as a host using it would, and
# sends nothing more: a lab test's host that claims addresses and then
# falls silent (it holds none of them, so the kernel answers no probe).
# With --vlan, each frame carries an 802.1Q tag of that VLAN.  For a lab
# client namespace only.
import socket
import struct
import sys


def main():
    args = sys.argv[1:]
    vlan = None
    if "--vlan" in args:
        at = args.index("--vlan")
        vlan = int(args[at + 1])
        del args[at:at + 2]
    if len(args) < 2:
        sys.exit("usage: arp_send.py INTERFACE SENDER [SENDER...] [--vlan ID]")
    interface, senders = args[0], args[1:]
    with open(f"/sys/class/net/{interface}/address") as f:
        mac = bytes.fromhex(f.read().strip().replace(":", ""))
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((interface, 0))
    for sender in senders:
        arp = struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, 1, mac, socket.inet_aton(sender),
                          bytes(6), socket.inet_aton("192.168.192.7"))
        head = b"\xff" * 6 + mac
        if vlan is not None:
            head += struct.pack("!HH", 0x8100, vlan)
        s.send(head + struct.pack("!H", 0x0806) + arp + bytes(18))


main()
