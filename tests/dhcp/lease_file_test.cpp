// The lease file: what it trusts, what it loads, how it carries lease ends
// across a reboot, that a killed writer never leaves an entry torn, and the
// table that --leases prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_lease_file.h"
#include "readers/tuz_lease_table.h"
#include "support/tuz_clock.h"
#include "tests/common/capture.h"
#include "tests/dhcp/dhcp_fixture.h"
#include "tests/dhcp/lease_fixture.h"

namespace {

// The clock reading at which the fixed cases take place. It is large enough that ends a few
// seconds earlier are still positive.
const int64_t kNow = 100000;
// The zero address stands for no client, as free and declined entries have it.
const uint8_t kNobody6[6] = {};
// The second value is the wall time at clock reading 0, so adding the third gives the present:
// 1700100000, which is 2023-11-16 02:00:00 UTC.
const lease_boot kBoot = {"boot-a", 1700000000, kNow};

// A server with the start-up profile and its reservation of host 9.
struct profiled {
    tuz_dhcp_server s;
    profiled() {
        apply_profile(s);
        s.pool_reservation_add(9, kOther);
    }
};

// Starting from zero gives the name and its length defined values, which matters because whole
// entries are compared with memcmp.
lease_entry entry(const uint8_t *mac, int64_t expires, uint8_t state) {
    lease_entry e{};
    e.expires = expires;
    memcpy(e.chaddr, mac, 6);
    e.state = state;
    return e;
}

// --- the header -------------------------------------------------------------

struct header_case {
    const char *name;
    // May change the file's contents or just the size that lease_check is told; the buffer itself
    // keeps its full length.
    std::function<void(lease_file &, size_t &)> spoil;
    const char *why;
};

class Header : public testing::TestWithParam<header_case> {};

// Makes a sound file, spoils one thing in it and compares the reason that lease_check gives with
// the expected one.
TEST_P(Header, TrustsOnlyAFileOfThisProfile) {
    const header_case &c = GetParam();
    profiled p;
    // The storage is shared by all the cases, so each must initialise it again before spoiling it.
    static lease_file f;
    lease_init(f, p.s, kBoot);
    size_t size = sizeof f;
    c.spoil(f, size);
    // The header to match is built afresh from the unchanged profile, so whatever differs comes
    // from the spoiling.
    const char *why = lease_check(&f, size, lease_header(p.s, kBoot));
    if (c.why == nullptr) {
        EXPECT_EQ(why, nullptr) << why;
    } else {
        ASSERT_NE(why, nullptr);
        EXPECT_STREQ(why, c.why);
    }
}

// The header of a sound file written for the profile as change leaves it.
std::function<void(lease_file &, size_t &)> written_for(void (*change)(tuz_dhcp_server &)) {
    // The function pointer is captured by value, since the returned function runs long after this
    // call has ended.
    return [change](lease_file &f, size_t &) {
        profiled other;
        change(other.s);
        // lease_header builds a complete header with a matching checksum, so the check gets past
        // corruption and reaches the comparison with the profile.
        f.header = lease_header(other.s, kBoot);
    };
}

// The order of the checks shows in the reasons. A changed version is reported as such although the
// checksum no longer fits, so it is looked at first. A changed boot_wall has no message of its own
// and shows up through the checksum. Taking 48 bytes off the end leaves the header whole, so only
// the size gives that away.
INSTANTIATE_TEST_SUITE_P(
    Cases, Header,
    testing::Values(
        header_case{"sound", [](lease_file &, size_t &) {}, nullptr},
        header_case{"empty", [](lease_file &, size_t &size) { size = 0; }, "is new"},
        header_case{"shorter_than_its_magic", [](lease_file &, size_t &size) { size = 5; },
                    "is not a lease file"},
        header_case{"shorter_than_a_header", [](lease_file &, size_t &size) { size = 40; },
                    "is cut short"},
        header_case{"magic", [](lease_file &f, size_t &) { f.header.magic[0] = 'x'; },
                    "is not a lease file"},
        header_case{"version", [](lease_file &f, size_t &) { f.header.version++; },
                    "is of another version"},
        header_case{"size_field", [](lease_file &f, size_t &) { f.header.size--; }, "is corrupt"},
        header_case{"checksum", [](lease_file &f, size_t &) { f.header.boot_wall++; },
                    "is corrupt"},
        header_case{"cut_short", [](lease_file &, size_t &size) { size -= 48; }, "is cut short"},
        header_case{"network",
                    written_for([](tuz_dhcp_server &s) { s.server_ip = ip("10.0.5.1"); }),
                    "was written for another network"},
        header_case{"netmask",
                    written_for([](tuz_dhcp_server &s) { s.netmask = ip("255.255.0.0"); }),
                    "was written for another network"},
        header_case{"first_of_range", written_for([](tuz_dhcp_server &s) { s.pool_first = 100; }),
                    "was written for another range"},
        header_case{"last_of_range", written_for([](tuz_dhcp_server &s) { s.pool_last = 200; }),
                    "was written for another range"},
        header_case{"reservations",
                    written_for([](tuz_dhcp_server &s) { s.pool_reservation_add(9, kClient); }),
                    "was written for other reservations"},
        header_case{"lease_time", written_for([](tuz_dhcp_server &s) { s.lease_time = 3600; }),
                    "was written for another lease time"}),
    [](const testing::TestParamInfo<header_case> &i) { return std::string(i.param.name); });

TEST(Header, ALongerFileIsNotTrusted) {
    profiled p;
    // One byte more than a lease file. The header and table are sound, so the extra length alone
    // must cause the refusal.
    static char buf[sizeof(lease_file) + 1];
    lease_init(*reinterpret_cast<lease_file *>(buf), p.s, kBoot);
    EXPECT_STREQ(lease_check(buf, sizeof buf, lease_header(p.s, kBoot)),
                 "is longer than a lease file");
}

// Against a, b has another client on the same host and c has the same client on another host; both
// must give a different value. A second record with equal reservations must give the same one.
TEST(Header, ReservationsAreTheProfilesHostsAndClients) {
    profiled a, b, c;
    b.s.pool_reservation_add(9, kClient);
    c.s.pool_reservation_delete(9);
    c.s.pool_reservation_add(10, kOther);
    EXPECT_NE(lease_reservations(a.s), lease_reservations(b.s));
    EXPECT_NE(lease_reservations(a.s), lease_reservations(c.s));
    EXPECT_EQ(lease_reservations(a.s), lease_reservations(profiled().s));
}

// --- loading ----------------------------------------------------------------

struct entry_case {
    const char *name;
    unsigned host;
    lease_entry stored;
    bool kept;  // else freed: all zero
};

class Load : public testing::TestWithParam<entry_case> {};

// Puts one entry into an otherwise fresh file, loads it and checks that the entry is either
// untouched to the last byte or zeroed.
TEST_P(Load, UsesOnlySoundEntries) {
    const entry_case &c = GetParam();
    profiled p;
    static lease_file f;
    lease_init(f, p.s, kBoot);
    // Written directly and not through pool_store, so that the undo copy and the sequence numbers
    // play no part.
    f.table.entries[c.host] = c.stored;

    lease_load load = lease_load_trusted(f, p.s, kBoot);

    const lease_entry &e = p.s.pool[c.host];
    // Compares addresses: loading attaches the file's table to the server, so later changes to the
    // pool go straight into the file.
    EXPECT_EQ(p.s.pool, f.table.entries) << "the file is the pool";
    if (c.kept) {
        EXPECT_EQ(memcmp(&e, &c.stored, sizeof e), 0);
        EXPECT_EQ(load.freed, 0u);
    } else {
        const lease_entry zero{};
        EXPECT_EQ(memcmp(&e, &zero, sizeof e), 0);
        EXPECT_EQ(load.freed, 1u);
    }
    // Only leases still running are counted. One that ended 5 seconds ago stays in the pool so its
    // client can be known again, but adds 0, and the reservation of host 9 is not counted either.
    EXPECT_EQ(load.kept, c.kept && c.stored.expires > kNow ? 1u : 0u);
    // The reservation is the profile's, whatever the file held.
    EXPECT_EQ(p.s.pool[9].expires, kPermanent);
    EXPECT_EQ(memcmp(p.s.pool[9].chaddr, kOther, 6), 0);
}

// The entry of a client known by its identifier.
lease_entry identified(lease_entry e) {
    e.client_id = 0x5eed;
    return e;
}

// Fills the whole name field whatever the length says, so a length of 33 is wrong by its number
// alone and not by the bytes.
lease_entry named(lease_entry e, uint8_t len) {
    e.host_name_len = len;
    memset(e.host_name, 'n', sizeof e.host_name);
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Load,
    testing::Values(
        entry_case{"leased", 150, entry(kClient, kNow + 30, LEASE_ACKED), true},
        entry_case{"offered", 101, entry(kClient, kNow + 60, LEASE_OFFERED), true},
        entry_case{"declined", 120, entry(kNobody6, kNow + 60, LEASE_DECLINED), true},
        entry_case{"ended_keeps_its_client", 130, entry(kClient, kNow - 5, LEASE_ACKED), true},
        entry_case{"named_32", 150, named(entry(kClient, kNow + 30, LEASE_ACKED), 32), true},
        entry_case{"name_longer_than_its_field", 150,
                   named(entry(kClient, kNow + 30, LEASE_ACKED), 33), false},
        entry_case{"ends_later_than_a_lease_time", 150, entry(kClient, kNow + 61, LEASE_ACKED),
                   false},
        entry_case{"permanent_not_in_the_profile", 150, entry(kClient, kPermanent, LEASE_RESERVED),
                   false},
        entry_case{"outside_the_range", 50, entry(kClient, kNow + 30, LEASE_ACKED), false},
        entry_case{"unknown_state", 150, entry(kClient, kNow + 30, 9), false},
        entry_case{"running_without_a_state", 150, entry(kClient, kNow + 30, LEASE_FREE), false},
        entry_case{"leased_to_nobody", 150, entry(kNobody6, kNow + 30, LEASE_ACKED), false},
        entry_case{"declined_naming_a_client", 150, entry(kClient, kNow + 30, LEASE_DECLINED),
                   false},
        entry_case{"leased_to_an_identifier_alone", 150,
                   identified(entry(kNobody6, kNow + 30, LEASE_ACKED)), true},
        entry_case{"declined_naming_an_identifier", 150,
                   identified(entry(kNobody6, kNow + 30, LEASE_DECLINED)), false}),
    [](const testing::TestParamInfo<entry_case> &i) { return std::string(i.param.name); });

// A file of another profile of the network: each entry of the start-up
// profile's file (range 101-199, lease time 60 s, host 9 reserved to
// kOther) as a start for the new profile leaves it.
const uint8_t kThird[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xcc};

struct fit_case {
    const char *name;
    void (*change)(tuz_dhcp_server &);  // the old profile made the new one
    unsigned host;
    lease_entry stored;
    lease_entry want;
    unsigned kept;
    unsigned freed;
};

class NewProfile : public testing::TestWithParam<fit_case> {};

TEST_P(NewProfile, KeepsWhatStillFits) {
    const fit_case &c = GetParam();
    static lease_file f;
    {
        profiled old;
        lease_init(f, old.s, kBoot);
    }
    f.table.entries[c.host] = c.stored;
    profiled p;
    c.change(p.s);

    lease_load load = lease_load_trusted(f, p.s, kBoot);

    EXPECT_TRUE(load.new_profile);
    EXPECT_EQ(memcmp(&p.s.pool[c.host], &c.want, sizeof c.want), 0)
        << p.s.pool[c.host].expires << " " << unsigned(p.s.pool[c.host].state);
    EXPECT_EQ(load.kept, c.kept);
    EXPECT_EQ(load.freed, c.freed);
    const lease_file_header want = lease_header(p.s, kBoot);
    EXPECT_EQ(memcmp(&f.header, &want, sizeof want), 0) << "the header is the new profile's";
}

const lease_entry kLeased = entry(kClient, kNow + 30, LEASE_ACKED);
const lease_entry kNothing{};

INSTANTIATE_TEST_SUITE_P(
    Changes, NewProfile,
    testing::Values(
        fit_case{"inside_a_wider_range", [](tuz_dhcp_server &s) { s.pool_last = 250; }, 150,
                 kLeased, kLeased, 1, 0},
        fit_case{"outside_a_narrower_range", [](tuz_dhcp_server &s) { s.pool_last = 140; }, 150,
                 kLeased, kNothing, 0, 1},
        fit_case{"ended_outside_it", [](tuz_dhcp_server &s) { s.pool_last = 140; }, 150,
                 entry(kClient, kNow - 5, LEASE_ACKED), kNothing, 0, 0},
        fit_case{"cut_to_a_shorter_lease_time", [](tuz_dhcp_server &s) { s.lease_time = 20; }, 150,
                 kLeased, entry(kClient, kNow + 20, LEASE_ACKED), 1, 0},
        fit_case{"its_end_under_a_longer_one", [](tuz_dhcp_server &s) { s.lease_time = 120; }, 150,
                 named(identified(kLeased), 3), named(identified(kLeased), 3), 1, 0},
        fit_case{"reserved_now_to_its_client",
                 [](tuz_dhcp_server &s) { s.pool_reservation_add(150, kClient); }, 150, kLeased,
                 entry(kClient, kPermanent, LEASE_RESERVED), 1, 0},
        fit_case{"reserved_now_to_its_client_outside_the_range",
                 [](tuz_dhcp_server &s) {
                     s.pool_last = 140;
                     s.pool_reservation_add(150, kClient);
                 },
                 150, kLeased, entry(kClient, kPermanent, LEASE_RESERVED), 1, 0},
        fit_case{"reserved_now_to_another",
                 [](tuz_dhcp_server &s) { s.pool_reservation_add(150, kThird); }, 150, kLeased,
                 entry(kThird, kPermanent, LEASE_RESERVED), 0, 1},
        fit_case{"a_reservation_no_more_inside_the_range",
                 [](tuz_dhcp_server &s) {
                     s.pool_reservation_delete(9);
                     s.pool_first = 5;
                 },
                 9, entry(kOther, kPermanent, LEASE_RESERVED),
                 entry(kOther, kNow + 60, LEASE_ACKED), 1, 0},
        fit_case{"a_reservation_no_more_outside_it",
                 [](tuz_dhcp_server &s) { s.pool_reservation_delete(9); }, 9,
                 entry(kOther, kPermanent, LEASE_RESERVED), kNothing, 0, 1},
        fit_case{"a_reservation_given_to_another",
                 [](tuz_dhcp_server &s) { s.pool_reservation_add(9, kThird); }, 9,
                 entry(kOther, kPermanent, LEASE_RESERVED),
                 entry(kThird, kPermanent, LEASE_RESERVED), 0, 1}),
    [](const testing::TestParamInfo<fit_case> &i) { return std::string(i.param.name); });

// A writer killed in the middle of a change left its undo copy armed: the
// entry is put back as it was.
TEST(Load, PutsBackAChangeCutShort) {
    profiled p;
    static lease_file f;
    lease_init(f, p.s, kBoot);
    lease_entry before = entry(kClient, kNow + 30, LEASE_ACKED);
    f.table.entries[150] = entry(kOther, kNow + 60, LEASE_OFFERED);
    // The address is now half of one client and half of the other, a value that neither the old
    // nor the new entry had.
    memcpy(f.table.entries[150].chaddr, kClient, 3);  // half written
    f.table.undo = before;
    // The host is stored plus one, so 151 means host 150 and 0 can mean that nothing is armed.
    f.table.undo_host = 151;
    // An odd number marks a change in progress; pool_store leaves it even.
    f.table.seq[150] = 7;

    lease_load_trusted(f, p.s, kBoot);

    EXPECT_EQ(memcmp(&p.s.pool[150], &before, sizeof before), 0);
    // If the undo copy stayed armed, a later load would put this old value back over a newer
    // lease.
    EXPECT_EQ(f.table.undo_host, 0u);
    EXPECT_EQ(f.table.seq[150] % 2, 0u);
}

// --- the layout ---------------------------------------------------------------

// The file offset of each entry of a layout: entries of size bytes from
// first on, and an undo entry at undo.
struct layout_case {
    const char *name;
    size_t undo;
    size_t first;
    size_t size;
    std::vector<int> crossing;  // host numbers whose entry crosses a page; -1: undo
};

// The hosts (-1 for undo) whose entry of layout c spans two pages of 4 KiB.
std::vector<int> crossing_pages(const layout_case &c) {
    std::vector<int> found;
    for (int n = -1; n < 256; n++) {
        const size_t start = n < 0 ? c.undo : c.first + c.size * n;
        if (start / 4096 != (start + c.size - 1) / 4096) {
            found.push_back(n);
        }
    }
    return found;
}

class Layout : public testing::TestWithParam<layout_case> {};

// A power cut between two pages' writes would tear an entry across them.
TEST_P(Layout, NoEntryCrossesAPage) {
    EXPECT_EQ(crossing_pages(GetParam()), GetParam().crossing);
}

const size_t kTable = offsetof(lease_file, table);

INSTANTIATE_TEST_SUITE_P(Files, Layout,
                         testing::Values(layout_case{"this_one",
                                                     kTable + offsetof(lease_table, undo),
                                                     kTable + offsetof(lease_table, entries),
                                                     sizeof(lease_entry),
                                                     {}},
                                         // The fault that the padding of the entries mends.
                                         layout_case{"version_2",
                                                     kTable + offsetof(lease_table_v2, undo),
                                                     kTable + offsetof(lease_table_v2, entries),
                                                     sizeof(lease_entry_v2),
                                                     {60, 146, 231}}),
                         [](const testing::TestParamInfo<layout_case> &i) {
                             return std::string(i.param.name);
                         });

// --- the take-over of the earlier layout ---------------------------------------

// The bytes of file f as a file of version 2 holds them.
std::string file_v2(const lease_file &f) {
    return lease_file_48(f, 2, lease_counts_48_unprobed);
}

lease_file_header &header_of(std::string &file) {
    return *reinterpret_cast<lease_file_header *>(file.data());
}

// A file of the profile with a lease of 150 named "nas", an ended one of
// 130, a change of 101 cut short, and 7 ACKs sent.
const lease_file &leased_file(const tuz_dhcp_server &s) {
    static lease_file f;
    lease_init(f, s, kBoot);
    f.table.entries[150] = named(entry(kClient, kNow + 30, LEASE_ACKED), 3);
    f.table.entries[130] = entry(kOther, kNow - 5, LEASE_ACKED);
    f.table.seq[150] = 4;
    f.table.seq[101] = 3;
    f.table.undo_host = 102;
    f.table.undo = entry(kOther, kNow + 20, LEASE_OFFERED);
    f.counters.count[DHCP_COUNT_SENT_ACK].set(7);
    return f;
}

struct take_over_case {
    const char *name;
    void (*change)(std::string &file);
    bool taken;
};

const take_over_case kTakeOvers[] = {
    {"as_written", [](std::string &) {}, true},
    {"a_damaged_header", [](std::string &f) { header_of(f).boot_wall++; }, false},
    {"cut_short", [](std::string &f) { f.pop_back(); }, false},
    {"longer", [](std::string &f) { f.push_back(0); }, false},
    {"not_a_lease_file", [](std::string &f) { f[0] = 'x'; }, false},
    {"its_size_field_another_layouts",
     [](std::string &f) {
         header_of(f).size = sizeof(lease_file);
         header_of(f).checksum = lease_header_checksum(header_of(f));
     },
     false},
    {"another_version",
     [](std::string &f) {
         header_of(f).version = 1;
         header_of(f).checksum = lease_header_checksum(header_of(f));
     },
     false},
    {"this_layout_at_version_2",
     [](std::string &f) {
         lease_file_header h = header_of(f);
         f.assign(reinterpret_cast<const char *>(&leased_file(profiled().s)), sizeof(lease_file));
         header_of(f) = h;
         header_of(f).size = sizeof(lease_file);
         header_of(f).checksum = lease_header_checksum(header_of(f));
     },
     false},
};

class TakeOver : public testing::TestWithParam<take_over_case> {};

// Every field of every entry, the undo copy, the seqs and the counts come
// over; the entries' spare room is zero.
TEST_P(TakeOver, KeepsEveryLeaseAndCountOfTheEarlierLayout) {
    const take_over_case &c = GetParam();
    profiled p;
    const lease_file &f = leased_file(p.s);
    std::string file = file_v2(f);
    c.change(file);
    static lease_file image;
    const char *written = lease_take_over(file.data(), file.size(), image);
    ASSERT_EQ(written != nullptr, c.taken);
    if (!c.taken) {
        return;
    }
    EXPECT_STREQ(written, "was written by an earlier version");
    EXPECT_EQ(lease_check(&image, sizeof image, lease_header(p.s, kBoot)), nullptr);
    EXPECT_EQ(memcmp(&image.table, &f.table, sizeof f.table), 0);
    EXPECT_EQ(memcmp(&image.counters, &f.counters, sizeof f.counters), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, TakeOver, testing::ValuesIn(kTakeOvers),
                         [](const testing::TestParamInfo<take_over_case> &i) {
                             return std::string(i.param.name);
                         });

// The counts of a file of version 2 lie in the order that its build counted
// them, which had no counts of RELEASE, INFORM and those after them: each
// comes over to the counter of the same name, as these positions in such a
// file show.
TEST(TakeOverCounts, EachCountOfVersion2LandsInTheCounterOfItsName) {
    const struct {
        size_t position;
        dhcp_count count;
    } kPlaces[] = {{0, DHCP_COUNT_RECEIVED_DISCOVER},
                   {3, DHCP_COUNT_RECEIVED_OTHER},
                   {4, DHCP_COUNT_DROPPED_SHORT},
                   {10, DHCP_COUNT_SENT_ACK},
                   {14, DHCP_COUNT_UNANSWERED_BAD_REQUESTED_ADDRESS},
                   {15, DHCP_COUNT_SEND_ERRORS},
                   {19, DHCP_COUNT_START_TIME}};
    profiled p;
    std::string file = file_v2(leased_file(p.s));
    const size_t counts = file.size() - lease_counts_48_unprobed * sizeof(tuz_counter);
    for (size_t n = 0; n < lease_counts_48_unprobed; n++) {
        tuz_counter value{};
        value.set(1000 + n);
        memcpy(&file[counts + n * sizeof(tuz_counter)], &value, sizeof value);
    }
    static lease_file image;
    ASSERT_NE(lease_take_over(file.data(), file.size(), image), nullptr);
    for (const auto &place : kPlaces) {
        EXPECT_EQ(image.counters.count[place.count].load(), 1000 + place.position)
            << place.position;
    }
    EXPECT_EQ(image.counters.count[DHCP_COUNT_RECEIVED_RELEASE].load(), 0u);
    EXPECT_EQ(image.counters.count[DHCP_COUNT_RELEASES_IGNORED].load(), 0u);
}

TEST(TakeOver, AFileOfThisVersionIsNoneToTakeOver) {
    profiled p;
    static lease_file image;
    const lease_file &f = leased_file(p.s);
    EXPECT_EQ(lease_take_over(&f, sizeof f, image), nullptr);
}

// What a start stores, for the readers beside it: only what changes, each
// under its number, which moves by 2 and stays even.
struct start_case {
    const char *name;
    lease_boot boot;               // of the start, after a file written on kBoot
    void (*spoil)(lease_file &f);  // before the start
    std::vector<unsigned> stored;  // host numbers whose entries change
    bool header;                   // the header changes
};

const start_case kStarts[] = {
    {"unchanged", kBoot, [](lease_file &) {}, {}, false},
    {"the_wall_clock_moved", {"boot-a", kBoot.wall + 1, kNow}, [](lease_file &) {}, {}, true},
    {"a_bad_entry",
     kBoot,
     [](lease_file &f) { f.table.entries[120] = entry(kNobody6, kNow + 30, LEASE_ACKED); },
     {120},
     false},
    {"another_boot", {"boot-b", kBoot.wall + 5, kNow}, [](lease_file &) {}, {150}, true},
};

class Start : public testing::TestWithParam<start_case> {};

TEST_P(Start, StoresWhatChangesOnlyEachUnderItsNumber) {
    const start_case &c = GetParam();
    profiled p;
    static lease_file f;
    lease_init(f, p.s, kBoot);
    f.table.entries[150] = entry(kClient, kNow + 30, LEASE_ACKED);
    c.spoil(f);
    static lease_file before;
    before = f;
    lease_load_trusted(f, p.s, c.boot);
    for (unsigned n = 0; n < 256; n++) {
        const bool stored = std::find(c.stored.begin(), c.stored.end(), n) != c.stored.end();
        EXPECT_EQ(f.table.seq[n], before.table.seq[n] + (stored ? 2 : 0)) << "entry " << n;
        EXPECT_EQ(memcmp(&f.table.entries[n], &before.table.entries[n], sizeof(lease_entry)) != 0,
                  stored)
            << "entry " << n;
    }
    EXPECT_EQ(f.table.header_seq, before.table.header_seq + (c.header ? 2 : 0));
    EXPECT_EQ(memcmp(&f.header, &before.header, sizeof f.header) != 0, c.header);
    EXPECT_EQ(f.table.undo_host, 0u);
}

INSTANTIATE_TEST_SUITE_P(Starts, Start, testing::ValuesIn(kStarts),
                         [](const testing::TestParamInfo<start_case> &i) {
                             return std::string(i.param.name);
                         });

// --- a reboot ---------------------------------------------------------------

TEST(Reboot, CarriesLeaseEndsThroughTheWallClock) {
    profiled p;
    static lease_file f;
    const lease_boot old_boot = {"boot-a", 1700000000, 100000};
    lease_init(f, p.s, old_boot);
    f.table.entries[101] = entry(kClient, 100000 + 50, LEASE_ACKED);  // 50 s left
    f.table.entries[102] = entry(kOther, 100000 + 10, LEASE_ACKED);   // 10 s left
    // 20 s later by the wall clock, on a boot whose clock reads 30.
    const lease_boot next = {"boot-b", 1700000000 + 100000 + 20 - 30, 30};

    lease_load load = lease_load_trusted(f, p.s, next);

    // Worked through: the lease ends at wall time 1700000000 + 100050 = 1700100050. The new boot's
    // clock read 0 at 1700099990, so the end becomes 60 on its clock, 30 after its present reading
    // of 30.
    EXPECT_EQ(p.s.pool[101].expires, next.now + 30) << "30 s of its lease left";
    // This end is 1700100010 in wall time, or 20 on the new clock, which is already past at 30.
    EXPECT_LE(p.s.pool[102].expires, next.now) << "ended during the reboot";
    EXPECT_EQ(memcmp(p.s.pool[102].chaddr, kOther, 6), 0) << "still known";
    EXPECT_EQ(load.kept, 1u);
    // The header has to move to the new boot together with the ends; otherwise the next load would
    // shift them a second time.
    EXPECT_STREQ(f.header.boot_id, "boot-b");
    EXPECT_EQ(f.header.boot_wall, next.wall);
}

TEST(Reboot, SameBootKeepsEveryReading) {
    profiled p;
    static lease_file f;
    lease_init(f, p.s, kBoot);
    f.table.entries[101] = entry(kClient, kNow + 50, LEASE_ACKED);
    // The boot id is unchanged, so the clock that the ends were measured on is still running and
    // the wall clock has no say. Going through it would move the lease end by an hour.
    lease_boot later = kBoot;
    later.wall += 3600;  // the wall clock was set an hour forward
    later.now += 5;

    lease_load_trusted(f, p.s, later);

    EXPECT_EQ(p.s.pool[101].expires, kNow + 50);
}

// --- stores that a kill cannot tear -----------------------------------------

// A writer in a child stores two values in turn into an entry of a shared
// mapping, as fast as it can, and is killed at a random moment.  Whatever
// the moment, the entry loads as one of the two.
TEST(Store, AKillLeavesAnEntryAsItWasOrAsItBecame) {
    profiled p;
    void *map = mmap(nullptr, sizeof(lease_file), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    lease_file &f = *static_cast<lease_file *>(map);
    lease_entry a = named(entry(kClient, kNow + 30, LEASE_ACKED), 7);
    lease_entry b = named(entry(kOther, kNow + 60, LEASE_OFFERED), 32);
    b.host_name[0] = 'b';
    srand(1);
    int torn_before_load = 0;
    for (int round = 0; round < 200; round++) {
        lease_init(f, p.s, kBoot);
        f.table.entries[150] = a;
        int started[2];
        ASSERT_EQ(pipe(started), 0);
        const pid_t parent = getpid();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tuz_dhcp_server writer;
            writer.pool_attach(&f.table);
            writer.pool_store(150, b);
            writer.pool_store(150, a);
            (void)!write(started[1], "s", 1);
            // Until killed; a test that ended without killing it ends it
            // too, looked for now and then.
            for (unsigned i = 1; (i & 0xffff) != 0 || getppid() == parent; i++) {
                writer.pool_store(150, b);
                writer.pool_store(150, a);
            }
            _exit(0);
        }
        // The kills begin once the writer stores, however slow its start
        // (under qemu, on a busy machine).
        char byte;
        close(started[1]);
        ASSERT_EQ(read(started[0], &byte, 1), 1);
        close(started[0]);
        timespec pause = {0, 20000 + rand() % 200000};
        nanosleep(&pause, nullptr);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        torn_before_load += f.table.undo_host != 0;
        tuz_dhcp_server loaded = p.s;
        lease_load_trusted(f, loaded, kBoot);
        const lease_entry &e = f.table.entries[150];
        ASSERT_TRUE(memcmp(&e, &a, sizeof e) == 0 || memcmp(&e, &b, sizeof e) == 0)
            << "round " << round;
    }
    munmap(map, sizeof(lease_file));
    // Most kills land inside a change: the loop does little else.
    EXPECT_GT(torn_before_load, 0);
}

// Each store adds 2 to the host's number, once on the way in and once on the way out, so two
// stores give 4. The undo copy keeps its contents after it is disarmed; only undo_host tells
// whether it counts.
TEST(Store, LeavesSeqEvenAndNothingArmed) {
    tuz_dhcp_server s;
    s.pool_store(150, entry(kClient, kNow, LEASE_ACKED));
    s.pool_store(150, entry(kOther, kNow, LEASE_ACKED));
    EXPECT_EQ(s.leases->seq[150], 4u);
    EXPECT_EQ(s.leases->undo_host, 0u);
    EXPECT_EQ(memcmp(s.leases->undo.chaddr, kClient, 6), 0) << "the last value it replaced";
}

// --- the file on disk -------------------------------------------------------

class File : public LeaseFolder {
  protected:
    // Opens the file for a server with the profile, in a child, and returns
    // what it printed; the child then stores a lease of 150 for kClient.
    tuz_test::captured open_and_lease(int64_t expires_in = 30) {
        return tuz_test::capture([this, expires_in] {
            profiled p;
            if (lease_file_open(path.c_str(), p.s) == nullptr) {
                // The child cannot fail the parent's test directly, so it reports through its exit
                // status.
                exit(1);
            }
            // Uses the real clock, because lease_file_open judges the entry by it at the next
            // start, when kNow would mean nothing.
            p.s.pool_store(150, entry(kClient, tuz_clock_now() + expires_in, LEASE_ACKED));
        });
    }
};

// One process stores a lease and ends, which gives up the file's lock; a second must find the
// lease. The parent then looks at the file on disk and reads it without being a server.
TEST_F(File, KeepsLeasesAcrossProcesses) {
    tuz_test::captured first = open_and_lease();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, ":: leases: " + path + " is new; starting with an empty pool\n");

    tuz_test::captured second = tuz_test::capture([this] {
        profiled p;
        // Checked inside the child, since the loaded pool exists only there. The null test comes
        // first, so the pool is not looked at when the open failed.
        if (lease_file_open(path.c_str(), p.s) == nullptr ||
            memcmp(p.s.pool[150].chaddr, kClient, 6) != 0) {
            exit(1);
        }
    });
    EXPECT_EQ(second.status, 0);
    // Only the running lease is counted; the reservation of host 9 comes from the profile.
    EXPECT_EQ(second.out, ":: leases: " + path + ": 1 kept, 0 freed\n");

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The size must be exact, because lease_check turns down a shorter file as well as a longer
    // one.
    EXPECT_EQ(static_cast<size_t>(st.st_size), sizeof(lease_file));

    static lease_file_copy copy;
    const char *why = nullptr;
    ASSERT_EQ(lease_file_read(path.c_str(), copy, &why), 0);
    EXPECT_EQ(memcmp(copy.entries[150].chaddr, kClient, 6), 0);
    // Reservations are written to the file too, so a reader without the profile can list them.
    EXPECT_EQ(copy.entries[9].expires, kPermanent);
}

TEST_F(File, AFileOfAnotherNetworkIsMadeNew) {
    ASSERT_EQ(open_and_lease().status, 0);
    tuz_test::captured other = tuz_test::capture([this] {
        profiled p;
        p.s.server_ip = ip("10.0.5.1");
        // A file that does not match is not an error: the open succeeds, and the stored lease of
        // 150 must be gone.
        if (lease_file_open(path.c_str(), p.s) == nullptr || p.s.pool[150].expires != 0) {
            exit(1);
        }
    });
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, ":: leases: " + path +
                             " was written for another network; starting with an empty pool\n");
}

