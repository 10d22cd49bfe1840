// tuz_prober: checks by ARP, ahead of need, the addresses that the pool
// will hand out next, and marks every address of the range that another
// host claims on the segment (dhcp/tuz_probe_marks.h).  A probing build's
// (TUZ_PROBE); Linux only, for its packet socket (net/tuz_arp_socket.h).
//
// It runs on a thread of its own, never the worker's.  The worker neither
// waits for it nor asks it anything: it reads the marks as it searches the
// pool, and a burst of new clients that outruns the checks is served at
// once with addresses not yet checked.
//  - The addresses checked are the next prober_ahead ones that the pool
//    would give a new client (prober_choose), followed through the lease
//    ends that the worker notes: when one is handed out, the next one comes
//    in and is checked at once.
//  - A check is prober_probes ARP probes (RFC 5227: sender address 0.0.0.0)
//    prober_gap_ms apart, and a verdict prober_gap_ms after the last.  A
//    result is taken again once it is prober_recheck_ms old, so that it is
//    never older than 30 s.
//  - Any ARP, request or reply, whose sender address is one of the range
//    and whose sender is another host marks the address, found by probe
//    while a check of it is under way and passively otherwise; so does
//    another host's probe of an address under check (it is about to take
//    it).  Whether the claim is a conflict is the pool's to say: the host
//    may be the address's own client.
//  - The interface is TUZ_INTERFACE, or without one the interface holding
//    the server's address, looked up once a second and followed when it
//    changes, as the served socket is.  Its socket failing is reported
//    once; the daemon serves on unchecked and tries again every second.
#ifndef TUZ_NET_TUZ_PROBER_H_
#define TUZ_NET_TUZ_PROBER_H_

#include <stdint.h>

#include "dhcp/tuz_probe_marks.h"
#include "net/tuz_arp_packet.h"

class tuz_dhcp_server;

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

// Starts the prober of the daemon tuz_dhcpd serves for, on interface (empty:
// the one holding the server's address), before the worker serves: its
// lease ends are noted for the prober first.  0, or the status of the
// thread's creation after its report.
int tuz_prober_start(tuz_dhcp_server &server, const char *interface);

#endif  // TUZ_NET_TUZ_PROBER_H_
