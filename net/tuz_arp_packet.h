// tuz_arp_packet: ARP for IPv4 over Ethernet (RFC 826), as a packet socket
// of type SOCK_DGRAM receives and sends it: the ARP message alone, without
// the Ethernet header.
//
// Received packets are outside input: arp_packet_parse checks the length
// before it reads anything and takes only Ethernet/IPv4 requests and
// replies; everything else is refused whole.
#ifndef TUZ_NET_TUZ_ARP_PACKET_H_
#define TUZ_NET_TUZ_ARP_PACKET_H_

#include <stddef.h>
#include <stdint.h>

// An ARP request or reply.  Addresses are in network byte order.
struct arp_packet {
    uint16_t op;  // ARP_REQUEST or ARP_REPLY
    uint8_t sender_mac[6];
    uint32_t sender_ip;  // 0.0.0.0 in a probe (RFC 5227)
    uint8_t target_mac[6];
    uint32_t target_ip;
};

enum : uint16_t {
    ARP_REQUEST = 1,
    ARP_REPLY = 2,
};

// The bytes of an Ethernet/IPv4 ARP message.
const size_t arp_packet_size = 28;

// How a frame came to the interface, as a packet socket tells it (Linux's
// sll_pkttype, whose values these are).
enum arp_frame_type : uint8_t {
    ARP_FRAME_HOST = 0,       // addressed to this host
    ARP_FRAME_BROADCAST = 1,  // to every host
    ARP_FRAME_MULTICAST = 2,  // to a group
    ARP_FRAME_OTHERHOST = 3,  // to another host, seen by a bridge port or promiscuously
    ARP_FRAME_OUTGOING = 4,   // sent by this host
};

// True when a frame of type arrived for this host: addressed to it,
// broadcast or multicast.  A frame to another host (a bridge port's, one
// tagged for another VLAN) or one this host sent says nothing of who uses
// an address here; neither does any type that may yet come.
bool arp_frame_wanted(unsigned type);

// Reads the len bytes at data into p: 0, or -1 when they are no Ethernet
// IPv4 request or reply (shorter than 28 bytes, another hardware or
// protocol type or length, another operation) or the sender's hardware
// address is zero, broadcast or multicast, which no host has.  Bytes past
// the 28 (an Ethernet frame's padding) are ignored.
int arp_packet_parse(const void *data, size_t len, arp_packet &p);

// Writes into out (room bytes) the probe for target that a host with
// hardware address mac sends before it uses target (RFC 5227): a request
// from sender address 0.0.0.0, target hardware address zero.  Returns the
// bytes written, 28, or 0 when they do not fit.
size_t arp_probe_write(void *out, size_t room, const uint8_t *mac, uint32_t target);

#endif  // TUZ_NET_TUZ_ARP_PACKET_H_
