// The writers of a reply, for the service's units only (tuz_dhcp_service.h).
// Those on the path of every OFFER and ACK are inline, so that the path
// compiles as one with the stage that sends the reply: called across units,
// each reply would take some 20 instructions more, for arguments passed and
// registers saved.  The option writers that they call, and the writers of a
// NAK and of an INFORM's ACK, are tuz_dhcp_reply.cpp's.
#ifndef TUZ_DHCP_TUZ_DHCP_REPLY_H_
#define TUZ_DHCP_TUZ_DHCP_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dhcp/tuz_dhcp_packet.h"
#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_dhcp_service.h"
#include "dhcp/tuz_reservations.h"

// Builds a NAK over the request m, read into r: it configures nothing, so
// it names no address and carries the server identifier alone, and the
// client's identifier when it sent one.
size_t write_nak(tuz_dhcp_server &s, dhcp_packet *m, char *buffer_end, const dhcp_request &r);
// Builds the ACK of the INFORM m: no address, no lease time, no boot file,
// the other options of an ACK and those asked for.
size_t write_informed(tuz_dhcp_server &s, dhcp_packet *m, char *buffer_end, const dhcp_request &r,
                      const tuz_reservation *reserved);

// Appends the options of list at cursor, each whole or not at all, writing
// nothing at or past end.
inline void append_asked(dhcp_par *&cursor, const char *end, const asked_list &list,
                         const tuz_reservation *reserved) {
    for (int i = 0; i < list.count; i++) {
        uint8_t code = list.codes[i];
        const uint8_t *option = code == DHCP_PAR_HOST_NAME
                                    ? reinterpret_cast<const uint8_t *>(reserved->host_name_option)
                                    : tuz_asked_options + asked.at[code] - 1;
        uint8_t *p = reinterpret_cast<uint8_t *>(cursor);
        long size = 2 + option[1];
        if (end - reinterpret_cast<const char *>(p) < size) {
            continue;
        }
        memcpy(p, option, size);
        cursor = reinterpret_cast<dhcp_par *>(p + size);
    }
}

// The most bytes of a reply that carries the client identifier back: a
// DHCP message in the 576-byte datagram that every client takes.  Only an
// identifier of some 200 bytes, which no client sends, can go without.
const long echo_most = 548;

// The request's option 61, kept before the reply is written over it.
struct dhcp_echo {
    uint8_t bytes[2 + 255];
    size_t size;  // 0: the request had none
};

inline void keep_echo(const dhcp_request &r, dhcp_echo &e) {
    e.size = 0;
    if (r.client_option != nullptr) {
        e.size = 2 + r.client_option[1];
        memcpy(e.bytes, r.client_option, e.size);
    }
}

// Appends the echo e at cursor while the reply that began at m then leaves
// room for the end option within echo_most and buffer_end.  The client
// checks by it, as by xid, that the reply is for it.
inline void append_echo(dhcp_par *&cursor, const dhcp_packet *m, const char *buffer_end,
                        const dhcp_echo &e) {
    uint8_t *p = reinterpret_cast<uint8_t *>(cursor);
    const long n = static_cast<long>(e.size);
    const long room = reinterpret_cast<const uint8_t *>(m) + echo_most - p;
    if (n == 0 || room < n + 1 || buffer_end - reinterpret_cast<char *>(p) < n + 1) {
        return;
    }
    memcpy(p, e.bytes, e.size);
    cursor = reinterpret_cast<dhcp_par *>(p + n);
}

// The header of every reply to m, of type type giving yiaddr, and where its
// options start.
inline dhcp_par *write_head(const tuz_dhcp_server &s, dhcp_packet *m, DHCP_VALUE_MESSAGE_TYPE type,
                            uint32_t yiaddr) {
    m->op = 2;
    m->flags = 0;
    m->yiaddr = yiaddr;
    m->siaddr = s.server_ip;
    m->options[0] = DHCP_PAR_MESSAGE_TYPE;
    m->options[1] = 1;
    m->options[2] = type;
    return reinterpret_cast<dhcp_par *>(reinterpret_cast<uint8_t *>(m) + min_message);
}

// Ends the reply m at cursor with the client's identifier echo and the end
// option, writing nothing at or past buffer_end.  Returns the reply's
// length.
inline size_t write_end(tuz_dhcp_server &s, dhcp_packet *m, dhcp_par *cursor, char *buffer_end,
                        const dhcp_echo &echo) {
    append_echo(cursor, m, buffer_end, echo);
    s.append_par(cursor, buffer_end, DHCP_PAR_END);
    return reinterpret_cast<uint8_t *>(cursor) - reinterpret_cast<uint8_t *>(m);
}

// Builds the OFFER or ACK of a over the request m, writing nothing at or
// past buffer_end: its header, option 53, the standard options, the options
// the client asked for, its option 61 when it sent one, the end option, and
// the boot file.  An OFFER's ciaddr is 0: it gives the address in yiaddr.
// Returns the reply's length.
inline size_t write_reply(tuz_dhcp_server &s, dhcp_packet *m, char *buffer_end,
                          const dhcp_answer &a, const dhcp_request &r,
                          const tuz_reservation *reserved, const char *file) {
    dhcp_echo echo;
    keep_echo(r, echo);
    dhcp_par *cursor = write_head(s, m, a.type, a.yiaddr);
    if (a.type == DHCP_OFFER) {
        m->ciaddr = 0;
    }
    if (file != nullptr) {
        memcpy(m->file, file, sizeof m->file);
        m->siaddr = s.boot_server != 0 ? s.boot_server : s.server_ip;
    }
    s.append_standard(cursor, buffer_end);
    if constexpr (asked_options) {
        append_asked(cursor, buffer_end, r.asked, reserved);
    }
    return write_end(s, m, cursor, buffer_end, echo);
}

#endif  // TUZ_DHCP_TUZ_DHCP_REPLY_H_
