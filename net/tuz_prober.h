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
//    in at the next look and is checked then.
//  - A check is prober_probes ARP probes (RFC 5227: sender address 0.0.0.0)
//    prober_gap_ms apart, and a verdict prober_gap_ms after the last.  A
//    result is taken again once it is prober_recheck_ms old, so that it is
//    never older than 30 s.
//  - Any ARP, request or reply, whose sender address is one of the range
//    and whose sender is another host marks the address, found by probe
//    while a check of it is under way and passively otherwise; so does
//    another host's probe of an address under check (it is about to take
//    it).  Whether the claim is a conflict is the pool's to say: the host
//    may be the address's own client.  Only frames for this host,
//    broadcast or multicast are read: one a bridge port sees for another
//    host (tagged for another VLAN, say) or one this host sent is not.
//  - A host that claims more than prober_claims_most addresses within a
//    lease time is not believed: its marks are freed, its claims ignored
//    and counted (DHCP_COUNT_CONFLICTS_IGNORED), and one console line
//    names it.
//  - A marked address the pool may hold back is checked again once its
//    mark is prober_recheck_ms old: nothing answering, its mark is freed,
//    and the pool's hold (a minute at most) is not taken again.
//  - The interface is TUZ_INTERFACE, or without one the interface holding
//    the server's address, looked up again when the kernel tells of a
//    change of a link or an address (netlink), and followed when it
//    changes, as the served socket is.  Its socket failing is reported
//    once; the daemon serves on unchecked and tries again every second.
//  - Idle, the thread sleeps in one poll until a packet or the kernel's
//    news comes, or a check or a look at the pool (every 5 s) is due.
#ifndef TUZ_NET_TUZ_PROBER_H_
#define TUZ_NET_TUZ_PROBER_H_

#include "net/tuz_probe_plan.h"

class tuz_dhcp_server;

// Starts the prober of the daemon tuz_dhcpd serves for, on interface (empty:
// the one holding the server's address), before the worker serves: its
// lease ends are noted for the prober first.  0, or the status of the
// thread's creation after its report.
int tuz_prober_start(tuz_dhcp_server &server, const char *interface);

#endif  // TUZ_NET_TUZ_PROBER_H_
