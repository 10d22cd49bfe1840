#include <cstring>

#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_dhcp_service.h"
#include "dhcp/tuz_probe_marks.h"
#include "support/tuz_clock.h"
#include "support/tuz_sink.h"
#include "sync/tuz_atomic.h"
#include "tuz_config.h"

namespace {

// Without the prober, nothing of the marks is compiled in: the pool is as
// it was, to the instruction.
constexpr bool probe = TUZ_PROBE == 1;

// True when entry e names the client that sends chaddr (6 bytes) and, when
// it sends option 61, the digest client_id (0: none).  A client with an
// identifier is known by it: an entry with another identifier is another
// client's, whatever its hardware address.  An entry without one is the
// client's when its hardware address is, unless that address is all zero,
// as entries that name nobody are.  A client without an identifier is known
// by its hardware address alone.
// Tested hardware address first, as the scan of every message without an
// identifier did before there were any.
inline bool lease_names_client(const lease_entry &e, const uint8_t *chaddr, uint64_t client_id) {
    static const uint8_t nobody[6] = {};
    if (!same_chaddr(e.chaddr, chaddr)) {
        return client_id != 0 && e.client_id == client_id;
    }
    return client_id == 0 ||
           (e.client_id != 0 ? e.client_id == client_id : !same_chaddr(chaddr, nobody));
}

// True when mark m, at now, says that the free entry e is in use by a host
// other than the client chaddr: seen within a lease time, by another than
// the client itself or the entry's last client while its lease ran, whose
// address it was.  A hold that ended names no client: its host seen during
// it is in use still.
[[maybe_unused]] bool in_conflict(const probe_mark &m, const lease_entry &e, int64_t now,
                                  uint32_t lease_time, const uint8_t *chaddr) {
    return probe_mark_holds(m, now, lease_time) && !same_chaddr(m.mac, chaddr) &&
           !(e.state != LEASE_IN_USE && same_chaddr(m.mac, e.chaddr) && m.seen < e.expires);
}

}  // namespace

uint32_t tuz_dhcp_server::pool_search(const uint8_t *chaddr, uint64_t client_id) {
    unsigned candidate = pool_first;
    int64_t oldest = pool[pool_first].expires;
    pool_held = -1;
    // The counter is wider than a host number so that a range ending at 255
    // still ends.
    for (unsigned n = pool_first; n <= pool_last; n++) {
        if (lease_names_client(pool[n], chaddr, client_id)) {
            candidate = n;
            pool_held = n;
            break;
        }
        if (pool[n].expires < oldest) {
            candidate = n;
            oldest = pool[n].expires;
        }
    }
    if constexpr (probe) {
        if (pool_held < 0) {
            const int64_t now = tuz_clock_now();
            if (now < oldest) {
                return 0;
            }
            // Searched again without it: the marks are few.
            if (pool_hold_back(candidate, now, chaddr, 0)) {
                return pool_search(chaddr, client_id);
            }
        }
    } else if (pool_held < 0 && tuz_clock_now() < oldest) {
        return 0;
    }
    uint32_t addr = server_ip & netmask;
    reinterpret_cast<uint8_t *>(&addr)[3] = candidate;
    return addr;
}

bool tuz_dhcp_server::pool_ack(uint8_t host, const uint8_t *chaddr, uint64_t client_id) {
    if (on(pool_range_check) && (host < pool_first || host > pool_last)) {
        return false;
    }
    if constexpr (probe) {
        const int64_t now = tuz_clock_now();
        if (now >= pool[host].expires) {
            return !pool_hold_back(host, now, chaddr, 1);
        }
    } else if (tuz_clock_now() >= pool[host].expires) {
        return true;
    }
    return lease_names_client(pool[host], chaddr, client_id);
}

#if TUZ_PROBE
bool tuz_dhcp_server::pool_hold_back(uint8_t host, int64_t now, const uint8_t *chaddr,
                                     uint8_t asked) {
    const probe_mark m = tuz_marks.get(host);
    if (!in_conflict(m, pool[host], now, lease_time, chaddr)) {
        return false;
    }
    // A hold the same host still makes when the last one ended is the same
    // conflict, taken again: counted once.
    const bool again = pool[host].state == LEASE_IN_USE && same_chaddr(pool[host].chaddr, m.mac);
    lease_entry held{};
    held.expires = probe_hold_end(now, lease_time);
    memcpy(held.chaddr, m.mac, 6);
    held.state = LEASE_IN_USE;
    pool_store(host, held);
    if (!again) {
        count(m.how == PROBE_FOUND_PASSIVE ? DHCP_COUNT_CONFLICTS_PASSIVE
                                           : DHCP_COUNT_CONFLICTS_PROBE);
    }
    // Bounded for a caller that asks the pool without process_packet.
    if (conflict_count < sizeof conflicts / sizeof conflicts[0]) {
        pool_conflict &c = conflicts[conflict_count++];
        memcpy(c.mac, m.mac, 6);
        c.host = host;
        c.how = m.how;
        conflict_asked = asked;
    }
    return true;
}
#endif

