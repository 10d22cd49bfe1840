#include "net/tuz_probe_plan.h"

#include <string.h>

namespace {

uint8_t host_of(uint32_t addr) {
    return reinterpret_cast<const uint8_t *>(&addr)[3];
}

// The place of mac among the hosts not believed at now, or nullptr.
prober_doubt *doubt_of(prober_view &v, const uint8_t *mac, int64_t now) {
    for (prober_doubt &d : v.doubted) {
        if (d.until > now && memcmp(d.mac, mac, 6) == 0) {
            return &d;
        }
    }
    return nullptr;
}

// The addresses of the range other than host that marks holds in use by
// mac at now.
unsigned claims_of(const prober_view &v, const tuz_probe_marks &marks, const uint8_t *mac,
                   unsigned host, int64_t now) {
    unsigned n = 0;
    for (unsigned h = v.first; h <= v.last; h++) {
        const probe_mark m = marks.get(static_cast<uint8_t>(h));
        n += h != host && probe_mark_holds(m, now, v.lease_time) && memcmp(m.mac, mac, 6) == 0;
    }
    return n;
}

// Frees every mark of mac, and remembers it as not believed until a lease
// time from now, in the place that ends first (an empty one ended at 0).
// The address freed is checked again at once: a host that claimed it
// before mac did is still found.
void doubt(prober_view &v, tuz_probe_marks &marks, const uint8_t *mac, int64_t now) {
    for (unsigned h = v.first; h <= v.last; h++) {
        const probe_mark m = marks.get(static_cast<uint8_t>(h));
        if (m.set && memcmp(m.mac, mac, 6) == 0) {
            marks.clear(static_cast<uint8_t>(h));
            v.checks[h] = probe_check{0, -1, 0};
        }
    }
    prober_doubt *place = &v.doubted[0];
    for (prober_doubt &d : v.doubted) {
        if (d.until < place->until) {
            place = &d;
        }
    }
    memcpy(place->mac, mac, 6);
    place->until = now + v.lease_time;
}

}  // namespace

unsigned prober_choose(const int64_t *lease_end, const tuz_probe_marks &marks, uint8_t first,
                       uint8_t last, int64_t now, uint32_t lease_time, uint8_t *out,
                       unsigned count) {
    unsigned n = 0;
    // An insertion into the short list kept in the pool's order: at most
    // 256 entries, each compared with at most count others.
    for (unsigned host = first; host <= last; host++) {
        const int64_t end = __atomic_load_n(&lease_end[host], __ATOMIC_RELAXED);
        if (end > now || probe_mark_holds(marks.get(host), now, lease_time)) {
            continue;
        }
        unsigned at = n;
        while (at > 0 && __atomic_load_n(&lease_end[out[at - 1]], __ATOMIC_RELAXED) > end) {
            at--;
        }
        if (at == count) {
            continue;
        }
        const unsigned kept = n < count ? n : count - 1;
        memmove(out + at + 1, out + at, kept - at);
        out[at] = static_cast<uint8_t>(host);
        n = kept + 1;
    }
    return n;
}

unsigned prober_rechecks(const int64_t *lease_end, const tuz_probe_marks &marks, uint8_t first,
                         uint8_t last, int64_t now, uint32_t lease_time, uint8_t *out,
                         unsigned count) {
    unsigned n = 0;
    for (unsigned host = first; host <= last && n < count; host++) {
        const probe_mark m = marks.get(static_cast<uint8_t>(host));
        const int64_t end = __atomic_load_n(&lease_end[host], __ATOMIC_RELAXED);
        if (probe_mark_holds(m, now, lease_time) && (now - m.seen) * 1000 >= prober_recheck_ms &&
            end <= now + probe_hold_most_s) {
            out[n++] = static_cast<uint8_t>(host);
        }
    }
    return n;
}

probe_step prober_step(const probe_check &c, int64_t now_ms) {
    if (c.sent == 0) {
        return c.done_ms >= 0 && now_ms - c.done_ms < prober_recheck_ms ? PROBE_STEP_WAIT
                                                                        : PROBE_STEP_SEND;
    }
    const int64_t due = c.started_ms + static_cast<int64_t>(c.sent) * prober_gap_ms;
    if (now_ms < due) {
        return PROBE_STEP_WAIT;
    }
    return c.sent < prober_probes ? PROBE_STEP_SEND : PROBE_STEP_FREE;
}

int64_t prober_due(const probe_check &c) {
    if (c.sent == 0) {
        return c.done_ms < 0 ? 0 : c.done_ms + prober_recheck_ms;
    }
    return c.started_ms + static_cast<int64_t>(c.sent) * prober_gap_ms;
}

probe_seen prober_see(prober_view &v, const arp_packet &p, int64_t now, tuz_probe_marks &marks,
                      int *host) {
    if (memcmp(p.sender_mac, v.mac, 6) == 0) {
        return PROBE_SEEN_NOTHING;
    }
    // A host's claim is its sender address; a probe claims nothing yet,
    // but one for an address under check is a host about to take it.
    const bool probe = p.sender_ip == 0;
    const uint32_t claimed = probe ? p.target_ip : p.sender_ip;
    const uint8_t h = host_of(claimed);
    if (((claimed ^ v.network) & v.netmask) != 0 || h < v.first || h > v.last) {
        return PROBE_SEEN_NOTHING;
    }
    const bool checking = v.checks[h].sent > 0;
    if (probe && !checking) {
        return PROBE_SEEN_NOTHING;
    }
    *host = h;
    if (prober_doubt *d = doubt_of(v, p.sender_mac, now)) {
        d->until = now + v.lease_time;
        return PROBE_SEEN_IGNORED;
    }
    if (claims_of(v, marks, p.sender_mac, h, now) >= prober_claims_most) {
        doubt(v, marks, p.sender_mac, now);
        return PROBE_SEEN_DOUBTED;
    }
    marks.set(h, now, p.sender_mac, checking ? PROBE_FOUND_PROBE : PROBE_FOUND_PASSIVE);
    return PROBE_SEEN_MARKED;
}
