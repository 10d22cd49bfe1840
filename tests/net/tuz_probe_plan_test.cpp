// The prober's decisions, each a table: which addresses it checks, when a
// check probes and ends, and what a received packet marks.
#include "net/tuz_probe_plan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Seconds, on the clock that lease ends and marks share. With kLease at 60, a mark seen at 941
// still holds at kNow and one seen at 940 does not, so changing either constant moves the edges
// that the tables below sit on.
const int64_t kNow = 1000;
const uint32_t kLease = 60;
const int64_t kPermanent = INT64_MAX;
const uint8_t kHost[6] = {0x02, 0, 0, 0, 0, 0x65};

struct choose_case {
    const char *what;
    std::vector<std::pair<unsigned, int64_t>> ends;   // lease ends other than 0
    std::vector<std::pair<unsigned, int64_t>> marks;  // host, second seen
    uint8_t first, last;
    unsigned count;
    // Compared as a sequence, so the order in which addresses are given out counts as much as
    // which ones they are.
    std::vector<unsigned> want;
};

// A lease end of 0 means never leased and sorts as free the longest. So in the third row 120 and
// 150, which ended at 20 and 10, lose to 102 to 105. In the fourth row 103 and 104 tie at 20 and
// go by host number, and 102, ended at 30, comes last. The row ending at 255 covers a walk over
// the range in which an 8-bit counter would wrap and never finish.
const choose_case kChoose[] = {
    {"a fresh pool: the lowest host numbers", {}, {}, 101, 199, 4, {101, 102, 103, 104}},
    {"leased ones skipped",
     {{101, kNow + 1}, {103, kNow + 60}},
     {},
     101,
     199,
     4,
     {102, 104, 105, 106}},
    {"free longest first",
     {{150, 10}, {120, 20}, {101, kNow + 5}},
     {},
     101,
     199,
     4,
     {102, 103, 104, 105}},
    {"free longest first, then the lowest host number",
     {{101, kNow + 9}, {102, 30}, {103, 20}, {104, 20}},
     {},
     101,
     104,
     4,
     {103, 104, 102}},
    {"ended at now is free", {{101, kNow}}, {}, 101, 102, 2, {102, 101}},
    {"permanent never", {{101, kPermanent}, {102, kPermanent}}, {}, 101, 104, 4, {103, 104}},
    {"marked in use skipped", {}, {{101, kNow - 5}, {103, kNow}}, 101, 199, 3, {102, 104, 105}},
    {"a mark a lease time old no more", {}, {{101, kNow - 60}}, 101, 199, 2, {101, 102}},
    {"fewer free than asked", {{101, kNow + 9}}, {}, 101, 103, 4, {102, 103}},
    {"a range that ends at 255", {}, {}, 254, 255, 4, {254, 255}},
    {"none free", {{101, kNow + 1}, {102, kNow + 1}}, {}, 101, 102, 4, {}},
    {"first above last: nothing", {}, {}, 150, 149, 4, {}},
};

TEST(ProbePlanTest, ChoosesTheNextAddressesThePoolGives) {
    for (const choose_case &c : kChoose) {
        // Being static, the table outlives the pass through the loop; the memset is what keeps one
        // case's lease ends and marks out of the next.
        static tuz_probe_marks marks;
        memset(&marks, 0, sizeof marks);
        for (const auto &[host, end] : c.ends) {
            marks.note_expires(host, end);
        }
        for (const auto &[host, seen] : c.marks) {
            marks.set(host, seen, kHost, PROBE_FOUND_PASSIVE);
        }
        // Must hold the largest count in the table, which is 4 now; a row asking for more than 8
        // needs a larger buffer.
        uint8_t out[8];
        const unsigned n =
            prober_choose(marks.lease_end, marks, c.first, c.last, kNow, kLease, out, c.count);
        // Only the first n bytes of out are compared, since the rest stay uninitialised when fewer
        // addresses are free than asked for.
        EXPECT_EQ(std::vector<unsigned>(out, out + n), c.want) << c.what;
    }
}

struct step_case {
    const char *what;
    // The three values are the start of the running check in ms, the time of the last result in ms
    // (-1 for none), and the probes sent so far.
    probe_check check;
    int64_t now_ms;
    probe_step want;
    int64_t due_ms;  // when the check asks for its next step: the prober's wake
};

