// A probing build's pool: the free entries that the prober marked in use
// are held back by the pool's own search and test, on a stopped clock.
// Each case sets up entries and marks, asks the pool once, and checks what
// it answers, which entries it held back, for whom, and what it counted.
// Then the trace of messages whose answer held addresses back, as the
// handling thread and the console's writer write it; and the lease file of
// a build without the prober, taken over.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_lease_file.h"
#include "dhcp/tuz_probe_marks.h"
#include "support/tuz_sink.h"
#include "tests/common/capture.h"
#include "tests/common/fake_clock.h"
#include "tests/dhcp/dhcp_fixture.h"
#include "tests/dhcp/lease_fixture.h"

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

// A table's cases, each on a stopped clock, named by their text.
template <typename T>
class StoppedClock : public testing::TestWithParam<T> {
  protected:
    void SetUp() override { tuz_test::clock_stop(); }
    void TearDown() override { tuz_test::clock_release(); }
};

template <typename T>
std::string case_name(const testing::TestParamInfo<T> &i) {
    std::string name = i.param.name;
    for (char &ch : name) {
        ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

using PoolHoldBack = StoppedClock<hold_case>;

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

INSTANTIATE_TEST_SUITE_P(Marks, PoolHoldBack, testing::ValuesIn(kCases), case_name<hold_case>);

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

// With leases of an hour, a hold lasts a minute: taken again while the
// host's mark holds, as the same conflict, counted once; not taken again
// once the prober freed the mark (nothing answered its check).
TEST(PoolHoldBackLifetime, AMinuteAtATimeWithLongLeases) {
    tuz_test::clock_stop();
    memset(&tuz_marks, 0, sizeof tuz_marks);
    static tuz_dhcp_server s;
    s = tuz_dhcp_server();
    apply_profile(s);
    s.lease_time = 3600;
    s.pool_first = 101;
    s.pool_last = 101;
    tuz_marks.set(101, tuz_clock_now(), kHost, PROBE_FOUND_PASSIVE);
    EXPECT_EQ(s.pool_search(kClient), 0u);
    EXPECT_EQ(s.pool[101].expires, tuz_clock_now() + 60);
    tuz_test::clock_pass(60);
    EXPECT_EQ(s.pool_search(kClient), 0u) << "the host still claims it";
    EXPECT_EQ(s.pool[101].expires, tuz_clock_now() + 60);
    EXPECT_EQ(s.counters->count[DHCP_COUNT_CONFLICTS_PASSIVE].load(), 1u);
    tuz_marks.clear(101);
    tuz_test::clock_pass(59);
    EXPECT_EQ(s.pool_search(kClient), 0u) << "the hold runs to its end";
    tuz_test::clock_pass(1);
    EXPECT_EQ(s.pool_search(kClient), ip("192.168.192.101"));
    EXPECT_EQ(s.counters->count[DHCP_COUNT_CONFLICTS_PASSIVE].load(), 1u);
    tuz_test::clock_release();
}

// A request from kClient: its fixed part, option 53 of type, then options
// (each code, length, value), then the end option.
std::string request(uint8_t type, const std::vector<uint8_t> &options) {
    dhcp_packet m{};
    m.op = 1;
    m.htype = 1;
    m.hlen = 6;
    m.xid = htonl(0x35);
    memcpy(m.chaddr, kClient, 6);
    const uint8_t cookie[4] = {99, 130, 83, 99};
    memcpy(m.magic_cookie, cookie, 4);
    m.options[0] = DHCP_PAR_MESSAGE_TYPE;
    m.options[1] = 1;
    m.options[2] = type;
    std::string b(reinterpret_cast<const char *>(&m), sizeof m);
    b.append(options.begin(), options.end());
    b += '\xff';
    return b;
}

struct trace_case {
    const char *name;
    std::vector<mark> marks;
    unsigned last;  // the range's last host number
    std::string datagram;
    // The trace after the message's first two lines; %s: where the lease's
    // end shows, which the case's own clock sets.
    const char *want;
};

const uint8_t kSeen[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x66};
const std::string kHeader = ":: tuz_dhcp_server::process_packet()\n02:00:00:00:00:aa  DHCP %s  \n";

const trace_case kTraces[] = {
    {"two held back by the search, in its order",
     {{101, 0, kHost, PROBE_FOUND_PROBE}, {102, 3, kSeen, PROBE_FOUND_PASSIVE}},
     199,
     request(DHCP_DISCOVER, {}),
     "in use by 02:00:00:00:00:65 (probed): 192.168.192.101 held back, "
     "in use by 02:00:00:00:00:66 (seen): 192.168.192.102 held back, "
     "expires:%s [lease] ::   DHCP offer 192.168.192.103\n\n"},
    {"the address asked for, after the asking",
     {{120, 0, kSeen, PROBE_FOUND_PASSIVE}},
     199,
     request(DHCP_REQUEST, {50, 4, 192, 168, 192, 120, 54, 4, 192, 168, 192, 7}),
     "[50, len:4] [54, len:4] IP requested: 192.168.192.120, "
     "in use by 02:00:00:00:00:66 (seen): 192.168.192.120 held back,  ::   DHCP NAK "
     "0.0.0.0\n\n"},
    {"both: the search's before the asking, the asked one after",
     {{101, 0, kHost, PROBE_FOUND_PROBE}, {120, 0, kSeen, PROBE_FOUND_PASSIVE}},
     199,
     request(DHCP_DISCOVER, {50, 4, 192, 168, 192, 120}),
     "[50, len:4] in use by 02:00:00:00:00:65 (probed): 192.168.192.101 held back, "
     "IP requested: 192.168.192.120, "
     "in use by 02:00:00:00:00:66 (seen): 192.168.192.120 held back, "
     "expires:%s [lease] ::   DHCP offer 192.168.192.102\n\n"},
    {"the range held back whole: no reply",
     {{101, 0, kHost, PROBE_FOUND_PROBE}},
     101,
     request(DHCP_DISCOVER, {}),
     "in use by 02:00:00:00:00:65 (probed): 192.168.192.101 held back, "},
    {"another server chosen, by a client with no entry",
     {{101, 0, kHost, PROBE_FOUND_PROBE}},
     199,
     request(DHCP_REQUEST, {54, 4, 192, 168, 192, 9}),
     "[54, len:4] in use by 02:00:00:00:00:65 (probed): 192.168.192.101 held back, "},
};

using HoldBackTrace = StoppedClock<trace_case>;

TEST_P(HoldBackTrace, ShowsWhatWasHeldBackWhereItHappened) {
    const trace_case &c = GetParam();
    const DHCP_VALUE_MESSAGE_TYPE type = static_cast<DHCP_VALUE_MESSAGE_TYPE>(c.datagram[242]);
    char end[32];
    snprintf(
        end, sizeof end, "%llx",
        static_cast<unsigned long long>(tuz_clock_wall(tuz_clock_now() + 60, tuz_clock_now())));
    char want[1024];
    snprintf(want, sizeof want, (kHeader + c.want).c_str(),
             type == DHCP_DISCOVER ? "discover" : "request", end);
    for (bool batched : {false, true}) {
        tuz_test::captured got = tuz_test::capture([&] {
            memset(&tuz_marks, 0, sizeof tuz_marks);
            static tuz_dhcp_server s;
            s = tuz_dhcp_server();
            apply_profile(s);
            s.pool_last = c.last;
            s.so = socket(AF_INET, SOCK_DGRAM, 0);
            int one = 1;
            setsockopt(s.so, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
            for (const mark &m : c.marks) {
                tuz_marks.set(m.host, tuz_clock_now() - m.ago, m.mac, m.how);
            }
            if (batched) {
                sink_batch();
            }
            s.print = 1;
            std::vector<char> buf(4096);
            memcpy(buf.data(), c.datagram.data(), c.datagram.size());
            s.process_packet(buf.data(), buf.data() + buf.size(), buf.data() + c.datagram.size());
            sink_end_message();
            exit(0);
        });
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, want) << (batched ? "by the writer" : "by the handling thread");
    }
}

INSTANTIATE_TEST_SUITE_P(Traces, HoldBackTrace, testing::ValuesIn(kTraces), case_name<trace_case>);

}  // namespace

namespace {

// The bytes of a file of version 4, as the same build without the prober
// writes it for the profile of s: a lease of .120 to kClient, 7 ACKs sent.
std::string unprobed_file(const tuz_dhcp_server &s) {
    static tuz_dhcp_server leased;
    leased = s;
    lease(leased, 120, kClient, tuz_clock_now() + 30);
    leased.pool[120].state = LEASE_ACKED;
    static lease_file f;
    lease_init(f, leased, lease_this_boot());
    f.counters.count[DHCP_COUNT_SENT_ACK].set(7);
    f.header.version = 4;
    f.header.size =
        offsetof(lease_file, counters) + sizeof(tuz_counter) * DHCP_COUNT_CONFLICTS_PROBE;
    f.header.checksum = lease_header_checksum(f.header);
    return std::string(reinterpret_cast<const char *>(&f), f.header.size);
}

struct take_over_case {
    const char *name;
    void (*change)(std::string &file);
    bool taken;
};

lease_file_header &header_of(std::string &file) {
    return *reinterpret_cast<lease_file_header *>(file.data());
}

const take_over_case kTakeOvers[] = {
    {"as written", [](std::string &) {}, true},
    {"a damaged header", [](std::string &f) { header_of(f).boot_wall++; }, false},
    {"cut short", [](std::string &f) { f.pop_back(); }, false},
    {"this size, version 4",
     [](std::string &f) {
         f.resize(sizeof(lease_file));
         header_of(f).size = sizeof(lease_file);
         header_of(f).checksum = lease_header_checksum(header_of(f));
     },
     false},
    {"another version",
     [](std::string &f) {
         header_of(f).version = 1;
         header_of(f).checksum = lease_header_checksum(header_of(f));
     },
     false},
};

using LeaseTakeOver = StoppedClock<take_over_case>;

TEST_P(LeaseTakeOver, KeepsTheLeasesAndCountsOfAFileWithoutTheProber) {
    const take_over_case &c = GetParam();
    static tuz_dhcp_server s;
    s = tuz_dhcp_server();
    apply_profile(s);
    std::string file = unprobed_file(s);
    c.change(file);
    static lease_file image;
    const char *written = lease_take_over(file.data(), file.size(), image);
    ASSERT_EQ(written != nullptr, c.taken);
    if (!c.taken) {
        return;
    }
    EXPECT_STREQ(written, "was written without the prober");
    EXPECT_EQ(lease_check(&image, sizeof image, lease_header(s, lease_this_boot())), nullptr);
    EXPECT_EQ(memcmp(&image.table, file.data() + offsetof(lease_file, table), sizeof image.table),
              0);
    EXPECT_EQ(image.counters.count[DHCP_COUNT_SENT_ACK].load(), 7u);
    EXPECT_EQ(image.counters.count[DHCP_COUNT_CONFLICTS_PROBE].load(), 0u);
    EXPECT_EQ(image.counters.count[DHCP_COUNT_CONFLICTS_PASSIVE].load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, LeaseTakeOver, testing::ValuesIn(kTakeOvers),
                         case_name<take_over_case>);

// The files of the earlier layout, with and without the prober's counts.
struct layout_48_case {
    const char *name;
    uint32_t version;
    size_t counts;
    const char *written;
};

const layout_48_case kLayouts48[] = {
    {"version_2", 2, lease_counts_48_unprobed,
     "was written by an earlier version without the prober"},
    {"version_3", 3, lease_counts_48_all, "was written by an earlier version"},
};

using LeaseTakeOver48 = StoppedClock<layout_48_case>;

TEST_P(LeaseTakeOver48, KeepsTheLeasesAndCountsOfTheEarlierLayout) {
    const layout_48_case &c = GetParam();
    static tuz_dhcp_server s;
    s = tuz_dhcp_server();
    apply_profile(s);
    static lease_file f;
    lease(s, 120, kClient, tuz_clock_now() + 30);
    s.pool[120].state = LEASE_ACKED;
    lease_init(f, s, lease_this_boot());
    f.counters.count[DHCP_COUNT_SENT_ACK].set(7);
    f.counters.count[DHCP_COUNT_CONFLICTS_PASSIVE].set(3);
    const std::string file = lease_file_48(f, c.version, c.counts);
    static lease_file image;
    EXPECT_STREQ(lease_take_over(file.data(), file.size(), image), c.written);
    EXPECT_EQ(lease_check(&image, sizeof image, lease_header(s, lease_this_boot())), nullptr);
    EXPECT_EQ(memcmp(&image.table, &f.table, sizeof f.table), 0);
    EXPECT_EQ(image.counters.count[DHCP_COUNT_SENT_ACK].load(), 7u);
    EXPECT_EQ(image.counters.count[DHCP_COUNT_CONFLICTS_PASSIVE].load(),
              c.counts == lease_counts_48_all ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, LeaseTakeOver48, testing::ValuesIn(kLayouts48),
                         case_name<layout_48_case>);

// A start on the file: its leases kept for the same network, and an empty
// pool for another, as for any file.
TEST(LeaseTakeOverStart, KeptForItsNetworkOnly) {
    char dir[] = "/tmp/tuz_take_over.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const char *server_ip : {"192.168.192.7", "10.0.0.7"}) {
        static tuz_dhcp_server s;
        s = tuz_dhcp_server();
        apply_profile(s);
        const std::string path = std::string(dir) + "/leases." + server_ip;
        std::ofstream(path, std::ios::binary) << unprobed_file(s);
        s.server_ip = ip(server_ip);
        ASSERT_NE(lease_file_open(path.c_str(), s), nullptr) << path;
        const bool kept = s.server_ip == ip("192.168.192.7");
        EXPECT_EQ(memcmp(s.pool[120].chaddr, kClient, 6) == 0, kept) << server_ip;
        EXPECT_EQ(s.pool[120].expires > tuz_clock_now(), kept) << server_ip;
        EXPECT_EQ(s.counters->count[DHCP_COUNT_SENT_ACK].load(), kept ? 7u : 0u) << server_ip;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), sizeof(lease_file));
        unlink(path.c_str());
    }
    rmdir(dir);
}

}  // namespace
