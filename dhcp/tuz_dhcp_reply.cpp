#include "dhcp/tuz_dhcp_reply.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstring>

#include "dhcp/tuz_dhcp_packet.h"
#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_dhcp_service.h"
#include "dhcp/tuz_reservations.h"

namespace {

// The most bytes the standard options take: three of 4 bytes, three lists
// of 8 addresses, and the domain name with its terminator.
const long standard_most = 3 * 6 + 3 * (2 + 8 * 4) + 2 + 64;

// Writes option code with the 4 bytes of value; returns the end.
uint8_t *put_address(uint8_t *p, DHCP_PAR code, uint32_t value) {
    p[0] = code;
    p[1] = 4;
    memcpy(p + 2, &value, 4);
    return p + 6;
}

// Writes option code with the addresses of list, up to its first zero slot
// or all 8; returns the end.
uint8_t *put_list(uint8_t *p, DHCP_PAR code, const uint32_t *list) {
    int n = 0;
    while (n < 8 && list[n] != 0) {
        n++;
    }
    p[0] = code;
    p[1] = static_cast<uint8_t>(4 * n);
    memcpy(p + 2, list, 4 * n);
    return p + 2 + 4 * n;
}

// The option at cursor, its code written, with room bytes for its length
// and value: 4 bytes of value.  0, or -1 when they do not fit.
int append_address(dhcp_par *&cursor, long room, uint32_t value) {
    uint8_t *p = reinterpret_cast<uint8_t *>(cursor);
    p[1] = 4;
    if (room < 4) {
        return -1;
    }
    memcpy(p + 2, &value, 4);
    cursor = reinterpret_cast<dhcp_par *>(p + 6);
    return 0;
}

// The same with an address list, written whole or not at all.
int append_list(dhcp_par *&cursor, long room, const uint32_t *list) {
    uint8_t *p = reinterpret_cast<uint8_t *>(cursor);
    p[1] = 0;
    for (int i = 0; i < 8 && list[i] != 0; i++) {
        p[1] += 4;
        if (room < p[1]) {
            return -1;
        }
        memcpy(p + 2 + 4 * i, &list[i], 4);
    }
    cursor = reinterpret_cast<dhcp_par *>(p + 2 + p[1]);
    return 0;
}

// Writes the domain name's length and text with its terminator after the
// code at p; returns the end.  Bounded, so that a name filling all 64 bytes
// is still sent with a terminator instead of reading past the field.
uint8_t *put_domain(uint8_t *p, const char (&name)[64]) {
    const size_t n = strnlen(name, sizeof name - 1);
    p[1] = static_cast<uint8_t>(n + 1);
    memcpy(p + 2, name, n);
    p[2 + n] = 0;
    return p + 3 + n;
}

// The same as append_address with the domain name.
int append_domain(dhcp_par *&cursor, long room, const char (&name)[64]) {
    uint8_t *p = reinterpret_cast<uint8_t *>(cursor);
    const long length = static_cast<long>(strnlen(name, sizeof name - 1)) + 1;
    p[1] = static_cast<uint8_t>(length);
    if (room < length) {
        return -1;
    }
    cursor = reinterpret_cast<dhcp_par *>(put_domain(p, name));
    return 0;
}

}  // namespace

size_t write_nak(tuz_dhcp_server &s, dhcp_packet *m, char *buffer_end, const dhcp_request &r) {
    dhcp_echo echo;
    keep_echo(r, echo);
    dhcp_par *cursor = write_head(s, m, DHCP_NAK, 0);
    m->ciaddr = 0;
    m->siaddr = 0;
    s.append_par(cursor, buffer_end, DHCP_PAR_SERVER_ID);
    return write_end(s, m, cursor, buffer_end, echo);
}

