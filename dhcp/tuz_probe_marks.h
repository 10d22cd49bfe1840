// tuz_probe_marks: the addresses of the pool that the prober saw in use on
// the segment, for the pool to hold back (net/tuz_prober.h), and the pool's
// lease ends, for the prober to choose what it checks.
//
// Each word has one writer and is stored and loaded whole: no lock and no
// system call on either side.
//  - A mark, per host number, is written by the prober only: the second
//    (tuz_clock_now) at which a host claimed the address in an ARP, how that
//    was found, and the host's hardware address.  The worker reads it.  The
//    hardware address is stored first and the time after it with release,
//    and the time is loaded with acquire before the address: a reader that
//    sees a new time sees that claim's host, never the host of the claim
//    before (on Arm, relaxed accesses could pair the two).  A reader may
//    see the time before with the host of a claim just published, a host
//    that claimed the address within a lease time all the same.
//  - A lease end, per host number, is written by the worker only, in
//    tuz_dhcp_server::pool_store, and read by the prober: one word, relaxed.
#ifndef TUZ_DHCP_TUZ_PROBE_MARKS_H_
#define TUZ_DHCP_TUZ_PROBE_MARKS_H_

#include <cstdint>

// How an address was found in use: it answered a probe, or a host claimed
// it in an ARP of its own.
enum probe_found : uint8_t {
    PROBE_FOUND_PROBE = 0,
    PROBE_FOUND_PASSIVE = 1,
};

// An address that a probing build's pool held back as in use, as its trace
// shows it.
struct pool_conflict {
    uint8_t mac[6];  // the host using it
    uint8_t host;    // its host number
    uint8_t how;     // probe_found: by probe or passively
};

// One mark, as the worker reads it.
struct probe_mark {
    bool set;      // false: the address was never seen in use, or was freed
    int64_t seen;  // tuz_clock_now() second of the last claim
    probe_found how;
    uint8_t mac[6];  // the host that claimed it
};

// The longest that the pool holds an address back on one mark, in seconds.
// The prober checks a marked address again once its mark is
// prober_recheck_ms old, and frees it when nothing answers: a hold ends
// within this and is taken again only if a host still claims the address.
const int64_t probe_hold_most_s = 60;

// True while m says the address is in use at now: it was seen less than a
// lease time ago.
bool probe_mark_holds(const probe_mark &m, int64_t now, uint32_t lease_time);

// The second at which a hold taken at now on a mark ends: a minute later,
// or a lease time when leases are shorter.
int64_t probe_hold_end(int64_t now, uint32_t lease_time);

class tuz_probe_marks {
  public:
    // Marks host as claimed by mac at now.  The prober only.
    void set(uint8_t host, int64_t now, const uint8_t *mac, probe_found how);
    // Frees host's mark: it holds nothing any more.  The prober only.
    void clear(uint8_t host) { __atomic_store_n(&seen_how[host], uint64_t{0}, __ATOMIC_RELEASE); }
    // The mark of host.  Any thread.
    probe_mark get(uint8_t host) const;
    // Notes that the entry of host now ends at expires (INT64_MAX:
    // permanent).  The worker only.
    void note_expires(uint8_t host, int64_t expires) {
        __atomic_store_n(&lease_end[host], expires, __ATOMIC_RELAXED);
    }
    // The lease end last noted for host.  Any thread.
    int64_t expires(uint8_t host) const {
        return __atomic_load_n(&lease_end[host], __ATOMIC_RELAXED);
    }

    uint64_t seen_how[256];  // seen << 2 | 2 | how; 0: never seen, or freed
    uint64_t mac[256];       // the claimant's 6 bytes in the low 48 bits
    int64_t lease_end[256];
};

// The marks of the one daemon: its prober writes them, its worker's pool
// reads them.
extern tuz_probe_marks tuz_marks;

#endif  // TUZ_DHCP_TUZ_PROBE_MARKS_H_
