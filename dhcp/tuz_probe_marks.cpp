/*
 * Packs a claim into two words that are stored and loaded whole, and judges by age whether a mark
 * still counts.
 */
#include "dhcp/tuz_probe_marks.h"

tuz_probe_marks tuz_marks;

bool probe_mark_holds(const probe_mark &m, int64_t now, uint32_t lease_time) {
    // Seen at 1000 with a lease of 3600, a mark holds at 4599 but not at 4600.
    return m.set && now - m.seen < int64_t{lease_time};
}

int64_t probe_hold_end(int64_t now, uint32_t lease_time) {
    return now +
           (int64_t{lease_time} < probe_hold_most_s ? int64_t{lease_time} : probe_hold_most_s);
}

void tuz_probe_marks::set(uint8_t host, int64_t now, const uint8_t *claimant, probe_found how) {
    uint64_t m = 0;
    for (int i = 0; i < 6; i++) {
        m |= uint64_t{claimant[i]} << (8 * i);
    }
    __atomic_store_n(&mac[host], m, __ATOMIC_RELAXED);
    // Bit 1 keeps the word nonzero even for a probed claim at second 0; a passive one at 1000
    // gives 4003.
    __atomic_store_n(&seen_how[host], static_cast<uint64_t>(now) << 2 | 2 | how, __ATOMIC_RELEASE);
}

probe_mark tuz_probe_marks::get(uint8_t host) const {
    const uint64_t word = __atomic_load_n(&seen_how[host], __ATOMIC_ACQUIRE);
    const uint64_t m = __atomic_load_n(&mac[host], __ATOMIC_RELAXED);
    probe_mark mark;
    // clear zeroes only this word, so mac may still name the old claimant when set is false.
    mark.set = word != 0;
    mark.seen = static_cast<int64_t>(word >> 2);
    mark.how = static_cast<probe_found>(word & 1);
    for (int i = 0; i < 6; i++) {
        mark.mac[i] = static_cast<uint8_t>(m >> (8 * i));
    }
    return mark;
}