// With probes sent, the due time is the start plus 1000 ms for each: {5000, -1, 2} is due at 7000.
// With none sent it is the last result plus 25000, or 0 if there is no result. The last row has
// both times set, and the running check wins: 30000 + 3 * 1000 = 33000, not 5000 + 25000.
const step_case kSteps[] = {
    {"never checked: probe", {0, -1, 0}, 5000, PROBE_STEP_SEND, 0},
    {"checked 24.999 s ago: wait", {0, 5000, 0}, 5000 + 24999, PROBE_STEP_WAIT, 30000},
    {"checked 25 s ago: check again", {0, 5000, 0}, 5000 + 25000, PROBE_STEP_SEND, 30000},
    {"one probe sent, before the gap", {5000, -1, 1}, 5999, PROBE_STEP_WAIT, 6000},
    {"one probe sent, the gap over", {5000, -1, 1}, 6000, PROBE_STEP_SEND, 6000},
    {"two sent, the gap over", {5000, -1, 2}, 7000, PROBE_STEP_SEND, 7000},
    {"three sent, waiting for answers", {5000, -1, 3}, 7999, PROBE_STEP_WAIT, 8000},
    {"three sent and a second gone: free", {5000, -1, 3}, 8000, PROBE_STEP_FREE, 8000},
    {"a check again, its old result aside", {30000, 5000, 3}, 33000, PROBE_STEP_FREE, 33000},
};

TEST(ProbePlanTest, ProbesThreeTimesASecondApartAndEndsASecondLater) {
    for (const step_case &c : kSteps) {
        EXPECT_EQ(prober_step(c.check, c.now_ms), c.want) << c.what;
        // Woken at its due time, the check asks for its step, never before.
        EXPECT_EQ(prober_due(c.check), c.due_ms) << c.what;
        // Ties the two functions together at the exact millisecond: if prober_due were early, a
        // wake would find nothing to do, and if it were late, a step would be missed. A due time
        // of 0 means at once and has no earlier moment to try.
        if (c.due_ms > 0) {
            EXPECT_EQ(prober_step(c.check, c.due_ms - 1), PROBE_STEP_WAIT) << c.what;
            EXPECT_NE(prober_step(c.check, c.due_ms), PROBE_STEP_WAIT) << c.what;
        }
    }
    // A result taken at the latest possible moment is still under 30 s old.
    EXPECT_LT(prober_recheck_ms + static_cast<int64_t>(prober_probes) * prober_gap_ms, 30000);
}

struct see_case {
    const char *what;
    uint16_t op;
    const char *sender_ip;
    const char *target_ip;
    bool own;           // sent by the prober's own interface
    unsigned checking;  // host under check; 0: none
    int want;           // host marked; -1: none
    // Compared only when want names a host; in rows with -1 it has no effect.
    probe_found how;
};

const see_case kSee[] = {
    {"a reply to the probe", ARP_REPLY, "192.168.192.101", "0.0.0.0", false, 101, 101,
     PROBE_FOUND_PROBE},
    {"a request from an address of the range", ARP_REQUEST, "192.168.192.103", "192.168.192.7",
     false, 0, 103, PROBE_FOUND_PASSIVE},
    {"a gratuitous ARP", ARP_REQUEST, "192.168.192.150", "192.168.192.150", false, 0, 150,
     PROBE_FOUND_PASSIVE},
    {"a claim of an address under check", ARP_REQUEST, "192.168.192.102", "192.168.192.7", false,
     102, 102, PROBE_FOUND_PROBE},
    {"another host's probe of an address under check", ARP_REQUEST, "0.0.0.0", "192.168.192.104",
     false, 104, 104, PROBE_FOUND_PROBE},
    {"another host's probe of an address not under check", ARP_REQUEST, "0.0.0.0",
     "192.168.192.104", false, 0, -1, PROBE_FOUND_PROBE},
    {"its own packet", ARP_REQUEST, "192.168.192.101", "192.168.192.7", true, 101, -1,
     PROBE_FOUND_PROBE},
    {"the server's address", ARP_REPLY, "192.168.192.7", "192.168.192.101", false, 0, -1,
     PROBE_FOUND_PROBE},
    {"below the range", ARP_REQUEST, "192.168.192.100", "192.168.192.7", false, 0, -1,
     PROBE_FOUND_PROBE},
    {"above the range", ARP_REQUEST, "192.168.192.200", "192.168.192.7", false, 0, -1,
     PROBE_FOUND_PROBE},
    {"another network", ARP_REQUEST, "192.168.193.101", "192.168.193.1", false, 0, -1,
     PROBE_FOUND_PROBE},
};