// A start for a new profile of the network keeps the lease that still fits,
// byte for byte, so that a follower sees no change of it, frees the one
// that does not, and says so.
TEST_F(File, ANewProfileKeepsWhatStillFits) {
    tuz_test::captured first = tuz_test::capture([this] {
        profiled p;
        if (lease_file_open(path.c_str(), p.s) == nullptr) {
            exit(1);
        }
        p.s.pool_store(120, named(entry(kClient, tuz_clock_now() + 30, LEASE_ACKED), 4));
        p.s.pool_store(150, entry(kThird, tuz_clock_now() + 30, LEASE_ACKED));
    });
    ASSERT_EQ(first.status, 0);
    static lease_file_copy before, after;
    const char *why = nullptr;
    ASSERT_EQ(lease_file_read(path.c_str(), before, &why), 0);
    tuz_test::captured second = tuz_test::capture([this] {
        profiled p;
        p.s.pool_last = 140;
        p.s.pool_reservation_add(20, kThird);
        if (lease_file_open(path.c_str(), p.s) == nullptr) {
            exit(1);
        }
    });
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, ":: leases: " + path + ": 1 kept, 1 freed for the new profile\n");
    ASSERT_EQ(lease_file_read(path.c_str(), after, &why), 0);
    EXPECT_EQ(memcmp(&after.entries[120], &before.entries[120], sizeof(lease_entry)), 0);
    EXPECT_EQ(after.entries[150].expires, 0);
    EXPECT_EQ(memcmp(after.entries[20].chaddr, kThird, 6), 0);
}

