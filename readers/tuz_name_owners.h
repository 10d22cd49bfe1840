// Who may use which host name: one owner for each name, so that no client
// on the segment takes the name of another or one that steers other hosts.
//
// The follower settles each look's view here before it compares it with
// what the script was told, so that the calls and the hosts file only ever
// carry names that were given.  Names are compared without regard to case,
// as DNS compares them:
//  - a reservation's name is its reservation's, whatever a lease asks;
//  - among leases, the one that held a name at the last look keeps it while
//    it runs; a free name goes first to the leases refused it at the last
//    look, then to new claimants, in the order of host numbers;
//  - "localhost", "wpad" and "isatap" are never given to a lease: the first
//    would shadow the host itself, the others make browsers and Windows
//    take that host as their web proxy or IPv6 router;
//  - a refused lease keeps its address and runs without a name; once the
//    name is free, it takes it at the next look.
// No clock, no file, no allocation: a fixed table of 256 entries.
#ifndef TUZ_READERS_TUZ_NAME_OWNERS_H_
#define TUZ_READERS_TUZ_NAME_OWNERS_H_

#include <cstddef>
#include <cstdint>

#include "readers/tuz_lease_events.h"

// What the owners remember from one look to the next: the client and name
// each host was last refused (held 0: none), so that a refusal is told
// once and not at every look.
struct name_owners {
    lease_known refused[256];
};

// A name that a host asked for and was not given, told for the first time.
struct name_refusal {
    uint8_t host;      // the host refused
    bool blocked;      // true: a name never given to a lease
    uint8_t holder;    // when not blocked, the host that holds the name
    uint8_t name_len;  // the name asked for
    char name[63];
};

// True when the len bytes at name are a name never given to a lease.
bool name_blocked(const char *name, size_t len);

// Settles the names of now, the view of this look with the names the
// entries ask for, following before, the view of the last settled look:
// takes its name from each host that may not have it.  Writes the
// refusals not told at an earlier look into refusals and returns their
// count.
size_t name_owners_settle(name_owners &owners, const lease_view &before, lease_view &now,
                          name_refusal (&refusals)[256]);

#endif  // TUZ_READERS_TUZ_NAME_OWNERS_H_
