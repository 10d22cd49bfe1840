// The DHCP message as it lies on the wire: its fixed part, its options, and
// the option codes and message types that the service reads or writes.
// The walk over the options (tuz_dhcp_options.h), the trace and the service
// all read a message through these.
#ifndef TUZ_DHCP_TUZ_DHCP_PACKET_H_
#define TUZ_DHCP_TUZ_DHCP_PACKET_H_

#include <cstdint>

// Option codes (RFC 2132) that the service reads or writes.
enum DHCP_PAR : uint8_t {
    DHCP_PAR_PAD = 0,
    DHCP_PAR_SUBNET_MASK = 1,
    DHCP_PAR_ROUTERS = 3,
    DHCP_PAR_DNS_SERVERS = 6,
    DHCP_PAR_HOST_NAME = 12,
    DHCP_PAR_DOMAIN_NAME = 15,
    DHCP_PAR_NETBIOS_NAME_SERVERS = 44,
    DHCP_PAR_REQUESTED_IP = 50,
    DHCP_PAR_LEASE_TIME = 51,
    DHCP_PAR_MESSAGE_TYPE = 53,
    DHCP_PAR_SERVER_ID = 54,
    DHCP_PAR_PARAMETER_LIST = 55,
    DHCP_PAR_VENDOR_CLASS = 60,
    DHCP_PAR_CLIENT_ID = 61,
    DHCP_PAR_USER_CLASS = 77,   // RFC 3004
    DHCP_PAR_CLIENT_ARCH = 93,  // RFC 4578
    DHCP_PAR_END = 255,
};

// Values of option 53.
enum DHCP_VALUE_MESSAGE_TYPE : uint8_t {
    DHCP_UNKNOWN = 0,
    DHCP_DISCOVER = 1,
    DHCP_OFFER = 2,
    DHCP_REQUEST = 3,
    DHCP_DECLINE = 4,
    DHCP_ACK = 5,
    DHCP_NAK = 6,
    DHCP_RELEASE = 7,
    DHCP_INFORM = 8,
};

// Returns value as a message type when it is one (below 9), else DHCP_UNKNOWN.
// Every received type goes through this before it names anything.
inline DHCP_VALUE_MESSAGE_TYPE dhcp_value_message_type(uint8_t value) {
    return value < 9 ? static_cast<DHCP_VALUE_MESSAGE_TYPE>(value) : DHCP_UNKNOWN;
}

// One option in the options area: code, length, then length value bytes.
// Pad and end are a lone code byte.
struct dhcp_par {
    DHCP_PAR code;
    uint8_t len;
    uint8_t value[1];
} __attribute__((packed));

// The fixed part of a DHCP message and its first option, as it lies at the
// start of a buffer.  Addresses are in network byte order.  The reply is
// built over the request: only op, flags, yiaddr, siaddr and the options
// change.
struct dhcp_packet {
    uint8_t op;
    uint8_t htype;
    uint8_t hlen;
    uint8_t hops;
    uint32_t xid;
    uint16_t secs;
    uint16_t flags;
    uint32_t ciaddr;
    uint32_t yiaddr;
    uint32_t siaddr;
    uint32_t giaddr;
    uint8_t chaddr[16];  // the first 6 bytes are the client's hardware address
    uint8_t sname[64];
    uint8_t file[128];
    uint8_t magic_cookie[4];  // 99, 130, 83, 99
    uint8_t options[3];       // option 53 in a reply; further options follow
} __attribute__((packed));

static_assert(sizeof(dhcp_packet) == 243);

#endif  // TUZ_DHCP_TUZ_DHCP_PACKET_H_