TEST(ProbePlanTest, MarksWhatAnotherHostClaims) {
    // Differs from kHost in the last byte alone, so telling the prober's own packets from others
    // needs the whole address compared.
    const uint8_t own[6] = {0x02, 0, 0, 0, 0, 0x07};
    for (const see_case &c : kSee) {
        static prober_view v;
        memset(&v, 0, sizeof v);
        v.network = inet_addr("192.168.192.0");
        v.netmask = inet_addr("255.255.255.0");
        v.first = 101;
        v.last = 199;
        v.lease_time = kLease;
        memcpy(v.mac, own, 6);
        // A probe count other than 0 is what puts an address under check; the zeroed view has
        // none.
        if (c.checking != 0) {
            v.checks[c.checking].sent = 1;
        }
        arp_packet p{};
        p.op = c.op;
        memcpy(p.sender_mac, c.own ? own : kHost, 6);
        // inet_addr gives network byte order, the same as the view's network and netmask, so the
        // addresses can be masked and compared without conversion.
        p.sender_ip = inet_addr(c.sender_ip);
        p.target_ip = inet_addr(c.target_ip);
        static tuz_probe_marks marks;
        memset(&marks, 0, sizeof marks);
        int host = -1;
        EXPECT_EQ(prober_see(v, p, kNow, marks, &host),
                  c.want < 0 ? PROBE_SEEN_NOTHING : PROBE_SEEN_MARKED)
            << c.what;
        // What host holds after a packet that marks nothing is left open here.
        if (c.want >= 0) {
            EXPECT_EQ(host, c.want) << c.what;
        }
        // Looks at the whole table, not just the claimed host, so a stray mark elsewhere fails
        // too. With want at -1 no n matches, and all 256 entries must be unset.
        for (unsigned n = 0; n < 256; n++) {
            const probe_mark m = marks.get(n);
            if (static_cast<int>(n) != c.want) {
                EXPECT_FALSE(m.set) << c.what << ": " << n;
                continue;
            }
            EXPECT_TRUE(m.set) << c.what;
            EXPECT_EQ(m.seen, kNow) << c.what;
            EXPECT_EQ(m.how, c.how) << c.what;
            EXPECT_EQ(memcmp(m.mac, kHost, 6), 0) << c.what;
        }
    }
}

struct lifetime_case {
    const char *what;
    bool set;
    int64_t seen;
    int64_t now;
    uint32_t lease_time;
    bool holds;
};

// A mark holds while its age is below the lease time: 1000 - 941 = 59 holds, 1000 - 940 = 60 does
// not. Second 0 is a valid time, so the set flag, not the time, tells a mark from none. In the
// last row the age is 2^33 s, which cut to 32 bits would be 0 and wrongly hold.
const lifetime_case kLifetimes[] = {
    {"never seen", false, 0, 1000, 60, false},
    {"seen now", true, 1000, 1000, 60, true},
    {"seen at second 0 of the boot", true, 0, 59, 60, true},
    {"seen 59 s ago", true, 941, 1000, 60, true},
    {"seen a lease time ago", true, 940, 1000, 60, false},
    {"seen a day ago, with leases of a day", true, 0, 86399, 86400, true},
    {"seen longer ago than a lease of 2^32 - 1 s", true, 0, int64_t{1} << 33, UINT32_MAX, false},
};

TEST(ProbeMarkTest, HoldsForALeaseTimeAfterItWasSeen) {
    for (const lifetime_case &c : kLifetimes) {
        static tuz_probe_marks marks;
        memset(&marks, 0, sizeof marks);
        if (c.set) {
            marks.set(7, c.seen, kHost, PROBE_FOUND_PROBE);
        }
        const probe_mark m = marks.get(7);
        // Set and holding are separate: a mark that is a lease time old is still set, and it is
        // the age test that stops it from counting.
        EXPECT_EQ(m.set, c.set) << c.what;
        EXPECT_EQ(probe_mark_holds(m, c.now, c.lease_time), c.holds) << c.what;
    }
}