int64_t tuz_dhcp_server::pool_assign(uint8_t host, const uint8_t *chaddr, lease_state state,
                                     const dhcp_par *host_name, uint64_t client_id) {
    const lease_entry &e = pool[host];
    int64_t now = tuz_clock_now();
    if (e.expires != permanent) {
        lease_entry given = e;
        if (host_name != nullptr) {
            given.host_name_len =
                host_name->len < sizeof given.host_name ? host_name->len : sizeof given.host_name;
            memcpy(given.host_name, host_name->value, given.host_name_len);
        } else if (!lease_names_client(e, chaddr, client_id)) {
            given.host_name_len = 0;
        }
        memcpy(given.chaddr, chaddr, 6);
        given.client_id = client_id;
        given.expires = now + lease_time;
        given.state = state;
        pool_store(host, given);
    }
    // The client's entry found by the search is left behind when another
    // address is given: kept, it would win the client's next search.
    if (pool_held >= 0 && pool_held != host && pool[pool_held].expires != permanent &&
        lease_names_client(pool[pool_held], chaddr, client_id)) {
        pool_reservation_delete(pool_held);
    }
    return e.expires;
}

uint32_t tuz_dhcp_server::pool_release(const uint8_t *chaddr, uint64_t client_id) {
    const uint32_t addr = pool_search(chaddr, client_id);
    if (pool_held < 0 || pool[pool_held].expires == permanent) {
        return 0;
    }
    pool_reservation_delete(pool_held);
    return addr;
}

bool tuz_dhcp_server::pool_holds(uint8_t host, const uint8_t *chaddr, uint64_t client_id) {
    const lease_entry &e = pool[host];
    return e.expires != permanent && tuz_clock_now() < e.expires &&
           lease_names_client(e, chaddr, client_id);
}

void tuz_dhcp_server::pool_reservation_add(uint8_t host, const uint8_t *chaddr) {
    lease_entry reserved{};
    reserved.expires = permanent;
    memcpy(reserved.chaddr, chaddr, 6);
    reserved.state = LEASE_RESERVED;
    pool_store(host, reserved);
    if (on(print)) {
        const uint8_t *c = chaddr;
        sink_print(L"tuz_dhcp_server::pool_static()  %u.%u.%u.%u  %02x:%02x:%02x:%02x:%02x:%02x\n",
                   octet(server_ip, 0), octet(server_ip, 1), octet(server_ip, 2), host, c[0], c[1],
                   c[2], c[3], c[4], c[5]);
    }
}

void tuz_dhcp_server::pool_reservation_delete(uint8_t host) {
    pool_store(host, lease_entry{});
}

void tuz_dhcp_server::pool_reset() {
    for (unsigned n = 0; n < 256; n++) {
        pool_store(n, lease_entry{});
    }
}

void tuz_dhcp_server::pool_attach(lease_table *table) {
    leases = table;
    pool = table->entries;
}

// The stores of one change are ordered for two onlookers.
//  - Whoever maps the table after a kill: the kernel keeps every store the
//    process made, in program order as far as this one process is
//    concerned, so keeping the compiler from reordering them (a signal
//    fence, which emits no instruction) is enough for the undo copy to be
//    whole before it is armed, and for it to stay armed until the entry is.
//  - A reader in another process on another CPU while the daemon runs: on
//    a weakly ordered CPU it could see the entry's new bytes before seq
//    turns odd, so the odd seq is fenced off from the entry's stores, and
//    the even one is a release store: plain moves on x86-64, one barrier
//    instruction each on Arm.
void tuz_dhcp_server::pool_store(uint8_t host, const lease_entry &e) {
    lease_table &t = *leases;
    t.undo = t.entries[host];
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    t.undo_host = host + 1u;
    uint32_t seq = t.seq[host];
    __atomic_store_n(&t.seq[host], seq + 1, __ATOMIC_RELAXED);
    tuz_fence_release();
    t.entries[host] = e;
    __atomic_store_n(&t.seq[host], seq + 2, __ATOMIC_RELEASE);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    t.undo_host = 0;
    if constexpr (probe) {
        tuz_marks.note_expires(host, e.expires);
    }
}

bool tuz_dhcp_server::declined_by_its_holder(uint8_t host) {
    const lease_entry &e = pool[host];
    int64_t now = tuz_clock_now();
    return now < leases_unknown_until && e.state == LEASE_DECLINED && now < e.expires;
}
