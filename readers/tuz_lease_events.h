// What a follower of the lease file tells its script: the decision alone,
// from two looks at the table to the list of calls, with no clock read, no
// file and no process.  The follower (readers/tuz_lease_follower.h) looks,
// decides here, and only then runs the calls and writes the hosts file.
//
// A script is told of leases that run, and of the ends it may have missed:
//   add MAC ADDRESS [NAME]  an address was acknowledged to a client that did
//                           not hold it before
//   old MAC ADDRESS [NAME]  a lease that runs was renewed (its end moved) or
//                           its name changed; at the follower's start, one
//                           for every lease that runs and every reservation
//   del MAC ADDRESS [NAME]  a lease ended: it ran out, was declined, freed,
//                           or went to another client; at the follower's
//                           start, one for every lease whose entry still
//                           names its client and has ended, since it may
//                           have ended while no follower ran
// Each call brings the script's view one step closer to the table; after
// the last, the two are equal.  An offer is no lease: it gives no call, and
// a client that holds a lease and is offered its address again keeps the
// lease the script was told of until that lease's own end.
#ifndef TUZ_READERS_TUZ_LEASE_EVENTS_H_
#define TUZ_READERS_TUZ_LEASE_EVENTS_H_

#include <cstddef>
#include <cstdint>

#include "dhcp/tuz_lease_file.h"

// What the script was told of one host number.
struct lease_known {
    uint8_t held;       // 1: a lease or reservation that runs; 0: nothing
    uint8_t reserved;   // 1: a reservation, which never ends
    uint8_t chaddr[6];  // its client
    int64_t expires;    // the entry's end, on the clock of the file's entries
    uint8_t name_len;   // bytes of name; 0: no name is passed
    char name[63];      // a valid host name (lease_name_valid), not terminated
};

// The script's view of the whole table, indexed by host number.
struct lease_view {
    lease_known hosts[256];
};

enum lease_event : uint8_t {
    LEASE_EVENT_ADD,
    LEASE_EVENT_OLD,
    LEASE_EVENT_DEL,
};

// One call of the script: its event, the host number and the lease it names
// (for del, the lease as the script knew it).
struct lease_call {
    lease_event event;
    uint8_t host;
    lease_known lease;
};

// The most calls one comparison gives: a del and an add for each host.
constexpr size_t kLeaseCallsMax = 512;

// True when the len bytes at name are a host name that is safe to hand on:
// 1 to 63 letters, digits and hyphens, with no hyphen first or last.
bool lease_name_valid(const char *name, size_t len);

// The view of the entries of copy, whose clock read 0 at the Unix time
// zero (lease_table_zero), at the Unix time now_wall, following before, the
// view the script holds.  A lease's name is the entry's host name when it is
// valid and was not cut to fit the entry; a reservation's is the build's.
void lease_view_read(const lease_file_copy &copy, int64_t zero, int64_t now_wall,
                     const lease_view &before, lease_view &now);

// The calls that take the script from before to now: every del first, then
// add and old, each in the order of host numbers.  Writes them into calls
// and returns their count.
size_t lease_events_compare(const lease_view &before, const lease_view &now,
                            lease_call (&calls)[kLeaseCallsMax]);

// The leases of copy that have ended at the Unix time now_wall and whose
// entries still name their clients: an address acknowledged or offered to a
// client, whose time ran out.  A script may hold such a lease from before
// the follower's start.
void lease_view_ended(const lease_file_copy &copy, int64_t zero, int64_t now_wall,
                      lease_view &ended);

// The calls of a start, when the script's view is not known: del for every
// lease of ended, then old for every lease and reservation of now, each in
// the order of host numbers.  A del that the script was given before the
// start comes again: harmless, where a missed one would leave its record
// for ever.
size_t lease_events_start(const lease_view &ended, const lease_view &now,
                          lease_call (&calls)[kLeaseCallsMax]);

#endif  // TUZ_READERS_TUZ_LEASE_EVENTS_H_