struct hold_case {
    const char *what;
    int64_t now;
    uint32_t lease_time;
    int64_t until;
};

// The end is now plus the shorter of the lease time and 60 s: 1000 + 20 = 1020 for leases of 20 s,
// 1000 + 60 = 1060 for those of a minute or longer.
const hold_case kHolds[] = {
    {"an hour's leases: a minute", 1000, 3600, 1060},
    {"a day's leases: a minute", 1000, 86400, 1060},
    {"leases of a minute: a minute", 1000, 60, 1060},
    {"leases of 20 s: 20 s", 1000, 20, 1020},
    {"leases of 2^32 - 1 s: a minute", 1000, UINT32_MAX, 1060},
};

// A hold ends within a minute, so that an address a burst of ARP marked is
// the pool's again soon after the prober found it free.
TEST(ProbeMarkTest, AHoldEndsWithinAMinute) {
    for (const hold_case &c : kHolds) {
        EXPECT_EQ(probe_hold_end(c.now, c.lease_time), c.until) << c.what;
    }
}

struct recheck_case {
    const char *what;
    std::vector<std::pair<unsigned, int64_t>> ends;   // lease ends other than 0
    // A second of -1 stands for a mark that was set and then cleared, which must behave like no
    // mark.
    std::vector<std::pair<unsigned, int64_t>> marks;  // host, second seen
    unsigned count;
    std::vector<unsigned> want;
};

// A mark is due again from 25 s old until it stops holding at 60 s. A lease end at most 60 s ahead
// can be a hold on a marked address, so 1060 is checked again, while 1061 must be a client's
// lease. In the last row 103, 120 and 150 are all due; they go by host number, not by age, and a
// count of 2 leaves out 150.
const recheck_case kRechecks[] = {
    {"none marked: none", {}, {}, 12, {}},
    {"marked 24 s ago: not yet", {}, {{101, kNow - 24}}, 12, {}},
    {"marked 25 s ago: again", {}, {{101, kNow - 25}}, 12, {101}},
    {"held for a minute more: again", {{101, kNow + 60}}, {{101, kNow - 30}}, 12, {101}},
    {"leased for longer: its client's", {{101, kNow + 61}}, {{101, kNow - 30}}, 12, {}},
    {"a mark a lease time old holds nothing", {}, {{101, kNow - 60}}, 12, {}},
    {"a freed mark holds nothing", {}, {{101, -1}}, 12, {}},
    {"outside the range: never", {}, {{100, kNow - 30}, {200, kNow - 30}}, 12, {}},
    {"the lowest first, at most count",
     {},
     {{150, kNow - 30}, {103, kNow - 40}, {120, kNow - 26}},
     2,
     {103, 120}},
};

TEST(ProbePlanTest, ChecksAMarkedAddressAgainOnceItsMarkIs25SecondsOld) {
    for (const recheck_case &c : kRechecks) {
        static tuz_probe_marks marks;
        memset(&marks, 0, sizeof marks);
        for (const auto &[host, end] : c.ends) {
            marks.note_expires(host, end);
        }
        for (const auto &[host, seen] : c.marks) {
            // Sets the mark before clearing it, so that the row tests what clear leaves behind and
            // not an entry that was never used.
            marks.set(host, seen < 0 ? kNow : seen, kHost, PROBE_FOUND_PASSIVE);
            if (seen < 0) {
                marks.clear(host);
            }
        }
        // Has to be at least as large as the greatest count in the rows, 12.
        uint8_t out[16];
        const unsigned n =
            prober_rechecks(marks.lease_end, marks, 101, 199, kNow, kLease, out, c.count);
        EXPECT_EQ(std::vector<unsigned>(out, out + n), c.want) << c.what;
    }
}

// One ARP claim: host kHost's hardware address with its last byte mac,
// claiming 192.168.192.host.
struct claim {
    uint8_t mac;
    unsigned host;
    probe_seen want;
};

struct doubt_case {
    const char *what;
    std::vector<claim> claims;                         // in turn, a second apart
    std::vector<std::pair<unsigned, uint8_t>> marked;  // at the end: host, its claimant
};

