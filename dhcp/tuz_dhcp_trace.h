// The trace of one received message: what the service decided, kept as a
// small record beside the datagram as it was received, and rendered into
// the trace's text later, by whichever thread writes the console.
//
// The service fills a tuz_dhcp_trace while it handles a message, and does
// nothing else for the trace: it never formats.  With the trace on, the
// message's record is the datagram's bytes (copied before the reply is built
// over them) with the decision record in front; with it off, a record is
// made only for a reply whose send failed, which is always reported.
// tuz_dhcp_trace_render turns a record into exactly the text the trace
// shows, walking the datagram's options with the service's own walk
// (tuz_dhcp_options.h), so the two never disagree on where a walk stops.
// A record keeps at most the first sink_record_most bytes of it, four times
// what the daemon receives (less, in a probing build, the room for its
// conflicts); a longer datagram, which only a caller with a larger buffer
// can hand over, is traced as far as it was kept.  A probing build's record
// ends with the addresses that the pool held back as in use while it
// handled the message (pool_conflict, tuz_probe_marks.h), after the
// datagram.
#ifndef TUZ_DHCP_TUZ_DHCP_TRACE_H_
#define TUZ_DHCP_TUZ_DHCP_TRACE_H_

#include <cstddef>
#include <cstdint>

#include "tuz_config.h"

// How the service left a message, in the order of its handling.
enum dhcp_trace_outcome : uint8_t {
    DHCP_TRACE_DROPPED,         // not a request: too short, bad cookie, a reply, no option 53
    DHCP_TRACE_NOBODY,          // a hardware address of zeros
    DHCP_TRACE_NOT_ANSWERED,    // a type other than DISCOVER, REQUEST and INFORM
    DHCP_TRACE_UNKNOWN_CLIENT,  // not reserved, where only reserved clients are answered
    DHCP_TRACE_STOPPED,         // the walk stopped at walk_stop: option 50 not 4 bytes, or
                                // option 54 naming another server
    DHCP_TRACE_OUTSIDE_RANGE,   // an INIT-REBOOT for another server's address
    DHCP_TRACE_EXHAUSTED,       // no address to give
    DHCP_TRACE_REPLIED,         // a reply was handed to sendto
};

// What the service decided about one message.  Plain data, copied whole
// into the console's ring: its pointers point at the build's constants.
struct tuz_dhcp_trace {
    int64_t lease_end;      // the Unix time the lease ends, INT64_MAX: permanent
    const char *boot_file;  // the reply's file field, or nullptr
    const char *host_name;  // the reserved client's name, or nullptr
    int64_t reply_size;     // bytes handed to sendto
    int64_t sent;           // what sendto returned
    uint32_t requested;     // the address asked for (ciaddr or option 50); 0: none
    uint32_t yiaddr;        // the reply's
    uint32_t released;      // the address freed for a client that chose another server or
                            // released it; 0: none
    int32_t send_errno;     // errno after a send that failed
    uint16_t walk_stop;     // DHCP_TRACE_STOPPED: offset of the option where the walk stopped
    uint8_t outcome;        // dhcp_trace_outcome
    uint8_t reply;          // DHCP_VALUE_MESSAGE_TYPE of the reply
    uint8_t leased;         // 1: a lease was given (lease_end is shown)
    uint8_t traced;         // 1: the whole message; 0: only a failed send
#if TUZ_PROBE
    uint32_t server_ip;      // whose network each conflict's host number is of
    uint16_t conflicts;      // pool_conflict records after the datagram
    uint8_t conflict_asked;  // 1: the last of them is the address asked for
#endif
};

// Renders the record of n bytes at record, a tuz_dhcp_trace followed by the
// datagram and a probing build's conflicts (none for a failed send alone),
// on standard output through the
// console sink of the calling thread.  It reads nothing past record + n.
void tuz_dhcp_trace_render(const void *record, size_t n);

#endif  // TUZ_DHCP_TUZ_DHCP_TRACE_H_
