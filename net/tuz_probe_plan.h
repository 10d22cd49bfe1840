// tuz_probe_plan: the prober's decisions (net/tuz_prober.h), apart from its
// thread and its socket: which addresses to check, when to probe each, and
// what a received ARP packet marks.  Pure functions of what they are given.
#ifndef TUZ_NET_TUZ_PROBE_PLAN_H_
#define TUZ_NET_TUZ_PROBE_PLAN_H_

#include <stdint.h>

#include "dhcp/tuz_probe_marks.h"
#include "net/tuz_arp_packet.h"

const unsigned prober_ahead = 4;
const unsigned prober_probes = 3;
const int64_t prober_gap_ms = 1000;
const int64_t prober_recheck_ms = 25000;

// Where the check of one address stands.  Times are milliseconds of a
// clock that does not step.
struct probe_check {
    int64_t started_ms;  // the first probe of the check under way
    int64_t done_ms;     // the last result, free or in use; -1: none yet
    unsigned sent;       // probes of the check under way; 0: none under way
};

// What a check asks for now.
enum probe_step : uint8_t {
    PROBE_STEP_WAIT,  // nothing yet
    PROBE_STEP_SEND,  // send the next probe
    PROBE_STEP_FREE,  // no host answered: the address is free
};

// The host numbers of the next addresses, at most count (out holds count),
// that the pool would give new clients at now: of first..last, those whose
// lease_end (256, by host number) has passed and that marks does not hold
// in use for lease_time, earliest lease end first, then lowest host
// number.  Returns how many there are.
unsigned prober_choose(const int64_t *lease_end, const tuz_probe_marks &marks, uint8_t first,
                       uint8_t last, int64_t now, uint32_t lease_time, uint8_t *out,
                       unsigned count);

// What check c asks for at now_ms.
probe_step prober_step(const probe_check &c, int64_t now_ms);

// What the prober knows of its segment, and its checks.
struct prober_view {
    uint32_t network;  // server_ip & netmask
    uint32_t netmask;
    uint8_t first;  // the range
    uint8_t last;
    uint8_t mac[6];  // its own interface's
    probe_check checks[256];
};

// Marks, at now, the address of the range that ARP packet p claims for
// another host than v's: its sender's, or under check, the target of
// another host's probe.  Returns the host number marked, or -1.
int prober_see(const prober_view &v, const arp_packet &p, int64_t now, tuz_probe_marks &marks);

#endif  // TUZ_NET_TUZ_PROBE_PLAN_H_