const probe_seen M = PROBE_SEEN_MARKED;
const probe_seen I = PROBE_SEEN_IGNORED;
const probe_seen D = PROBE_SEEN_DOUBTED;

// The limit counts the different addresses a hardware address has marked at the moment, not its
// packets. In the last row host 1 marks 101 to 104, host 2 then takes over 104, and so 105 is host
// 1's fourth address and not its fifth.
const doubt_case kDoubts[] = {
    {"4 claims mark",
     {{1, 101, M}, {1, 102, M}, {1, 103, M}, {1, 104, M}},
     {{101, 1}, {102, 1}, {103, 1}, {104, 1}}},
    {"the fifth frees them all",
     {{1, 101, M}, {1, 102, M}, {1, 103, M}, {1, 104, M}, {1, 105, D}},
     {}},
    {"then its claims are ignored, of old addresses and new",
     {{1, 101, M}, {1, 102, M}, {1, 103, M}, {1, 104, M}, {1, 105, D}, {1, 101, I}, {1, 150, I}},
     {}},
    {"two hosts claiming 3 each stay marked",
     {{1, 101, M}, {2, 111, M}, {1, 102, M}, {2, 112, M}, {1, 103, M}, {2, 113, M}},
     {{101, 1}, {102, 1}, {103, 1}, {111, 2}, {112, 2}, {113, 2}}},
    {"one host doubted, the other's marks kept",
     {{1, 101, M}, {2, 111, M}, {1, 102, M}, {1, 103, M}, {1, 104, M}, {1, 105, D}, {2, 112, M}},
     {{111, 2}, {112, 2}}},
    {"one address claimed again and again counts once",
     {{1, 101, M}, {1, 101, M}, {1, 101, M}, {1, 101, M}, {1, 101, M}, {1, 102, M}},
     {{101, 1}, {102, 1}}},
    {"an address another host claimed since counts for that one",
     {{1, 101, M}, {1, 102, M}, {1, 103, M}, {1, 104, M}, {2, 104, M}, {1, 105, M}},
     {{101, 1}, {102, 1}, {103, 1}, {104, 2}, {105, 1}}},
};

TEST(ProbePlanTest, AHostClaimingMoreThanFourAddressesIsNotBelieved) {
    for (const doubt_case &c : kDoubts) {
        static prober_view v;
        static tuz_probe_marks marks;
        memset(&v, 0, sizeof v);
        memset(&marks, 0, sizeof marks);
        v.network = inet_addr("192.168.192.0");
        v.netmask = inet_addr("255.255.255.0");
        v.first = 101;
        v.last = 199;
        v.lease_time = kLease;
        // The claims below start with kHost's 0x02 and this address with 0, so none of them is
        // taken for the prober's own packet.
        v.mac[5] = 7;
        int64_t now = kNow;
        for (probe_check &k : v.checks) {
            // Puts the due time at 25 s after kNow, so a due time of 0 found at the end can only
            // come from prober_see resetting the check.
            k = probe_check{0, kNow * 1000, 0};  // each checked just now
        }
        for (const claim &k : c.claims) {
            arp_packet p{};
            p.op = ARP_REQUEST;
            memcpy(p.sender_mac, kHost, 6);
            p.sender_mac[5] = k.mac;
            p.sender_ip = inet_addr(("192.168.192." + std::to_string(k.host)).c_str());
            p.target_ip = inet_addr("192.168.192.7");
            int host = -1;
            // The clock moves on one second per claim; with at most 7 claims and a lease time of
            // 60 s, no mark ages out within a case.
            EXPECT_EQ(prober_see(v, p, now++, marks, &host), k.want)
                << c.what << ": " << unsigned{k.mac} << " claiming " << k.host;
            // The host is reported for doubted and ignored claims as well, not just for those that
            // mark.
            EXPECT_EQ(host, static_cast<int>(k.host)) << c.what;
        }
        std::vector<std::pair<unsigned, uint8_t>> marked;
        for (unsigned n = 0; n < 256; n++) {
            const probe_mark m = marks.get(n);
            if (m.set) {
                marked.emplace_back(n, m.mac[5]);
            }
            // A freed address is due a check at once.
            const bool claimed = std::any_of(c.claims.begin(), c.claims.end(), [n](const claim &k) {
                // A doubted or ignored claim never marked its address, so just the hosts with a
                // marking claim can have been freed.
                return k.host == n && k.want == M;
            });
            if (claimed && !m.set) {
                EXPECT_EQ(prober_due(v.checks[n]), 0) << c.what << ": " << n;
            }
        }
        // The walk above goes up by host number, so the rows must list their marks in that order.
        EXPECT_EQ(marked, c.marked) << c.what;
    }
}