TEST_F(File, ASecondDaemonIsRefused) {
    // The lock belongs to this opening of the file, so the child's own opening conflicts with it.
    // The file is still empty, which shows that the lock is tried before the contents matter.
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    tuz_test::captured second = open_and_lease();
    // Closing drops the lock, so it has to wait until the second daemon has been refused.
    close(fd);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "!! leases: " + path +
                              " is in use by another tuz_dhcpd\n"
                              "flock(fd, LOCK_EX | LOCK_NB)\n   ^ERROR: " +
                              std::to_string(EWOULDBLOCK) + ", " + strerror(EWOULDBLOCK) + "\n\n");
}

TEST_F(File, AFileThatCannotBeOpenedIsReported) {
    // O_CREAT makes a file but not the folder it lies in, so the open fails with ENOENT.
    path = folder + "/missing/leases";
    tuz_test::captured c = open_and_lease();
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "!! leases: " + path +
                         " cannot be opened\n"
                         "open(TUZ_LEASE_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644)\n   ^ERROR: " +
                         std::to_string(ENOENT) + ", " + strerror(ENOENT) + "\n\n");
}

// The first start on a file of the earlier layout keeps its leases, for
// its own network only, and leaves a file of this layout.
TEST_F(File, AFileOfTheEarlierLayoutIsTakenOverForItsProfile) {
    struct start_case {
        uint32_t lease_time;
        const char *server_ip;
        std::string out;
    };
    const std::string taken =
        ":: leases: " + path + " was written by an earlier version; taken over\n";
    const start_case kStarts[] = {
        {60, "192.168.192.7", taken + ":: leases: " + path + ": 1 kept, 0 freed\n"},
        {120, "192.168.192.7",
         taken + ":: leases: " + path + ": 1 kept, 0 freed for the new profile\n"},
        {60, "10.0.0.7",
         ":: leases: " + path + " was written for another network; starting with an empty pool\n"},
    };
    for (const start_case &c : kStarts) {
        {
            profiled p;
            lease_file f = leased_file(p.s);
            f.header = lease_header(p.s, lease_this_boot());
            f.table.entries[150].expires = tuz_clock_now() + 30;
            f.table.entries[130].expires = tuz_clock_now() - 5;
            f.table.undo_host = 0;
            f.table.seq[101] = 2;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << file_v2(f);
        }
        tuz_test::captured start = tuz_test::capture([this, &c] {
            profiled p;
            p.s.lease_time = c.lease_time;
            p.s.server_ip = ip(c.server_ip);
            const bool kept = p.s.server_ip == ip("192.168.192.7");
            if (lease_file_open(path.c_str(), p.s) == nullptr ||
                (memcmp(p.s.pool[150].chaddr, kClient, 6) == 0) != kept ||
                (memcmp(p.s.pool[150].host_name, "nnn", 3) == 0) != kept ||
                p.s.counters->count[DHCP_COUNT_SENT_ACK].load() != (kept ? 7u : 0u)) {
                exit(1);
            }
        });
        EXPECT_EQ(start.status, 0) << c.lease_time;
        EXPECT_EQ(start.out, c.out);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), sizeof(lease_file));
    }
}

