// A probing build's pool: the free entries that the prober marked in use
// are held back by the pool's own search and test, on a stopped clock.
// Each case sets up entries and marks, asks the pool once, and checks what
// it answers, which entries it held back, for whom, and what it counted.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_probe_marks.h"
#include "tests/common/fake_clock.h"
#include "tests/dhcp/dhcp_fixture.h"

namespace {

static_assert(TUZ_PROBE == 1, "this test runs against a probing build");

const uint8_t kHost[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x65};  // a printer set by hand

struct mark {
    unsigned host;
    int64_t ago;  // seconds before now it was seen
    const uint8_t *mac;
    probe_found how;
};

struct hold_case {
    const char *name;
    std::vector<std::pair<unsigned, int64_t>> leased_to_other;  // host, lease end from now
    std::vector<mark> marks;
    bool ack;  // pool_ack(ack_host, asker) in place of pool_search(asker)
    unsigned ack_host;
    const uint8_t *asker;
    const char *want;            // pool_search's address, or for pool_ack "true"/"false"
    std::vector<unsigned> held;  // entries held back, each for the mark's host
    uint64_t by_probe;
    uint64_t passively;
    unsigned last = 199;  // the range's last host number
};

const hold_case kCases[] = {
    {"a marked address is skipped",
     {},
     {{101, 0, kHost, PROBE_FOUND_PROBE}},
     false,
     0,
     kClient,
     "192.168.192.102",
     {101},
     1,
     0},
    {"marked ones in a row",
     {},
     {{101, 5, kHost, PROBE_FOUND_PROBE}, {102, 1, kOther, PROBE_FOUND_PASSIVE}},
     false,
     0,
     kClient,
     "192.168.192.103",
     {101, 102},
     1,
     1},
    {"a mark a lease time old is no more",
     {},
     {{101, 60, kHost, PROBE_FOUND_PROBE}},
     false,
     0,
     kClient,
     "192.168.192.101",
     {},
     0,
     0},
    {"a mark 59 s old still holds",
     {},
     {{101, 59, kHost, PROBE_FOUND_PASSIVE}},
     false,
     0,
     kClient,
     "192.168.192.102",
     {101},
     0,
     1},
    {"the client's own claim is no conflict",
     {},
     {{101, 0, kClient, PROBE_FOUND_PASSIVE}},
     false,
     0,
     kClient,
     "192.168.192.101",
     {},
     0,
     0},
    {"its last client, seen while its lease ran",
     {{101, -10}},
     {{101, 20, kOther, PROBE_FOUND_PASSIVE}},
     false,
     0,
     kClient,
     "192.168.192.101",
     {},
     0,
     0,
     101},
    {"its last client, seen after its lease ended",
     {{101, -10}},
     {{101, 5, kOther, PROBE_FOUND_PASSIVE}},
     false,
     0,
     kClient,
     "0.0.0.0",
     {101},
     0,
     1,
     101},
    {"a leased entry is not the pool's to hold",
     {{101, 30}},
     {{101, 0, kHost, PROBE_FOUND_PASSIVE}},
     false,
     0,
     kClient,
     "192.168.192.102",
     {},
     0,
     0},
    {"only the entry it would give is looked at",
     {},
     {{150, 0, kHost, PROBE_FOUND_PROBE}},
     false,
     0,
     kClient,
     "192.168.192.101",
     {},
     0,
     0},
    {"the host holding it finds it as its own",
     {},
     {{101, 0, kHost, PROBE_FOUND_PROBE}},
     false,
     0,
     kHost,
     "192.168.192.101",
     {},
     0,
     0},
    {"a requested address in use is refused",
     {},
     {{120, 0, kHost, PROBE_FOUND_PASSIVE}},
     true,
     120,
     kClient,
     "false",
     {120},
     0,
     1},
    {"a requested address used by the asker",
     {},
     {{120, 0, kClient, PROBE_FOUND_PASSIVE}},
     true,
     120,
     kClient,
     "true",
     {},
     0,
     0},
    {"a requested address free and unmarked", {}, {}, true, 120, kClient, "true", {}, 0, 0},
};

class PoolHoldBack : public testing::TestWithParam<hold_case> {
  protected:
    void SetUp() override { tuz_test::clock_stop(); }
    void TearDown() override { tuz_test::clock_release(); }
};

TEST_P(PoolHoldBack, HoldsBackWhatAnotherHostUses) {
    const hold_case &c = GetParam();
    memset(&tuz_marks, 0, sizeof tuz_marks);
    static tuz_dhcp_server s;
    s = tuz_dhcp_server();
    apply_profile(s);
    s.pool_last = c.last;
    const int64_t now = tuz_clock_now();
    for (const auto &[host, end] : c.leased_to_other) {
        lease(s, host, kOther, now + end);
    }
    for (const mark &m : c.marks) {
        tuz_marks.set(m.host, now - m.ago, m.mac, m.how);
    }
    static tuz_dhcp_server before;
    before = s;

    std::string got;
    if (c.ack) {
        got = s.pool_ack(c.ack_host, c.asker) ? "true" : "false";
    } else {
        const uint32_t addr = s.pool_search(c.asker);
        got = inet_ntoa(in_addr{addr});
    }

    EXPECT_EQ(got, c.want);
    for (unsigned h = 0; h < 256; h++) {
        const lease_entry &e = s.pool[h];
        bool held = false;
        for (unsigned x : c.held) {
            held |= x == h;
        }
        if (!held) {
            EXPECT_EQ(memcmp(&e, &before.pool[h], sizeof e), 0) << "entry " << h;
            continue;
        }
        const mark *m = nullptr;
        for (const mark &k : c.marks) {
            m = k.host == h ? &k : m;
        }
        EXPECT_EQ(e.state, LEASE_IN_USE) << "entry " << h;
        EXPECT_EQ(e.expires, now + 60) << "entry " << h;
        EXPECT_EQ(memcmp(e.chaddr, m->mac, 6), 0) << "entry " << h;
        EXPECT_EQ(tuz_marks.expires(h), now + 60) << "the prober's view of entry " << h;
    }
    EXPECT_EQ(s.counters->count[DHCP_COUNT_CONFLICTS_PROBE].load(), c.by_probe);
    EXPECT_EQ(s.counters->count[DHCP_COUNT_CONFLICTS_PASSIVE].load(), c.passively);
}

INSTANTIATE_TEST_SUITE_P(Marks, PoolHoldBack, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<hold_case> &i) {
                             std::string name = i.param.name;
                             for (char &ch : name) {
                                 ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// Held back, the address is given to no one else until its hold ends, and
// is free again then unless the prober saw it in use since.
TEST(PoolHoldBackLifetime, FreeAgainAfterALeaseTime) {
    tuz_test::clock_stop();
    memset(&tuz_marks, 0, sizeof tuz_marks);
    static tuz_dhcp_server s;
    s = tuz_dhcp_server();
    apply_profile(s);
    s.pool_first = 101;
    s.pool_last = 101;
    tuz_marks.set(101, tuz_clock_now(), kHost, PROBE_FOUND_PROBE);
    EXPECT_EQ(s.pool_search(kClient), 0u);
    tuz_test::clock_pass(59);
    EXPECT_EQ(s.pool_search(kClient), 0u);
    tuz_test::clock_pass(1);
    EXPECT_EQ(s.pool_search(kClient), ip("192.168.192.101"));
    tuz_test::clock_release();
}

}  // namespace