// Not believed for a lease time from its last claim; a host it names no
// more is believed again, as is one pushed out by as many others doubted.
TEST(ProbePlanTest, AHostNotBelievedIsBelievedAgainALeaseTimeAfterItsLastClaim) {
    static prober_view v;
    static tuz_probe_marks marks;
    memset(&v, 0, sizeof v);
    memset(&marks, 0, sizeof marks);
    v.network = inet_addr("192.168.192.0");
    v.netmask = inet_addr("255.255.255.0");
    v.first = 101;
    v.last = 199;
    v.lease_time = kLease;
    v.mac[5] = 7;
    // see(mac, host, at): what a claim from host mac of .host does at second at.
    auto see = [&](unsigned mac, unsigned host, int64_t at) {
        arp_packet p{};
        p.op = ARP_REPLY;
        memcpy(p.sender_mac, kHost, 6);
        // Two bytes carry the number, so the hosts in the loop below stay distinct even if
        // prober_doubted_room grows past 254.
        p.sender_mac[4] = static_cast<uint8_t>(mac >> 8);
        p.sender_mac[5] = static_cast<uint8_t>(mac);
        p.sender_ip = inet_addr(("192.168.192." + std::to_string(host)).c_str());
        int h = -1;
        return prober_see(v, p, at, marks, &h);
    };
    for (unsigned host = 101; host <= 104; host++) {
        ASSERT_EQ(see(1, host, kNow), PROBE_SEEN_MARKED);
    }
    ASSERT_EQ(see(1, 105, kNow), PROBE_SEEN_DOUBTED);
    // 59 s after the doubt, one second short of the lease time. Though ignored, this claim starts
    // the wait again.
    EXPECT_EQ(see(1, 106, kNow + kLease - 1), PROBE_SEEN_IGNORED);
    // 118 s after the doubt but only 59 s after the claim before it, so this fails if the wait
    // runs from the doubt.
    EXPECT_EQ(see(1, 106, kNow + 2 * kLease - 2), PROBE_SEEN_IGNORED) << "its last claim counts";
    // 62 s after the last ignored claim, which is past the 60 s.
    EXPECT_EQ(see(1, 106, kNow + 3 * kLease), PROBE_SEEN_MARKED);
    // Doubted again, then pushed out by as many hosts doubted later as
    // there is room for: believed again, the harm one host can do is 4
    // marks at a time.
    const int64_t t = kNow + 4 * kLease;
    for (unsigned host = 106; host <= 109; host++) {
        ASSERT_EQ(see(1, host, t), PROBE_SEEN_MARKED);
    }
    ASSERT_EQ(see(1, 110, t), PROBE_SEEN_DOUBTED);
    // Shows that host 1 is on the list before the others push it off; its last claim is now at t.
    ASSERT_EQ(see(1, 110, t), PROBE_SEEN_IGNORED);
    // Each of these hosts claims five addresses and is doubted on the fifth, which frees its marks
    // and leaves 150 to 153 to the next. They are doubted at t + 1, later than host 1's last
    // claim, so host 1 is the oldest entry when the last of them needs a place.
    for (unsigned mac = 2; mac < 2 + prober_doubted_room; mac++) {
        for (unsigned host = 150; host <= 154; host++) {
            ASSERT_EQ(see(mac, host, t + 1), host < 154 ? PROBE_SEEN_MARKED : PROBE_SEEN_DOUBTED);
        }
    }
    // The newest entry must have survived; otherwise a full list might simply have turned the
    // latest host away.
    EXPECT_EQ(see(2 + prober_doubted_room - 1, 160, t + 1), PROBE_SEEN_IGNORED);
    // Just one second after its last claim, so the lease time cannot explain why host 1 is
    // believed: it has lost its place.
    EXPECT_EQ(see(1, 110, t + 1), PROBE_SEEN_MARKED);
}

}  // namespace