// --- readers beside a writer -------------------------------------------------

// The file as a reader finds it, made so by change on a good file at path.
struct reader_case {
    const char *name;
    void (*change)(const std::string &path);
    const char *why;  // nullptr: read
};

void resize(const std::string &path, off_t size) {
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

const reader_case kReaders[] = {
    {"sound", [](const std::string &) {}, nullptr},
    {"empty", [](const std::string &p) { resize(p, 0); }, "is new"},
    {"cut_to_half", [](const std::string &p) { resize(p, sizeof(lease_file) / 2); },
     "is cut short"},
    {"cut_within_its_header", [](const std::string &p) { resize(p, 50); }, "is cut short"},
    {"longer", [](const std::string &p) { resize(p, sizeof(lease_file) + 4096); },
     "is longer than a lease file"},
    {"of_another_version",
     [](const std::string &p) {
         lease_file_header h;
         int fd = open(p.c_str(), O_RDWR);
         ASSERT_EQ(pread(fd, &h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
         h.version = 1;
         ASSERT_EQ(pwrite(fd, &h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
         close(fd);
     },
     "is of another version"},
    {"of_the_earlier_layout",
     [](const std::string &p) {
         profiled q;
         static lease_file f;
         lease_init(f, q.s, kBoot);
         std::ofstream(p, std::ios::binary | std::ios::trunc)
             << lease_file_48(f, 2, lease_counts_48_unprobed);
     },
     "is of another version"},
};

class Reader : public LeaseFolder, public testing::WithParamInterface<reader_case> {};

TEST_P(Reader, SaysWhyAFileIsNoneToRead) {
    const reader_case &c = GetParam();
    {
        profiled p;
        static lease_file f;
        lease_init(f, p.s, kBoot);
        std::ofstream(path, std::ios::binary)
            << std::string(reinterpret_cast<const char *>(&f), sizeof f);
    }
    c.change(path);
    static lease_file_copy copy;
    const char *why = nullptr;
    const int err = lease_file_read(path.c_str(), copy, &why);
    if (c.why == nullptr) {
        EXPECT_EQ(err, 0) << why;
    } else {
        EXPECT_EQ(err, EINVAL);
        EXPECT_STREQ(why, c.why);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Reader, testing::ValuesIn(kReaders),
                         [](const testing::TestParamInfo<reader_case> &i) {
                             return std::string(i.param.name);
                         });

// A child cuts the file short and writes it whole again, in place as cp
// does and by a rename over it, as fast as it can: each read gives the file
// or a reason, and never faults.
TEST_F(File, AFileCutOrReplacedWhileReadNeverFaults) {
    profiled p;
    static lease_file f;
    lease_init(f, p.s, kBoot);
    f.table.entries[150] = entry(kClient, kNow + 30, LEASE_ACKED);
    const std::string whole(reinterpret_cast<const char *>(&f), sizeof f);
    std::ofstream(path, std::ios::binary) << whole;
    const std::string other = path + ".new";
    const pid_t parent = getpid();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Until killed, or until the test has ended without killing it.
        for (unsigned round = 0; getppid() == parent; round++) {
            if (round % 2 == 0) {
                int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
                (void)!write(fd, whole.data(), whole.size() / 3);
                (void)!write(fd, whole.data() + whole.size() / 3, whole.size() - whole.size() / 3);
                close(fd);
            } else {
                std::ofstream(other, std::ios::binary | std::ios::trunc) << whole;
                rename(other.c_str(), path.c_str());
            }
        }
        _exit(0);
    }
    unsigned read = 0, refused = 0, wrong = 0;
    for (int i = 0; i < 20000; i++) {
        static lease_file_copy copy;
        const char *why = nullptr;
        const int err = lease_file_read(path.c_str(), copy, &why);
        read += err == 0 ? 1 : 0;
        refused += err == EINVAL || err == ENOENT ? 1 : 0;
        wrong += err == 0 && memcmp(copy.entries[150].chaddr, kClient, 6) != 0 ? 1 : 0;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    unlink(other.c_str());
    EXPECT_GT(read, 0u);
    EXPECT_EQ(read + refused, 20000u) << "each read gives the file or a reason";
    EXPECT_EQ(wrong, 0u);
    std::cout << "reads " << read << ", refused " << refused << "\n";
}

// The start's loader, run again and again in a child over a table that
// does not change, beside a reader: the reader never finds the header or
// an entry other than it was, nor a file it cannot read.
TEST_F(File, AStartBesideAReaderChangesNothingItSees) {
    ASSERT_EQ(open_and_lease().status, 0);
    static lease_file_copy first;
    const char *why = nullptr;
    ASSERT_EQ(lease_file_read(path.c_str(), first, &why), 0) << why;
    const pid_t parent = getpid();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(path.c_str(), O_RDWR);
        void *map = mmap(nullptr, sizeof(lease_file), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        lease_file &f = *static_cast<lease_file *>(map);
        lease_boot boot = lease_this_boot();
        profiled q;
        for (unsigned round = 0; getppid() == parent; round++) {
            // The wall clock's reading of the boot's zero moves by a
            // second between starts, and the header with it.
            boot.wall += round % 2 == 0 ? 1 : -1;
            lease_load_trusted(f, q.s, boot);
        }
        _exit(0);
    }
    unsigned differ = 0;
    for (int i = 0; i < 20000; i++) {
        static lease_file_copy copy;
        const int err = lease_file_read(path.c_str(), copy, &why);
        if (err != 0 || memcmp(copy.entries, first.entries, sizeof copy.entries) != 0) {
            differ++;
        }
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(differ, 0u);
}

// --- the table --------------------------------------------------------------

// The file as --leases reads it.
const lease_file_copy &as_read(const lease_file &f) {
    // Static so that the reference stays good after the return; the next call overwrites the same
    // copy.
    static lease_file_copy copy;
    copy.header = f.header;
    memcpy(copy.entries, f.table.entries, sizeof copy.entries);
    return copy;
}

// Puts one entry of each kind side by side and compares the whole output, so column widths, order
// and blanks at line ends are checked too.
TEST(Table, ShowsEveryKindOfEntry) {
    profiled p;
    static lease_file f;
    lease_init(f, p.s, kBoot);
    lease_entry *e = f.table.entries;
    e[101] = entry(kClient, kNow + 60, LEASE_ACKED);
    memcpy(e[101].host_name, "nas", 3);
    e[101].host_name_len = 3;
    e[102] = entry(kOther, kNow + 30, LEASE_OFFERED);
    // Nine bytes, two of them the UTF-8 form of one letter. Bytes outside printable ASCII are
    // shown as hex escapes, and so is the backslash, so that an escape cannot be confused with a
    // name that contains one.
    memcpy(e[102].host_name, "caf\xc3\xa9 \\ 1", 9);
    e[102].host_name_len = 9;
    e[103] = entry(kNobody6, kNow + 10, LEASE_DECLINED);
    e[104] = entry(kClient, kNow - 10, LEASE_ACKED);  // ended: free, still known
    // Fills all 32 bytes and leaves no NUL, so the printer has to go by the length.
    memcpy(e[104].host_name, "abcdefghijklmnopqrstuvwxyz012345", 32);
    e[104].host_name_len = 32;
    e[105] = entry(kNobody6, kNow - 10, LEASE_DECLINED);  // ended, nobody's: not shown
    const int64_t wall = kBoot.wall + kNow;               // 2023-11-16 02:00:00 UTC

    tuz_test::captured c = tuz_test::capture([&] {
        // The zone is set inside the capture, and tzset makes the time functions take it up, so
        // the expected times do not depend on the machine.
        setenv("TZ", "UTC", 1);
        tzset();
        lease_table_print(as_read(f), kBoot, wall);
    });

    // Rows come in host order. An end of kNow + 60 is one minute after 02:00:00. Host 104 has
    // ended and is shown as free without a time but with its client and name, while 105 has
    // neither and gets no row.
    EXPECT_EQ(c.out,
              "address          state     client             ends                     host name\n"
              "192.168.192.9    reserved  02:00:00:00:00:bb  never\n"
              "192.168.192.101  leased    02:00:00:00:00:aa  2023-11-16 02:01:00 UTC  nas\n"
              "192.168.192.102  offered   02:00:00:00:00:bb  2023-11-16 02:00:30 UTC  "
              "caf\\xc3\\xa9 \\x5c 1\n"
              "192.168.192.103  declined  -                  2023-11-16 02:00:10 UTC\n"
              "192.168.192.104  free      02:00:00:00:00:aa  -                        "
              "abcdefghijklmnopqrstuvwxyz012345\n");
}

// Read on another boot than the one that wrote it, before the daemon has
// started again: the times are the old boot's, through its wall clock.
TEST(Table, ReadsTimesOfAnEarlierBoot) {
    profiled p;
    static lease_file f;
    lease_init(f, p.s, kBoot);
    f.table.entries[101] = entry(kClient, kNow + 60, LEASE_ACKED);
    // This boot's clock reads 3 at a moment 5 seconds after kNow, so its wall time at reading 0 is
    // kBoot.wall + kNow + 2.
    const lease_boot now_boot = {"boot-b", kBoot.wall + kNow + 5 - 3, 3};

    tuz_test::captured c = tuz_test::capture([&] {
        setenv("TZ", "UTC", 1);
        tzset();
        lease_table_print(as_read(f), now_boot, kBoot.wall + kNow + 5);
    });

    // The end is kBoot.wall + kNow + 60, the same 02:01:00 that the old boot would show. Using the
    // new boot's wall time would put it more than a day later.
    EXPECT_NE(c.out.find("192.168.192.101  leased    02:00:00:00:00:aa  2023-11-16 02:01:00 UTC"),
              std::string::npos)
        << c.out;
}

}  // namespace