size_t write_informed(tuz_dhcp_server &s, dhcp_packet *m, char *buffer_end, const dhcp_request &r,
                      const tuz_reservation *reserved) {
    dhcp_echo echo;
    keep_echo(r, echo);
    dhcp_par *cursor = write_head(s, m, DHCP_ACK, 0);
    s.append_informed(cursor, buffer_end);
    if constexpr (asked_options) {
        append_asked(cursor, buffer_end, r.asked, reserved);
    }
    return write_end(s, m, cursor, buffer_end, echo);
}

void tuz_dhcp_server::append_standard(dhcp_par *&cursor, char *end) {
    // With room for the longest they can be, every one fits as append_par
    // would write it: written in one go, which takes a third of the
    // instructions that the room checks of each would.
    if (end - reinterpret_cast<char *>(cursor) >= standard_most) {
        uint8_t *p = reinterpret_cast<uint8_t *>(cursor);
        p = put_address(p, DHCP_PAR_SUBNET_MASK, netmask);
        p = put_address(p, DHCP_PAR_SERVER_ID, server_ip);
        p = put_address(p, DHCP_PAR_LEASE_TIME, htonl(lease_time));
        p = put_list(p, DHCP_PAR_ROUTERS, routers);
        p = put_list(p, DHCP_PAR_DNS_SERVERS, dns_servers);
        p = put_list(p, DHCP_PAR_NETBIOS_NAME_SERVERS, netbios_name_servers);
        p[0] = DHCP_PAR_DOMAIN_NAME;
        cursor = reinterpret_cast<dhcp_par *>(put_domain(p, domain_name));
        return;
    }
    static const DHCP_PAR reply_options[] = {
        DHCP_PAR_SUBNET_MASK, DHCP_PAR_SERVER_ID,   DHCP_PAR_LEASE_TIME,
        DHCP_PAR_ROUTERS,     DHCP_PAR_DNS_SERVERS, DHCP_PAR_NETBIOS_NAME_SERVERS,
        DHCP_PAR_DOMAIN_NAME,
    };
    for (DHCP_PAR code : reply_options) {
        append_par(cursor, end, code);
    }
}

void tuz_dhcp_server::append_informed(dhcp_par *&cursor, char *end) {
    static const DHCP_PAR informed_options[] = {
        DHCP_PAR_SUBNET_MASK,          DHCP_PAR_SERVER_ID,   DHCP_PAR_ROUTERS, DHCP_PAR_DNS_SERVERS,
        DHCP_PAR_NETBIOS_NAME_SERVERS, DHCP_PAR_DOMAIN_NAME,
    };
    for (DHCP_PAR code : informed_options) {
        append_par(cursor, end, code);
    }
}

int tuz_dhcp_server::append_par(dhcp_par *&cursor, char *end, DHCP_PAR code) {
    uint8_t *p = reinterpret_cast<uint8_t *>(cursor);
    if (end - reinterpret_cast<char *>(p) < 2) {
        return -1;
    }
    const long room = end - reinterpret_cast<char *>(p) - 2;
    p[0] = code;
    switch (code) {
        case DHCP_PAR_PAD:
        case DHCP_PAR_END:
            cursor = reinterpret_cast<dhcp_par *>(p + 1);
            return 0;
        case DHCP_PAR_SUBNET_MASK:
            return append_address(cursor, room, netmask);
        case DHCP_PAR_SERVER_ID:
            return append_address(cursor, room, server_ip);
        case DHCP_PAR_LEASE_TIME:
            return append_address(cursor, room, htonl(lease_time));
        case DHCP_PAR_ROUTERS:
            return append_list(cursor, room, routers);
        case DHCP_PAR_DNS_SERVERS:
            return append_list(cursor, room, dns_servers);
        case DHCP_PAR_NETBIOS_NAME_SERVERS:
            return append_list(cursor, room, netbios_name_servers);
        case DHCP_PAR_DOMAIN_NAME:
            return append_domain(cursor, room, domain_name);
        default:
            return 0;
    }
}
