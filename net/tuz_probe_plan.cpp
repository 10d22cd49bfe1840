#include "net/tuz_probe_plan.h"

#include <string.h>

namespace {

uint8_t host_of(uint32_t addr) {
    return reinterpret_cast<const uint8_t *>(&addr)[3];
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

int prober_see(const prober_view &v, const arp_packet &p, int64_t now, tuz_probe_marks &marks) {
    if (memcmp(p.sender_mac, v.mac, 6) == 0) {
        return -1;
    }
    // A host's claim is its sender address; a probe claims nothing yet,
    // but one for an address under check is a host about to take it.
    const bool probe = p.sender_ip == 0;
    const uint32_t claimed = probe ? p.target_ip : p.sender_ip;
    const uint8_t host = host_of(claimed);
    if (((claimed ^ v.network) & v.netmask) != 0 || host < v.first || host > v.last) {
        return -1;
    }
    const bool checking = v.checks[host].sent > 0;
    if (probe && !checking) {
        return -1;
    }
    marks.set(host, now, p.sender_mac, checking ? PROBE_FOUND_PROBE : PROBE_FOUND_PASSIVE);
    return host;
}
