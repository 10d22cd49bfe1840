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
// Marked addresses checked again at one time, beside the ones ahead.
const unsigned prober_rechecks_most = 12;
// The most addresses of the range one host is believed to claim within a
// lease time.  A host that claims more is a router answering for the
// whole segment (proxy ARP) or a spoofer: a few static hosts each have
// their own hardware address.
const unsigned prober_claims_most = 4;
// Hosts not believed, remembered at one time.
const unsigned prober_doubted_room = 64;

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

// The host numbers, at most count and lowest first, of the addresses of
// first..last that marks holds in use at now and that are due a check
// again: their mark is prober_recheck_ms old or older, and their lease_end
// (a hold's, or a lease's about to end) is at most probe_hold_most_s away.
// An address leased for longer is its client's and is not probed.
unsigned prober_rechecks(const int64_t *lease_end, const tuz_probe_marks &marks, uint8_t first,
                         uint8_t last, int64_t now, uint32_t lease_time, uint8_t *out,
                         unsigned count);

// What check c asks for at now_ms.
probe_step prober_step(const probe_check &c, int64_t now_ms);

// When check c, under way or done, asks for something next: its next probe
// or its verdict, or its check again.  0 for one never made.
int64_t prober_due(const probe_check &c);

// A host not believed until a second.
struct prober_doubt {
    uint8_t mac[6];
    int64_t until;  // tuz_clock_now(); 0: an empty place
};

// What the prober knows of its segment, and its checks.
struct prober_view {
    uint32_t network;  // server_ip & netmask
    uint32_t netmask;
    uint8_t first;  // the range
    uint8_t last;
    uint32_t lease_time;
    uint8_t mac[6];  // its own interface's
    probe_check checks[256];
    prober_doubt doubted[prober_doubted_room];
};

// What one ARP packet did.
enum probe_seen : uint8_t {
    PROBE_SEEN_NOTHING,  // no claim of another host on the range
    PROBE_SEEN_MARKED,   // the address is marked in use by its sender
    PROBE_SEEN_IGNORED,  // a claim of a host not believed
    PROBE_SEEN_DOUBTED,  // a claim that made its host one not believed
};

// Reads, at now, ARP packet p: the address of the range that it claims for
// another host than v's (its sender's, or under check, the target of
// another host's probe), into *host.  A claim of a host believed marks the
// address.  The claim of one more address than prober_claims_most that a
// host holds marked makes it one not believed for a lease time from its
// last claim: its marks are freed, and its claims ignored.
probe_seen prober_see(prober_view &v, const arp_packet &p, int64_t now, tuz_probe_marks &marks,
                      int *host);

#endif  // TUZ_NET_TUZ_PROBE_PLAN_H_
