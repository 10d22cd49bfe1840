// What the service's units share, and no other code includes: the record
// of a request's options as the walk read them, the answer decided, the
// build's constants, and the small helpers that they all use.  The units
// are tuz_dhcp_server.cpp (the stages of a message), tuz_dhcp_pool.cpp (the
// address pool) and tuz_dhcp_reply.cpp (the option writers, with
// tuz_dhcp_reply.h).
#ifndef TUZ_DHCP_TUZ_DHCP_SERVICE_H_
#define TUZ_DHCP_TUZ_DHCP_SERVICE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dhcp/tuz_dhcp_packet.h"
#include "dhcp/tuz_reservations.h"
#include "tuz_config.h"

// The fixed part and option 53: the least a message can be.
const long min_message = sizeof(dhcp_packet);

const int64_t permanent = INT64_MAX;

// What the options walk notes of a client that may ask to boot.
struct boot_request {
    bool asks;  // option 60 "PXEClient...", option 93 or user class iPXE
    bool ipxe;  // user class iPXE
    int arch;   // option 93's first type: 0 when absent, -1 when it has none
};

// Where each option given on request starts in tuz_asked_options, plus one;
// 0: the build does not give it.
struct asked_index {
    uint16_t at[256];
    int count;  // options in tuz_asked_options
};

constexpr asked_index make_asked_index() {
    asked_index index{};
    for (unsigned i = 0; tuz_asked_options[i] != DHCP_PAR_END; i += 2 + tuz_asked_options[i + 1]) {
        index.at[tuz_asked_options[i]] = i + 1;
        index.count++;
    }
    return index;
}

constexpr asked_index asked = make_asked_index();

constexpr bool any_host_name() {
    for (const tuz_reservation &r : tuz_reservations) {
        if (r.host_name_option[0] != 0) {
            return true;
        }
    }
    return false;
}

// Without an option to give on request, option 55 is not read and replies
// are as they were: the code for it is not compiled in.
constexpr bool asked_options = asked.count > 0 || any_host_name();

// The options that a client asks for and the build gives it, in the order
// of its option 55, each once.
struct asked_list {
    uint8_t codes[asked.count + 1];  // the host name too
    int count;
    uint32_t seen[8];  // one bit for each code
};

inline bool on(uint8_t flag) {
    return flag == 1;
}

inline uint8_t octet(uint32_t addr, int i) {
    return reinterpret_cast<const uint8_t *>(&addr)[i];
}

// Compares two 6-byte hardware addresses as one 4-byte and one 2-byte word.
inline bool same_chaddr(const uint8_t *a, const uint8_t *b) {
    uint32_t a4, b4;
    uint16_t a2, b2;
    memcpy(&a4, a, 4);
    memcpy(&b4, b, 4);
    memcpy(&a2, a + 4, 2);
    memcpy(&b2, b + 4, 2);
    return a4 == b4 && a2 == b2;
}

// What the walk of a request's options found: all that the decisions read
// of the request besides its fixed part.
struct dhcp_request {
    uint32_t requested;            // ciaddr, or option 50's value; 0: nothing asked
    const dhcp_par *host_name;     // option 12, or nullptr
    const uint8_t *stop;           // the option that stopped the walk, or nullptr
    const uint8_t *other;          // the first option 54 naming another server, or nullptr
    const uint8_t *client_option;  // the first option 61 (dhcp_is_client_id), or nullptr
    uint64_t client_id;            // its digest; 0: none
    bool requested_ip;             // an option 50 was read
    bool server_id;                // an option 54 naming this server was read
    boot_request boot;
    asked_list asked;
};

// The address and the type of a reply, and the host number leased.  Type
// DHCP_UNKNOWN: no reply.
struct dhcp_answer {
    uint32_t yiaddr;
    uint8_t host;
    DHCP_VALUE_MESSAGE_TYPE type;
};

#endif  // TUZ_DHCP_TUZ_DHCP_SERVICE_H_
