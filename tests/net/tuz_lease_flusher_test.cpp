// The lease file's flusher: what makes it write (lease_file_changes moves
// with every change of the table or the counters, and with nothing else;
// a lease is written at the next look, counts alone once a minute),
// a look that writes a mapped file, and a write that fails, reported once
// and tried again.  Its thread against a serving worker, and the writes as
// the disk sees them, are the lab's (tests/net/durability.sh).
#include "net/tuz_lease_flusher.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_lease_file.h"
#include "tests/common/capture.h"
#include "tests/dhcp/lease_fixture.h"

namespace {

lease_entry leased(uint8_t last) {
    lease_entry e{};
    e.expires = 1000;
    e.chaddr[5] = last;
    e.state = LEASE_ACKED;
    return e;
}

// A server whose pool and counters are those of f.
void attach(tuz_dhcp_server &s, lease_file &f) {
    s.pool_attach(&f.table);
    s.counters = &f.counters;
}

bool operator==(const lease_file_moves &a, const lease_file_moves &b) {
    return a.leases == b.leases && a.counts == b.counts;
}

struct Change {
    const char *what;
    std::function<void(tuz_dhcp_server &, lease_file &)> make;
    bool leases;  // else the counts alone move
};

TEST(LeaseFileChanges, MoveWithEveryChangeOfTheTableOrTheCounters) {
    const Change changes[] = {
        {"a lease stored", [](tuz_dhcp_server &s, lease_file &) { s.pool_store(150, leased(1)); },
         true},
        // Its page was written all the same.
        {"the same lease stored again",
         [](tuz_dhcp_server &s, lease_file &) {
             s.pool_store(150, leased(1));
             s.pool_store(150, leased(1));
         },
         true},
        {"a count", [](tuz_dhcp_server &s, lease_file &) { s.count(DHCP_COUNT_SENT_ACK); }, false},
        {"a count that carries",
         [](tuz_dhcp_server &s, lease_file &f) {
             f.counters.count[DHCP_COUNT_SENT_ACK].set(0xffffffffu);
             s.count(DHCP_COUNT_SENT_ACK);
         },
         false},
        {"a change cut short", [](tuz_dhcp_server &, lease_file &f) { f.table.seq[150]++; }, true},
    };
    for (const Change &c : changes) {
        static lease_file f;
        memset(&f, 0, sizeof f);
        tuz_dhcp_server s;
        attach(s, f);
        s.pool_store(120, leased(2));
        const lease_file_moves before = lease_file_changes(f);
        EXPECT_TRUE(lease_file_changes(f) == before) << "a read alone";
        c.make(s, f);
        const lease_file_moves after = lease_file_changes(f);
        EXPECT_EQ(after.leases != before.leases, c.leases) << c.what;
        EXPECT_EQ(after.counts != before.counts, !c.leases) << c.what;
    }
}

class Flusher : public LeaseFolder {
  protected:
    // The file at path, sized and mapped shared.
    lease_file *map_file() {
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, sizeof(lease_file)), 0);
        void *map = mmap(nullptr, sizeof(lease_file), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        EXPECT_NE(map, MAP_FAILED);
        return static_cast<lease_file *>(map);
    }
};

// Each look: what changed before it, and whether it writes.  A lease goes
// at the next look; counts alone wait until a minute of looks has passed
// since the last write, and go with a lease's write before that.
struct look_case {
    const char *what;
    std::vector<std::pair<const char *, bool>> looks;  // "lease", "count" or "": written
};

TEST_F(Flusher, WritesALeaseAtOnceAndCountsAloneOnceAMinute) {
    const unsigned minute = tuz_lease_flusher::kCountsLooks;
    std::vector<std::pair<const char *, bool>> counting(minute - 1, {"count", false});
    counting.push_back({"count", true});
    counting.push_back({"count", false});
    std::vector<std::pair<const char *, bool>> with_lease = {{"count", false}, {"lease", true}};
    with_lease.insert(with_lease.end(), minute - 1, {"count", false});
    with_lease.push_back({"", true});
    std::vector<std::pair<const char *, bool>> idle(minute + 1, {"", false});
    idle.push_back({"count", true});
    const look_case kLooks[] = {
        {"a lease", {{"lease", true}, {"", false}, {"lease", true}}},
        {"a count a second", counting},
        {"counts, then a lease that takes them", with_lease},
        {"counts after a quiet minute", idle},
    };
    lease_file *f = map_file();
    for (const look_case &c : kLooks) {
        tuz_dhcp_server s;
        attach(s, *f);
        tuz_lease_flusher flusher;
        flusher.file = f;
        flusher.flushed = lease_file_changes(*f);
        unsigned n = 0;
        for (const auto &[change, written] : c.looks) {
            const lease_file_moves before = flusher.flushed;
            if (strcmp(change, "lease") == 0) {
                s.pool_store(150, leased(static_cast<uint8_t>(n)));
            } else if (strcmp(change, "count") == 0) {
                s.count(DHCP_COUNT_DROPPED_SHORT);
            }
            EXPECT_EQ(flusher.look(), 0);
            EXPECT_EQ(!(flusher.flushed == before), written) << c.what << ", look " << n;
            if (written) {
                EXPECT_TRUE(flusher.flushed == lease_file_changes(*f)) << c.what << ", look " << n;
            }
            n++;
        }
    }
    munmap(f, sizeof(lease_file));
}

// msync takes a page's start only: a record one word past one cannot be
// written, on every platform.
TEST(FlusherFailing, ReportsEachErrnoOnceAndTriesAgainAtEveryLook) {
    tuz_test::captured c = tuz_test::capture([] {
        alignas(65536) static char pages[sizeof(lease_file) + 8];
        lease_file &f = *reinterpret_cast<lease_file *>(pages + 8);
        tuz_dhcp_server s;
        attach(s, f);
        tuz_lease_flusher flusher;
        flusher.file = &f;
        flusher.flushed = lease_file_changes(f);
        const lease_file_moves before = flusher.flushed;
        s.pool_store(150, leased(1));
        int first = flusher.look();
        s.count(DHCP_COUNT_SENT_ACK);
        int second = flusher.look();
        int third = flusher.look();
        exit(first == EINVAL && second == EINVAL && third == EINVAL &&
                     flusher.flushed.leases == before.leases
                 ? 0
                 : 1);
    });
    EXPECT_EQ(c.status, 0) << "each look tries again and fails, and nothing counts as written";
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, std::string("!! leases: the file cannot be written to the disk; trying again "
                                 "each second\n"
                                 "msync(file, sizeof(lease_file), MS_SYNC)\n   ^ERROR: ") +
                         std::to_string(EINVAL) + ", " + strerror(EINVAL) + "\n\n");
}

}  // namespace
