// The walk over a received message's options: the one place that says where
// an option lies and where a walk stops, for the service that reads the
// options and for the trace that shows them.
//
// A walk visits positions, each a code byte with its length byte after it,
// from the first option on.  It is over at the end option (255), or where
// fewer than 2 bytes of data are left.  A pad (0) is one byte; any other
// option is its code, its length and that many value bytes, and is whole
// when it ends at or before the walk's bound; the first option that is not
// whole ends the walk too.  Every byte the walk reads lies before the data's
// end.
#ifndef TUZ_DHCP_TUZ_DHCP_OPTIONS_H_
#define TUZ_DHCP_TUZ_DHCP_OPTIONS_H_

#include <cstddef>
#include <cstdint>

#include "dhcp/tuz_dhcp_packet.h"

// What lies at a walk's position.
enum dhcp_position : uint8_t {
    DHCP_AT_OPTION,  // a whole option
    DHCP_AT_PAD,
    DHCP_AT_CUT,   // an option that is not whole: the walk is over after it
    DHCP_AT_DONE,  // the end option, or the data's end: no position
};

struct dhcp_option_walk {
    const uint8_t *at;     // the position
    const uint8_t *end;    // the data's end
    const uint8_t *bound;  // a whole option ends at or before this; at most end

    dhcp_position position() const {
        if (end - at < 2 || *at == DHCP_PAR_END) {
            return DHCP_AT_DONE;
        }
        if (*at == DHCP_PAR_PAD) {
            return DHCP_AT_PAD;
        }
        return bound - at < 2 + at[1] ? DHCP_AT_CUT : DHCP_AT_OPTION;
    }
    // Moves past the pad or whole option at the position.
    void next() { at += *at == DHCP_PAR_PAD ? 1 : 2 + at[1]; }
};

// The walk of a request's options as the reply is decided: from the first
// option on, past option 53 when it stands there, and with a bound one byte
// short of the data's end, so that an option counts only when a byte of
// data follows it (a client's end option, at the least).
inline dhcp_option_walk dhcp_walk_request(const dhcp_packet *m, const char *data_end) {
    const uint8_t *p = m->options;
    if (p[0] == DHCP_PAR_MESSAGE_TYPE && p[1] == 1) {
        p += 3;
    }
    const uint8_t *end = reinterpret_cast<const uint8_t *>(data_end);
    return dhcp_option_walk{p, end, end - 1};
}

// Returns the first whole option from the first option on, up to data_end,
// for which match(option) holds, or nullptr.
template <typename Match>
const uint8_t *dhcp_find_option(const dhcp_packet *m, const char *data_end, Match match) {
    const uint8_t *end = reinterpret_cast<const uint8_t *>(data_end);
    dhcp_option_walk w{m->options, end, end};
    for (dhcp_position k; (k = w.position()) != DHCP_AT_DONE && k != DHCP_AT_CUT; w.next()) {
        if (k == DHCP_AT_OPTION && match(w.at)) {
            return w.at;
        }
    }
    return nullptr;
}

// Option 53 of length 1, or nullptr.  It is nearly always the first option,
// but clients need not put it there (some send option 50 first).  A message
// without it is no DHCP message.
inline const uint8_t *dhcp_find_message_type(const dhcp_packet *m, const char *data_end) {
    return dhcp_find_option(
        m, data_end, [](const uint8_t *o) { return o[0] == DHCP_PAR_MESSAGE_TYPE && o[1] == 1; });
}

// True when the whole option o is a client identifier (option 61) by which
// its sender is known: 2 bytes at least, a type and an identifier.
inline bool dhcp_is_client_id(const uint8_t *o) {
    return o[0] == DHCP_PAR_CLIENT_ID && o[1] >= 2;
}

// The digest by which the sender of the client identifier o
// (dhcp_is_client_id) is known: FNV-1a of its value, never 0, which stands
// for none.  Two identifiers share one only by chance, 1 in 2^64; one made
// to share another's gains its sender nothing that sending that very
// identifier, which every DISCOVER of its client broadcasts, would not.
inline uint64_t dhcp_client_digest(const uint8_t *o) {
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < o[1]; i++) {
        h = (h ^ o[2 + i]) * 1099511628211ull;
    }
    return h != 0 ? h : 1;
}

// The digest of the request's client identifier, the first that the walk
// of dhcp_walk_request finds, as the reply is decided; 0 without one.
inline uint64_t dhcp_request_client_id(const dhcp_packet *m, const char *data_end) {
    dhcp_option_walk w = dhcp_walk_request(m, data_end);
    for (dhcp_position k; (k = w.position()) != DHCP_AT_DONE && k != DHCP_AT_CUT; w.next()) {
        if (k == DHCP_AT_OPTION && dhcp_is_client_id(w.at)) {
            return dhcp_client_digest(w.at);
        }
    }
    return 0;
}

// The first client type of an option 93, or -1 when it has none: its types
// are 2 bytes each.
inline int dhcp_client_arch(const uint8_t *option) {
    const uint8_t len = option[1];
    if (len == 0 || len % 2 != 0) {
        return -1;
    }
    return option[2] << 8 | option[3];
}

#endif  // TUZ_DHCP_TUZ_DHCP_OPTIONS_H_
