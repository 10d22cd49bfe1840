#include "net/tuz_arp_packet.h"

#include <string.h>

namespace {

// The fixed head of every Ethernet/IPv4 ARP message: hardware type 1,
// protocol type 0x0800, lengths 6 and 4.
const uint8_t ethernet_ipv4[6] = {0, 1, 8, 0, 6, 4};

bool usable_mac(const uint8_t *mac) {
    static const uint8_t zero[6] = {};
    // The multicast bit also covers the broadcast address.
    return memcmp(mac, zero, 6) != 0 && (mac[0] & 1) == 0;
}

}  // namespace

bool arp_frame_wanted(unsigned type) {
    return type == ARP_FRAME_HOST || type == ARP_FRAME_BROADCAST || type == ARP_FRAME_MULTICAST;
}

int arp_packet_parse(const void *data, size_t len, arp_packet &p) {
    const uint8_t *b = static_cast<const uint8_t *>(data);
    if (len < arp_packet_size || memcmp(b, ethernet_ipv4, sizeof ethernet_ipv4) != 0) {
        return -1;
    }
    const uint16_t op = static_cast<uint16_t>(b[6] << 8 | b[7]);
    if ((op != ARP_REQUEST && op != ARP_REPLY) || !usable_mac(b + 8)) {
        return -1;
    }
    p.op = op;
    memcpy(p.sender_mac, b + 8, 6);
    memcpy(&p.sender_ip, b + 14, 4);
    memcpy(p.target_mac, b + 18, 6);
    memcpy(&p.target_ip, b + 24, 4);
    return 0;
}

size_t arp_probe_write(void *out, size_t room, const uint8_t *mac, uint32_t target) {
    if (room < arp_packet_size) {
        return 0;
    }
    uint8_t *b = static_cast<uint8_t *>(out);
    memcpy(b, ethernet_ipv4, sizeof ethernet_ipv4);
    b[6] = 0;
    b[7] = ARP_REQUEST;
    memcpy(b + 8, mac, 6);
    memset(b + 14, 0, 10);  // sender address 0.0.0.0, target hardware address unknown
    memcpy(b + 24, &target, 4);
    return arp_packet_size;
}
