// --metrics on a copy of a lease file made here: every count shows once, with
// its value whole past 32 bits, in a family of its own that has its HELP and
// TYPE lines; the pool's gauges count each entry by the state --leases
// shows, and add up to the size.  Python's Prometheus parser reads the real
// daemon's output in the lab test (tests/net/metrics.sh).
#include "readers/tuz_metrics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/common/capture.h"

namespace {

const int64_t kPermanent = INT64_MAX;
const int64_t kNow = 1800000000;   // Unix time of the reading
const int64_t kZero = kNow - 500;  // when the boot's clock read 0

lease_boot this_boot() {
    lease_boot b{};
    strcpy(b.id, "boot-1");
    b.wall = kZero;
    b.now = kNow - kZero;
    return b;
}

// A file of the 192.168.192.0/24 profile, range 101..199, on this_boot.
lease_file_copy base_copy() {
    lease_file_copy c;
    memset(&c, 0, sizeof c);
    c.header.pool_first = 101;
    c.header.pool_last = 199;
    strcpy(c.header.boot_id, "boot-1");
    c.header.boot_wall = kZero;
    return c;
}

void give(lease_file_copy &c, unsigned host, lease_state state, int64_t ends_in) {
    lease_entry &e = c.entries[host];
    e.state = state;
    e.expires = state == LEASE_RESERVED ? kPermanent : kNow - kZero + ends_in;
    if (state != LEASE_DECLINED) {
        e.chaddr[0] = 2;
        e.chaddr[5] = host;
    }
}

// The samples of the text by series, and the families that have HELP and
// TYPE lines, each counted.
struct parsed {
    std::map<std::string, std::string> samples;
    std::map<std::string, int> helps, types;
    std::set<std::string> families_of_samples;
    int repeated = 0;
};

parsed parse(const std::string &text) {
    parsed p;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first, name;
        words >> first;
        if (first == "#") {
            std::string kind;
            words >> kind >> name;
            (kind == "HELP" ? p.helps : p.types)[name]++;
            continue;
        }
        std::string value;
        words >> value;
        p.repeated += p.samples.count(first);
        p.samples[first] = value;
        p.families_of_samples.insert(first.substr(0, first.find('{')));
    }
    return p;
}

std::string print(const lease_file_copy &c) {
    tuz_test::captured out = tuz_test::capture([&] { metrics_print(c, this_boot(), kNow); });
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    return out.out;
}

TEST(Metrics, EveryCountOnceWithItsValue) {
    lease_file_copy c = base_copy();
    for (unsigned n = 0; n < DHCP_COUNTS; n++) {
        c.counts[n] = (uint64_t{n + 1} << 32) + n;  // each its own, past 32 bits
    }
    parsed p = parse(print(c));
    EXPECT_EQ(p.repeated, 0);
    std::map<std::string, int> shown;  // values of counts, as printed
    for (const auto &[series, value] : p.samples) {
        shown[value]++;
    }
    for (unsigned n = 0; n < DHCP_COUNTS; n++) {
        EXPECT_EQ(shown[std::to_string(c.counts[n])], 1) << "count " << n;
    }
    for (const std::string &family : p.families_of_samples) {
        EXPECT_EQ(p.helps[family], 1) << family;
        EXPECT_EQ(p.types[family], 1) << family;
    }
    EXPECT_EQ(p.helps.size(), p.families_of_samples.size());
    EXPECT_EQ(p.samples["tuz_dhcpd_messages_received_total{type=\"discover\"}"], "4294967296");
    EXPECT_EQ(p.samples["tuz_dhcpd_start_time_seconds"],
              std::to_string(c.counts[DHCP_COUNT_START_TIME]));
}

// Leased, offered, declined and reserved while their leases run, in the
// range or reserved outside it; a lease that has ended is free; an entry
// outside the range that is no reservation is not the pool's.
TEST(Metrics, PoolByStateAddsUpToItsSize) {
    struct pool_case {
        const char *what;
        bool other_boot;  // read after a reboot: the entries count on the boot before
    };
    for (const pool_case &pc : {pool_case{"this boot", false}, pool_case{"after a reboot", true}}) {
        lease_file_copy c = base_copy();
        give(c, 101, LEASE_ACKED, 30);
        give(c, 102, LEASE_ACKED, 30);
        give(c, 103, LEASE_OFFERED, 30);
        give(c, 104, LEASE_DECLINED, 30);
        give(c, 105, LEASE_ACKED, -1);  // ended
        give(c, 150, LEASE_RESERVED, 0);
        give(c, 9, LEASE_RESERVED, 0);
        give(c, 50, LEASE_ACKED, 30);  // outside the range, unchecked
        lease_boot boot = this_boot();
        if (pc.other_boot) {
            strcpy(boot.id, "boot-2");
            boot.now = 20;
        }
        tuz_test::captured out = tuz_test::capture([&] { metrics_print(c, boot, kNow); });
        parsed p = parse(out.out);
        const std::string g = "tuz_dhcpd_pool_addresses{state=\"";
        EXPECT_EQ(p.samples["tuz_dhcpd_pool_size_addresses"], "100") << pc.what;
        EXPECT_EQ(p.samples[g + "leased\"}"], "2") << pc.what;
        EXPECT_EQ(p.samples[g + "offered\"}"], "1") << pc.what;
        EXPECT_EQ(p.samples[g + "declined\"}"], "1") << pc.what;
        EXPECT_EQ(p.samples[g + "reserved\"}"], "2") << pc.what;
        EXPECT_EQ(p.samples[g + "free\"}"], "94") << pc.what;
    }
}

}  // namespace
