// The lease file's flusher: what makes it write (lease_file_changes moves
// with every change of the table or the counters, and with nothing else),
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

struct Change {
    const char *what;
    std::function<void(tuz_dhcp_server &, lease_file &)> make;
};

TEST(LeaseFileChanges, MoveWithEveryChangeOfTheTableOrTheCounters) {
    const Change changes[] = {
        {"a lease stored", [](tuz_dhcp_server &s, lease_file &) { s.pool_store(150, leased(1)); }},
        // Its page was written all the same.
        {"the same lease stored again",
         [](tuz_dhcp_server &s, lease_file &) {
             s.pool_store(150, leased(1));
             s.pool_store(150, leased(1));
         }},
        {"a count", [](tuz_dhcp_server &s, lease_file &) { s.count(DHCP_COUNT_SENT_ACK); }},
        {"a count that carries",
         [](tuz_dhcp_server &s, lease_file &f) {
             f.counters.count[DHCP_COUNT_SENT_ACK].set(0xffffffffu);
             s.count(DHCP_COUNT_SENT_ACK);
         }},
        {"a change cut short", [](tuz_dhcp_server &, lease_file &f) { f.table.seq[150]++; }},
    };
    for (const Change &c : changes) {
        static lease_file f;
        memset(&f, 0, sizeof f);
        tuz_dhcp_server s;
        attach(s, f);
        s.pool_store(120, leased(2));
        const uint64_t before = lease_file_changes(f);
        EXPECT_EQ(lease_file_changes(f), before) << "a read alone";
        c.make(s, f);
        EXPECT_NE(lease_file_changes(f), before) << c.what;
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

TEST_F(Flusher, WritesWhatChangedSinceItsLastWrite) {
    lease_file *f = map_file();
    tuz_dhcp_server s;
    attach(s, *f);
    tuz_lease_flusher flusher;
    flusher.file = f;
    flusher.flushed = lease_file_changes(*f);
    s.pool_store(150, leased(1));
    EXPECT_EQ(flusher.look(), 0);
    EXPECT_EQ(flusher.flushed, lease_file_changes(*f));
    s.count(DHCP_COUNT_SENT_ACK);
    EXPECT_EQ(flusher.look(), 0);
    EXPECT_EQ(flusher.flushed, lease_file_changes(*f));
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
        const uint64_t before = flusher.flushed;
        s.pool_store(150, leased(1));
        int first = flusher.look();
        s.count(DHCP_COUNT_SENT_ACK);
        int second = flusher.look();
        int third = flusher.look();
        exit(first == EINVAL && second == EINVAL && third == EINVAL && flusher.flushed == before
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
