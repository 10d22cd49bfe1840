// The prober's decisions, each a table: which addresses it checks, when a
// check probes and ends, and what a received packet marks.
#include "net/tuz_probe_plan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Seconds, chosen well above kLease so that a mark can be older than a whole lease and still have
// a positive time.
const int64_t kNow = 1000;
const uint32_t kLease = 60;
const int64_t kPermanent = INT64_MAX;
// The other host's address. It differs from the prober's own address in MarksWhatAnotherHostClaims
// only in the last byte, so telling the two apart takes a comparison of all six.
const uint8_t kHost[6] = {0x02, 0, 0, 0, 0, 0x65};

struct choose_case {
    const char *what;
    // A host not listed keeps end 0 from the memset, which counts as free for longer than any end
    // listed here.
    std::vector<std::pair<unsigned, int64_t>> ends;   // lease ends other than 0
    std::vector<std::pair<unsigned, int64_t>> marks;  // host, second seen
    uint8_t first, last;
    unsigned count;
    // Order matters, and the list is shorter than count when the range runs out of free hosts.
    std::vector<unsigned> want;
};

// With now at 1000 and leases of 60 s, an end of 1000 is already free and a mark seen at 940 has
// lapsed, while one seen at 995 still excludes its host. In the range 101..104 with ends 1009, 30,
// 20 and 20, host 101 is leased, 103 and 104 tie and go by number, and 102 comes last. The range
// ending at 255 matters because an 8-bit host counter wraps to 0 there and would never pass the
// end.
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
        static tuz_probe_marks marks;
        // The marks are static, so without this each case would inherit the ends and marks of the
        // one before.
        memset(&marks, 0, sizeof marks);
        for (const auto &[host, end] : c.ends) {
            marks.note_expires(host, end);
        }
        for (const auto &[host, seen] : c.marks) {
            marks.set(host, seen, kHost, PROBE_FOUND_PASSIVE);
        }
        uint8_t out[8];
        // The ends noted above go in as marks.lease_end, apart from the marks themselves. Only the
        // first n bytes of out are meaningful afterwards.
        const unsigned n =
            prober_choose(marks.lease_end, marks, c.first, c.last, kNow, kLease, out, c.count);
        EXPECT_EQ(std::vector<unsigned>(out, out + n), c.want) << c.what;
    }
}

struct step_case {
    const char *what;
    // In order: when the first probe of the running check went out, when the last result was taken
    // (-1 for none), and how many probes have been sent (0 when no check runs).
    probe_check check;
    int64_t now_ms;
    probe_step want;
};

// Each gap is counted from the first probe, not from the latest: after two probes from 5000 the
// third is due at 5000 + 2 * 1000 = 7000, and the check ends at 5000 + 3 * 1000 = 8000. In the
// last row a check is running, so the result from 5000 plays no part and the end is 30000 + 3000 =
// 33000.
const step_case kSteps[] = {
    {"never checked: probe", {0, -1, 0}, 5000, PROBE_STEP_SEND},
    {"checked 24.999 s ago: wait", {0, 5000, 0}, 5000 + 24999, PROBE_STEP_WAIT},
    {"checked 25 s ago: check again", {0, 5000, 0}, 5000 + 25000, PROBE_STEP_SEND},
    {"one probe sent, before the gap", {5000, -1, 1}, 5999, PROBE_STEP_WAIT},
    {"one probe sent, the gap over", {5000, -1, 1}, 6000, PROBE_STEP_SEND},
    {"two sent, the gap over", {5000, -1, 2}, 7000, PROBE_STEP_SEND},
    {"three sent, waiting for answers", {5000, -1, 3}, 7999, PROBE_STEP_WAIT},
    {"three sent and a second gone: free", {5000, -1, 3}, 8000, PROBE_STEP_FREE},
    {"a check again, its old result aside", {30000, 5000, 3}, 33000, PROBE_STEP_FREE},
};

TEST(ProbePlanTest, ProbesThreeTimesASecondApartAndEndsASecondLater) {
    for (const step_case &c : kSteps) {
        EXPECT_EQ(prober_step(c.check, c.now_ms), c.want) << c.what;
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
    // Not looked at when want is -1, so those rows carry a filler value.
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
    const uint8_t own[6] = {0x02, 0, 0, 0, 0, 0x07};
    for (const see_case &c : kSee) {
        static prober_view v;
        memset(&v, 0, sizeof v);
        // inet_addr gives network byte order, as it does for the packet's addresses below, so the
        // mask and comparison work without conversion.
        v.network = inet_addr("192.168.192.0");
        v.netmask = inet_addr("255.255.255.0");
        v.first = 101;
        v.last = 199;
        memcpy(v.mac, own, 6);
        if (c.checking != 0) {
            // A nonzero sent is what puts a host under check; the rest of its entry stays zero.
            v.checks[c.checking].sent = 1;
        }
        arp_packet p{};
        p.op = c.op;
        // In the row with own set, host 101 is under check and in range, so the sender's hardware
        // address is the only reason to ignore the packet.
        memcpy(p.sender_mac, c.own ? own : kHost, 6);
        p.sender_ip = inet_addr(c.sender_ip);
        p.target_ip = inet_addr(c.target_ip);
        static tuz_probe_marks marks;
        memset(&marks, 0, sizeof marks);
        EXPECT_EQ(prober_see(v, p, kNow, marks), c.want) << c.what;
        // Goes through every host number, so a mark on a wrong host fails as well as a missing
        // one. With want at -1 no n matches and all 256 must be unset.
        for (unsigned n = 0; n < 256; n++) {
            const probe_mark m = marks.get(n);
            if (static_cast<int>(n) != c.want) {
                EXPECT_FALSE(m.set) << c.what << ": " << n;
                continue;
            }
            EXPECT_TRUE(m.set) << c.what;
            EXPECT_EQ(m.seen, kNow) << c.what;
            EXPECT_EQ(m.how, c.how) << c.what;
            // The mark keeps the sender's hardware address even when the marked host came from the
            // packet's target address.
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

// A mark holds while its age is less than the lease time: 1000 - 941 = 59 holds, 1000 - 940 = 60
// does not. The row seen at second 0 shows that 0 is a valid time, so set alone tells whether
// there is a mark. In the last row the age is 2^33, which cut to 32 bits would be 0 and make the
// mark seem new.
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
        // Rows without set read back the cleared entry, and their seen value is never stored.
        if (c.set) {
            marks.set(7, c.seen, kHost, PROBE_FOUND_PROBE);
        }
        const probe_mark m = marks.get(7);
        EXPECT_EQ(m.set, c.set) << c.what;
        EXPECT_EQ(probe_mark_holds(m, c.now, c.lease_time), c.holds) << c.what;
    }
}

}  // namespace
