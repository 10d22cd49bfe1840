/*
 * Reduces raw lease entries to a view of who holds each host number, then compares views to list
 * the script calls that bridge them. At a start, lease_view_ended and lease_view_read supply the
 * two views for lease_events_start; later, each new view is read against the one the script holds
 * and both go to lease_events_compare. No state is kept here, so the caller must carry the last
 * view forward.
 */
#include "readers/tuz_lease_events.h"

#include <cstring>

#include "dhcp/tuz_reservations.h"
#include "readers/tuz_lease_table.h"

namespace {

const int64_t kPermanent = INT64_MAX;

bool is_letter_or_digit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void set_name(lease_known &k, const char *name, size_t len) {
    // A name longer than the field is dropped whole, never cut, since a shortened name would be a
    // different one.
    k.name_len = len <= sizeof k.name ? len : 0;
    memcpy(k.name, name, k.name_len);
}

lease_known reservation(const lease_entry &e) {
    lease_known k{};
    k.held = 1;
    k.reserved = 1;
    memcpy(k.chaddr, e.chaddr, 6);
    k.expires = kPermanent;
    const tuz_reservation *r = tuz_reservation_of(e.chaddr);
    if (r != nullptr && r->host_name_option[0] != 0) {
        // The text starts after the option's two leading bytes and must be null-terminated, as
        // strlen finds its end.
        set_name(k, r->host_name_option + 2, strlen(r->host_name_option + 2));
    }
    return k;
}

// A name that fills the entry's field may have been cut from a longer one,
// and is passed on as no name at all.
lease_known lease(const lease_entry &e) {
    lease_known k{};
    k.held = 1;
    memcpy(k.chaddr, e.chaddr, 6);
    k.expires = e.expires;
    if (e.host_name_len < sizeof e.host_name && lease_name_valid(e.host_name, e.host_name_len)) {
        set_name(k, e.host_name, e.host_name_len);
    }
    return k;
}

// With zero 1000 and expires 600 a lease runs at 1599 but not at 1600. Reservations are tested
// first because adding kPermanent to a positive zero overflows, and an overflowing sum counts as
// not running.
bool runs(const lease_known &k, int64_t zero, int64_t now_wall) {
    int64_t end;
    return k.held == 1 &&
           (k.reserved == 1 || (!__builtin_add_overflow(zero, k.expires, &end) && end > now_wall));
}

// The client is not compared: the caller has already found it equal. Matching lengths first keeps
// memcmp within both names.
bool same_lease(const lease_known &a, const lease_known &b) {
    return a.expires == b.expires && a.name_len == b.name_len &&
           memcmp(a.name, b.name, a.name_len) == 0;
}

// Does no bounds check. Callers append at most two calls per host, which is exactly the 512 places
// of calls.
void append(lease_call (&calls)[kLeaseCallsMax], size_t &n, lease_event event, unsigned host,
            const lease_known &k) {
    calls[n].event = event;
    calls[n].host = static_cast<uint8_t>(host);
    calls[n].lease = k;
    n++;
}

}  // namespace

bool lease_name_valid(const char *name, size_t len) {
    // The zero test must come first, or name[len - 1] would read before the name.
    if (len == 0 || len > 63 || name[0] == '-' || name[len - 1] == '-') {
        return false;
    }
    for (size_t i = 0; i < len; i++) {
        if (!is_letter_or_digit(name[i]) && name[i] != '-') {
            return false;
        }
    }
    return true;
}

// Only an offer looks at before. If client A was told an end of 600 and its entry turns into an
// offer to A, the view keeps 600 until that passes; an offer to B empties the host, and the
// comparison then gives a del for A.
void lease_view_read(const lease_file_copy &copy, int64_t zero, int64_t now_wall,
                     const lease_view &before, lease_view &now) {
    for (unsigned n = 0; n < 256; n++) {
        const lease_entry &e = copy.entries[n];
        const lease_known &was = before.hosts[n];
        lease_known &k = now.hosts[n];
        switch (lease_table_state(e, zero, now_wall)) {
            case LEASE_RESERVED:
                k = reservation(e);
                break;
            case LEASE_ACKED:
                k = lease(e);
                break;
            case LEASE_OFFERED:
                // Offered again to the client that holds it: the lease
                // still runs, to the end the client was given.
                k = runs(was, zero, now_wall) && was.reserved == 0 &&
                            memcmp(was.chaddr, e.chaddr, 6) == 0
                        ? was
                        : lease_known{};
                break;
            default:
                k = lease_known{};
                break;
        }
    }
}

size_t lease_events_compare(const lease_view &before, const lease_view &now,
                            lease_call (&calls)[kLeaseCallsMax]) {
    // Two passes put every del ahead of the adds. A client moving from host 20 to host 5 thus
    // gives del 20, then add 5; a single pass would add 5 first and the del could undo it in a
    // script keyed by client.
    size_t count = 0;
    for (unsigned n = 0; n < 256; n++) {
        const lease_known &was = before.hosts[n];
        const lease_known &is = now.hosts[n];
        // A change of client counts as an end here and as an add in the second pass, so one host
        // can give two calls.
        if (was.held == 1 && (is.held == 0 || memcmp(was.chaddr, is.chaddr, 6) != 0)) {
            append(calls, count, LEASE_EVENT_DEL, n, was);
        }
    }
    for (unsigned n = 0; n < 256; n++) {
        const lease_known &was = before.hosts[n];
        const lease_known &is = now.hosts[n];
        if (is.held == 0) {
            continue;
        }
        if (was.held == 0 || memcmp(was.chaddr, is.chaddr, 6) != 0) {
            append(calls, count, LEASE_EVENT_ADD, n, is);
        } else if (!same_lease(was, is)) {
            append(calls, count, LEASE_EVENT_OLD, n, is);
        }
    }
    return count;
}

void lease_view_ended(const lease_file_copy &copy, int64_t zero, int64_t now_wall,
                      lease_view &ended) {
    static const uint8_t nobody[6] = {};
    for (unsigned n = 0; n < 256; n++) {
        const lease_entry &e = copy.entries[n];
        // The stored state tells that the entry once went to a client, while lease_table_state
        // judges it by time; an ended lease is one where the first holds and the second says free.
        const bool was_leased = e.state == LEASE_ACKED || e.state == LEASE_OFFERED;
        ended.hosts[n] = was_leased && memcmp(e.chaddr, nobody, 6) != 0 &&
                                 lease_table_state(e, zero, now_wall) == LEASE_FREE
                             ? lease(e)
                             : lease_known{};
    }
}

size_t lease_events_start(const lease_view &ended, const lease_view &now,
                          lease_call (&calls)[kLeaseCallsMax]) {
    size_t count = 0;
    for (unsigned n = 0; n < 256; n++) {
        // A host held again in now gets no del, only the old below, which carries its current
        // client.
        if (ended.hosts[n].held == 1 && now.hosts[n].held == 0) {
            append(calls, count, LEASE_EVENT_DEL, n, ended.hosts[n]);
        }
    }
    for (unsigned n = 0; n < 256; n++) {
        if (now.hosts[n].held == 1) {
            append(calls, count, LEASE_EVENT_OLD, n, now.hosts[n]);
        }
    }
    return count;
}
