// The counters in the lease file: zero in a new file and in one that is not
// trusted, kept across starts otherwise, each start's time set and the
// starts that found their leases counted, a carry cut short finished.  Each
// start runs in a child of its own, which holds the file's lock for its
// life, as a daemon does; the test reads the file as --metrics does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_lease_file.h"
#include "tests/common/capture.h"
#include "tests/dhcp/dhcp_fixture.h"
#include "tests/dhcp/lease_fixture.h"

namespace {

class LeaseCounters : public LeaseFolder {
  protected:
    // A daemon's start on the file with the profile that change gives, then
    // work on the service it serves.
    void start(const std::function<void(tuz_dhcp_server &)> &change,
               const std::function<void(tuz_dhcp_server &)> &work) {
        tuz_test::captured out = tuz_test::capture([&] {
            tuz_dhcp_server s;
            apply_profile(s);
            s.pool_reservation_add(9, kClient);
            change(s);
            if (lease_file_open(path.c_str(), s) == nullptr) {
                exit(1);
            }
            work(s);
        });
        ASSERT_EQ(out.status, 0) << out.out << out.err;
        last_output = out.out;
    }
    void start(const std::function<void(tuz_dhcp_server &)> &work) {
        start([](tuz_dhcp_server &) {}, work);
    }

    lease_file_copy read() {
        lease_file_copy copy;
        const char *why = nullptr;
        EXPECT_EQ(lease_file_read(path.c_str(), copy, &why), 0) << (why ? why : "");
        return copy;
    }

    std::string last_output;
};

void serve_three(tuz_dhcp_server &s) {
    s.count(DHCP_COUNT_RECEIVED_DISCOVER);
    s.count(DHCP_COUNT_RECEIVED_DISCOVER);
    s.count(DHCP_COUNT_SENT_OFFER);
}
void no_work(tuz_dhcp_server &) {}

TEST_F(LeaseCounters, GoOnAcrossStartsOfATrustedFile) {
    int64_t before = time(nullptr);
    start(serve_three);
    lease_file_copy first = read();
    EXPECT_EQ(first.counts[DHCP_COUNT_RECEIVED_DISCOVER], 2u);
    EXPECT_EQ(first.counts[DHCP_COUNT_SENT_OFFER], 1u);
    EXPECT_EQ(first.counts[DHCP_COUNT_STARTS_WITH_LEASES], 0u) << "a new file has no leases";
    EXPECT_GE(static_cast<int64_t>(first.counts[DHCP_COUNT_START_TIME]), before);
    EXPECT_LE(static_cast<int64_t>(first.counts[DHCP_COUNT_START_TIME]), time(nullptr));

    start(serve_three);
    lease_file_copy second = read();
    EXPECT_EQ(second.counts[DHCP_COUNT_RECEIVED_DISCOVER], 4u);
    EXPECT_EQ(second.counts[DHCP_COUNT_SENT_OFFER], 2u);
    EXPECT_EQ(second.counts[DHCP_COUNT_STARTS_WITH_LEASES], 1u);
    for (unsigned c = 0; c < DHCP_COUNTS; c++) {
        if (c != DHCP_COUNT_RECEIVED_DISCOVER && c != DHCP_COUNT_SENT_OFFER &&
            c != DHCP_COUNT_STARTS_WITH_LEASES && c != DHCP_COUNT_START_TIME) {
            EXPECT_EQ(second.counts[c], 0u) << "count " << c;
        }
    }
}

// A file of another network is not trusted: the counters start again from
// zero.  One of a new profile of the network is: they go on.
TEST_F(LeaseCounters, ZeroedWhenTheFileIsNotTrusted) {
    struct untrusted {
        const char *said;
        std::function<void(tuz_dhcp_server &)> change;
        bool zeroed;
    };
    const untrusted cases[] = {
        {"was written for another network",
         [](tuz_dhcp_server &s) { s.server_ip = ip("10.0.0.7"); }, true},
        {"freed for the new profile", [](tuz_dhcp_server &s) { s.lease_time = 120; }, false},
        {"freed for the new profile", [](tuz_dhcp_server &s) { s.pool_last = 150; }, false},
    };
    for (const untrusted &c : cases) {
        start(serve_three);
        start(c.change, no_work);
        EXPECT_NE(last_output.find(c.said), std::string::npos) << last_output;
        lease_file_copy copy = read();
        EXPECT_EQ(copy.counts[DHCP_COUNT_RECEIVED_DISCOVER] == 0, c.zeroed) << c.said;
        for (unsigned n = 0; n < DHCP_COUNTS && c.zeroed; n++) {
            if (n != DHCP_COUNT_START_TIME) {
                EXPECT_EQ(copy.counts[n], 0u) << c.said << ": count " << n;
            }
        }
        unlink(path.c_str());
    }
}

TEST_F(LeaseCounters, AFileOfTheFormerVersionIsNotTrusted) {
    start(serve_three);
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    lease_file_header h;
    ASSERT_EQ(fread(&h, sizeof h, 1, f), 1u);
    h.version = 1;
    ASSERT_EQ(fseek(f, 0, SEEK_SET), 0);
    ASSERT_EQ(fwrite(&h, sizeof h, 1, f), 1u);
    fclose(f);
    start(no_work);
    EXPECT_NE(last_output.find("is of another version; starting with an empty pool"),
              std::string::npos)
        << last_output;
    EXPECT_EQ(read().counts[DHCP_COUNT_RECEIVED_DISCOVER], 0u);
}

// A daemon killed within a carry leaves the two high words apart: the next
// start makes the count the one the carry was making, and adds on from it.
TEST_F(LeaseCounters, ACarryCutShortIsFinishedAtTheNextStart) {
    start([](tuz_dhcp_server &s) {
        tuz_counter &c = s.counters->count[DHCP_COUNT_RECEIVED_REQUEST];
        c.low = 0xffffffff;
        c.high = 3;
        c.high_again = 2;
    });
    start([](tuz_dhcp_server &s) { s.count(DHCP_COUNT_RECEIVED_REQUEST); });
    EXPECT_EQ(read().counts[DHCP_COUNT_RECEIVED_REQUEST], (uint64_t{3} << 32) + 1);
}

}  // namespace
