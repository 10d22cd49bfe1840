// The server record, the option writer and the address pool.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "tests/common/capture.h"
#include "tests/common/fake_clock.h"
#include "tests/dhcp/dhcp_fixture.h"
#include "tuz_config.h"

namespace {

// Checks a record as construction leaves it, before a profile is applied, so a local and the
// static instance can be held to the same values. Addresses are compared in network byte order, as
// ip() gives them.
void expect_defaults(const tuz_dhcp_server &s) {
    EXPECT_STREQ(s.domain_name, TUZ_DOMAIN_NAME);
    EXPECT_EQ(s.addr_any, ip("0.0.0.0"));
    EXPECT_EQ(s.addr_broadcast, ip("255.255.255.255"));
    EXPECT_EQ(s.netmask, ip("255.255.255.0"));
    EXPECT_EQ(s.server_ip, 0u);
    // The three lists are ORed together, so one comparison proves that the slot is zero in all of
    // them; a failure names the slot but not the list.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(s.routers[i] | s.dns_servers[i] | s.netbios_name_servers[i], 0u) << i;
    }
    EXPECT_EQ(s.lease_time, 3600u);
    for (const lease_entry &e : s.own_leases.entries) {
        EXPECT_EQ(e.expires, 0);
        // The length of 6 keeps the literal's own terminating NUL out of the comparison.
        EXPECT_EQ(memcmp(e.chaddr, "\0\0\0\0\0\0", 6), 0);
    }
    EXPECT_EQ(s.pool_first, 101);
    EXPECT_EQ(s.pool_last, 199);
    EXPECT_EQ(s.pool_range_check, 1);
    EXPECT_EQ(s.so, 0);
    EXPECT_EQ(s.print, 0);
}

TEST(ServerRecord, Defaults) {
    tuz_dhcp_server s;
    expect_defaults(s);
}

// Built by static initialisation, before main.
TEST(ServerRecord, GlobalInstanceHasTheDefaults) {
    // This holds only while no test run earlier in the same process has changed the global record.
    expect_defaults(tuz_dhcpd);
}

TEST(ServerRecord, MessageTypeGuard) {
    EXPECT_EQ(dhcp_value_message_type(0), DHCP_UNKNOWN);
    EXPECT_EQ(dhcp_value_message_type(1), DHCP_DISCOVER);
    EXPECT_EQ(dhcp_value_message_type(8), DHCP_INFORM);
    // 9 is the first value above the highest message type, 8, and 255 is the largest a single
    // option byte can carry.
    for (int v : {9, 200, 255}) {
        EXPECT_EQ(dhcp_value_message_type(v), DHCP_UNKNOWN) << v;
    }
}

// --- append_par ------------------------------------------------------------

const char kName63[] = "abcdefghij.abcdefghij.abcdefghij.abcdefghij.abcdefghij.abcdefgh";
// Five groups of 11 characters and a last one of 8 make 63, and the NUL makes 64. The domain name
// cases count on that length: an option of 64 bytes behind a 2 byte head.
static_assert(sizeof kName63 == 64);

// One call of append_par. The result, the cursor and the bytes are stated separately because a
// refused option can leave its code and length behind while the cursor stays where it was.
struct writer_case {
    const char *name;
    void (*setup)(tuz_dhcp_server &);
    DHCP_PAR code;
    long room;  // bytes from the cursor to the end
    int result;
    long advance;                // how far the cursor moves
    std::vector<uint8_t> bytes;  // what lies at the cursor afterwards
};

void no_setup(tuz_dhcp_server &) {}
// Slot 2 comes after the two servers that the profile sets, so the list has three addresses and
// its length byte becomes 12.
void three_dns(tuz_dhcp_server &s) {
    s.dns_servers[2] = ip("1.1.1.1");
}
// Fills every slot, so no zero entry ends the list and only the bound of eight can. The sum is
// made in host order and then converted, which steps the last byte from 1 to 8.
void eight_routers(tuz_dhcp_server &s) {
    for (int i = 0; i < 8; i++) {
        s.routers[i] = htonl(0x0a000001 + i);
    }
}
// A zero in the first slot ends the list at once, whatever the later slots hold.
void no_netbios(tuz_dhcp_server &s) {
    s.netbios_name_servers[0] = 0;
}
// Copies the NUL as well, 64 bytes in all, so this is a long name that is still terminated.
void name63(tuz_dhcp_server &s) {
    memcpy(s.domain_name, kName63, sizeof kName63);
}
// Leaves no NUL anywhere in the field. The writer has to stop by itself after 63 characters and
// supply the NUL, as x63_with_nul expects.
void name_without_nul(tuz_dhcp_server &s) {
    memset(s.domain_name, 'x', sizeof s.domain_name);
}
// Seven characters; the option's length is 8 because the NUL is sent and counted too.
void short_name(tuz_dhcp_server &s) {
    strcpy(s.domain_name, "tuz.lan");
}

// Code 3, then 32 for eight addresses of 4 bytes, which makes 34 bytes with the two in front.
const std::vector<uint8_t> kEightRouters = {
    3, 32, 10, 0, 0, 1,  10, 0, 0, 2,  10, 0, 0, 3,  10, 0, 0,
    4, 10, 0,  0, 5, 10, 0,  0, 6, 10, 0,  0, 7, 10, 0,  0, 8,
};

// The length byte is 64: 63 characters and the NUL added at the end.
std::vector<uint8_t> x63_with_nul() {
    std::vector<uint8_t> v = {15, 64};
    v.insert(v.end(), 63, 'x');
    v.push_back(0);
    return v;
}

class AppendPar : public testing::TestWithParam<writer_case> {};

// Gives append_par a cursor and an end inside a larger patterned buffer, then checks the result,
// the cursor's move, the bytes left at the start and that nothing after them was touched.
TEST_P(AppendPar, WritesWithinRoom) {
    const writer_case &c = GetParam();
    tuz_dhcp_server s;
    apply_profile(s);
    c.setup(s);
    uint8_t buf[128];
    // No expected output contains 0xee, so a byte that still has this value was not written.
    memset(buf, 0xee, sizeof buf);
    // Starting at offset 8 leaves 120 bytes, more than the widest room used here, 66, so a write
    // past the end still lands in the buffer and is seen.
    uint8_t *start = buf + 8;
    char *end = reinterpret_cast<char *>(start + c.room);
    dhcp_par *cursor = reinterpret_cast<dhcp_par *>(start);

    // The cursor itself is moved by the call, which is why it is a variable that can be compared
    // with start afterwards.
    EXPECT_EQ(s.append_par(cursor, end, c.code), c.result);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(cursor) - start, c.advance);
    // Compared from start and not from the cursor: a refused option has an advance of 0 but may
    // have bytes to check.
    EXPECT_EQ(std::vector<uint8_t>(start, start + c.bytes.size()), c.bytes);
    // Runs to the end of the buffer, beyond the room given, so both an overrun and an unexpected
    // byte within the room are caught.
    for (uint8_t *p = start + c.bytes.size(); p < buf + sizeof buf; p++) {
        ASSERT_EQ(*p, 0xee) << "written at offset " << p - start;
    }
}

// The smallest room accepted is 2 bytes, even for the single byte of END. A mask needs 6: with 5
// its code and length are written, but the result is -1 and the cursor stays. A list is cut
// between whole addresses, so room for 10 takes two of them. An unknown code gives 0 without
// moving the cursor, so the next option overwrites the code byte it left.
INSTANTIATE_TEST_SUITE_P(
    Room, AppendPar,
    testing::Values(
        writer_case{"end_in_one_byte", no_setup, DHCP_PAR_END, 1, -1, 0, {}},
        writer_case{"end_in_two_bytes", no_setup, DHCP_PAR_END, 2, 0, 1, {255}},
        writer_case{"pad_in_two_bytes", no_setup, DHCP_PAR_PAD, 2, 0, 1, {0}},
        writer_case{"mask_in_two_bytes", no_setup, DHCP_PAR_SUBNET_MASK, 2, -1, 0, {1, 4}},
        writer_case{"mask_in_five_bytes", no_setup, DHCP_PAR_SUBNET_MASK, 5, -1, 0, {1, 4}},
        writer_case{"mask", no_setup, DHCP_PAR_SUBNET_MASK, 6, 0, 6, {1, 4, 255, 255, 255, 0}},
        writer_case{"server_id", no_setup, DHCP_PAR_SERVER_ID, 64, 0, 6, {54, 4, 192, 168, 192, 7}},
        writer_case{"lease_time", no_setup, DHCP_PAR_LEASE_TIME, 64, 0, 6, {51, 4, 0, 0, 0, 60}},
        writer_case{"list_exact_room",
                    no_setup,
                    DHCP_PAR_DNS_SERVERS,
                    10,
                    0,
                    10,
                    {6, 8, 8, 8, 8, 8, 4, 4, 4, 4}},
        // The length byte already counts the address that did not fit.
        writer_case{"list_of_three_in_room_for_two",
                    three_dns,
                    DHCP_PAR_DNS_SERVERS,
                    10,
                    -1,
                    0,
                    {6, 12, 8, 8, 8, 8, 4, 4, 4, 4}},
        writer_case{"list_in_two_bytes", no_setup, DHCP_PAR_ROUTERS, 2, -1, 0, {3, 4}},
        writer_case{"empty_list", no_netbios, DHCP_PAR_NETBIOS_NAME_SERVERS, 64, 0, 2, {44, 0}},
        writer_case{
            "empty_list_in_two_bytes", no_netbios, DHCP_PAR_NETBIOS_NAME_SERVERS, 2, 0, 2, {44, 0}},
        // dns_servers follows routers in the record: an unbounded walk
        // would carry on into it.
        writer_case{"list_of_eight", eight_routers, DHCP_PAR_ROUTERS, 64, 0, 34, kEightRouters},
        writer_case{"domain_name",
                    short_name,
                    DHCP_PAR_DOMAIN_NAME,
                    10,
                    0,
                    10,
                    {15, 8, 't', 'u', 'z', '.', 'l', 'a', 'n', 0}},
        writer_case{
            "domain_name_short_of_its_nul", short_name, DHCP_PAR_DOMAIN_NAME, 9, -1, 0, {15, 8}},
        writer_case{"domain_name_of_63", name63, DHCP_PAR_DOMAIN_NAME, 66, 0, 66,
                    name_option(kName63)},
        writer_case{"domain_name_without_nul", name_without_nul, DHCP_PAR_DOMAIN_NAME, 66, 0, 66,
                    x63_with_nul()},
        writer_case{"unknown_code", no_setup, static_cast<DHCP_PAR>(12), 64, 0, 0, {12}}),
    [](const testing::TestParamInfo<writer_case> &i) { return std::string(i.param.name); });

// --- pool_search -------------------------------------------------------------

struct search_case {
    const char *name;
    // The setup gets the clock reading, so it can place lease ends before or after the moment of
    // the search.
    void (*setup)(tuz_dhcp_server &, int64_t now);
    const char *want;  // address, 0.0.0.0 for none
};

void fresh(tuz_dhcp_server &, int64_t) {}
// Gives every host of the range a running lease of another client; the cases built on it then open
// up single entries.
void leased_to_others(tuz_dhcp_server &s, int64_t now) {
    for (unsigned h = s.pool_first; h <= s.pool_last; h++) {
        lease(s, h, kOther, now + 1000);
    }
}
// Host 101 is taken, so the lowest host that was never leased is 102.
void first_leased(tuz_dhcp_server &s, int64_t now) {
    lease(s, 101, kOther, now + 60);
}
// Hosts 102 and 103 share the oldest end, 50, and 101 ended later, at 100. Age decides before host
// number, so 101 loses, and the tie goes to 102.
void ties(tuz_dhcp_server &s, int64_t now) {
    leased_to_others(s, now);
    lease(s, 101, kOther, 100);
    lease(s, 102, kOther, 50);
    lease(s, 103, kOther, 50);
}
// By age alone host 120 would win, but 150 still names the client, and that comes first.
void returning(tuz_dhcp_server &s, int64_t now) {
    lease(s, 120, kOther, 10);  // free for longer
    lease(s, 150, kClient, now - 5);
}
// No entry is free, yet the client has a running lease of 170 and must be given it again instead
// of nothing.
void own_lease(tuz_dhcp_server &s, int64_t now) {
    leased_to_others(s, now);
    lease(s, 170, kClient, now + 30);
}
// Host 130 is the only one whose lease has ended, so another client's old entry is the one to
// take.
void one_expired(tuz_dhcp_server &s, int64_t now) {
    leased_to_others(s, now);
    lease(s, 130, kOther, now - 5);
}
// Host 101 is free and lower, so getting 140 shows that a reservation in the range goes before
// free entries.
void own_permanent(tuz_dhcp_server &s, int64_t) {
    s.pool_reservation_add(140, kClient);
}
void others_permanent(tuz_dhcp_server &s, int64_t) {
    s.pool_reservation_add(101, kOther);
}
// Host 9 lies below the range. The search looks only from the first to the last host of the range,
// so the client gets 101 like a stranger.
void reserved_outside(tuz_dhcp_server &s, int64_t) {
    s.pool_reservation_add(9, kClient);
}
// With the first host above the last, the first is still looked at, so 150 is found when it is
// free.
void inverted_free(tuz_dhcp_server &s, int64_t) {
    s.pool_first = 150;
    s.pool_last = 100;
}
// With 150 taken the search must stop there and find nothing, and not walk on towards 255 or wrap
// round to 100.
void inverted_leased(tuz_dhcp_server &s, int64_t now) {
    inverted_free(s, now);
    lease(s, 150, kOther, now + 60);
}
void wide_mask(tuz_dhcp_server &s, int64_t) {
    s.netmask = ip("255.255.0.0");
}
// Leaves only 255 free, so the search has to reach the highest host number there is.
void range_to_255(tuz_dhcp_server &s, int64_t now) {
    s.pool_first = 250;
    s.pool_last = 255;
    for (unsigned h = 250; h < 255; h++) {
        lease(s, h, kOther, now + 60);
    }
}
// With 255 taken too, the search has to end after it; an 8 bit counter would wrap to 0 and stay at
// or below the last host for good.
void range_to_255_exhausted(tuz_dhcp_server &s, int64_t now) {
    range_to_255(s, now);
    lease(s, 255, kOther, now + 60);
}

class PoolSearch : public testing::TestWithParam<search_case> {};

// A search only chooses: a search whose address is not given must leave
// every entry as it was, another client's earlier address included.
TEST_P(PoolSearch, ChoosesAndChangesNothing) {
    const search_case &c = GetParam();
    tuz_dhcp_server s;
    apply_profile(s);
    c.setup(s, tuz_clock_now());
    // Taken after the setup, so the leases that the case placed are part of what must stay the
    // same.
    tuz_dhcp_server before = s;

    uint32_t got = s.pool_search(kClient);

    EXPECT_EQ(got, ip(c.want)) << inet_ntoa(in_addr{got});
    // Covers all 256 hosts and not just the range, since a reservation may lie outside it.
    for (unsigned h = 0; h < 256; h++) {
        EXPECT_EQ(s.pool[h].expires, before.pool[h].expires) << "entry " << h;
        EXPECT_EQ(memcmp(s.pool[h].chaddr, before.pool[h].chaddr, 6), 0) << "entry " << h;
    }
}

// The client's own entry in the range comes first, then the oldest end among entries not running,
// then the lowest host. In a fresh pool every end is 0, so the tie gives 101.
INSTANTIATE_TEST_SUITE_P(
    Choice, PoolSearch,
    testing::Values(
        search_case{"fresh_pool", fresh, "192.168.192.101"},
        search_case{"lowest_free_after_a_lease", first_leased, "192.168.192.102"},
        search_case{"oldest_expiry_lowest_host_wins_tie", ties, "192.168.192.102"},
        search_case{"returning_client_gets_its_entry", returning, "192.168.192.150"},
        search_case{"client_with_a_lease_gets_it", own_lease, "192.168.192.170"},
        search_case{"expired_lease_is_reused", one_expired, "192.168.192.130"},
        search_case{"exhausted", leased_to_others, "0.0.0.0"},
        search_case{"own_permanent_entry", own_permanent, "192.168.192.140"},
        search_case{"others_permanent_entry_skipped", others_permanent, "192.168.192.102"},
        search_case{"reservation_outside_range_unseen", reserved_outside, "192.168.192.101"},
        search_case{"first_above_last_free", inverted_free, "192.168.192.150"},
        search_case{"first_above_last_leased", inverted_leased, "0.0.0.0"},
        search_case{"netmask_gives_network_part", wide_mask, "192.168.0.101"},
        search_case{"range_ending_at_255", range_to_255, "192.168.192.255"},
        search_case{"range_ending_at_255_exhausted", range_to_255_exhausted, "0.0.0.0"}),
    [](const testing::TestParamInfo<search_case> &i) { return std::string(i.param.name); });

// --- pool_ack ------------------------------------------------------------------

struct ack_case {
    const char *name;
    // Only the value 1 turns the check on: host 9 is accepted with 0 and also with 2.
    uint8_t range_check;
    uint8_t host;
    const uint8_t *holder;  // nullptr: the entry is zero
    // Seconds relative to the clock, except kPermanent, which is stored as it is; not used when
    // holder is null.
    int64_t expires_from_now;
    bool want;
};

class PoolAck : public testing::TestWithParam<ack_case> {};

TEST_P(PoolAck, Decides) {
    const ack_case &c = GetParam();
    tuz_dhcp_server s;
    apply_profile(s);
    s.pool_range_check = c.range_check;
    if (c.holder != nullptr) {
        int64_t now = tuz_clock_now();
        // kPermanent marks a reservation by its exact value, so adding the clock reading would
        // turn it into an ordinary end.
        lease(s, c.host, c.holder,
              c.expires_from_now == kPermanent ? kPermanent : now + c.expires_from_now);
    }
    EXPECT_EQ(s.pool_ack(c.host, kClient), c.want);
}

// Hosts 100 and 200 sit just outside the range of 101 to 199. A lease that ends at this very
// second counts as ended, so another client may have the host. Turning the range check off does
// not open another client's reservation.
INSTANTIATE_TEST_SUITE_P(
    Test, PoolAck,
    testing::Values(ack_case{"free_in_range", 1, 150, nullptr, 0, true},
                    ack_case{"below_range", 1, 100, nullptr, 0, false},
                    ack_case{"above_range", 1, 200, nullptr, 0, false},
                    ack_case{"outside_range_unchecked", 0, 9, nullptr, 0, true},
                    ack_case{"flag_2_counts_as_off", 2, 9, nullptr, 0, true},
                    ack_case{"own_reservation_unchecked", 0, 9, kClient, kPermanent, true},
                    ack_case{"others_reservation", 0, 9, kOther, kPermanent, false},
                    ack_case{"leased_to_other", 1, 150, kOther, 30, false},
                    ack_case{"leased_to_client", 1, 150, kClient, 30, true},
                    ack_case{"expired_now", 1, 150, kOther, 0, true},
                    ack_case{"expired_earlier", 1, 150, kOther, -30, true}),
    [](const testing::TestParamInfo<ack_case> &i) { return std::string(i.param.name); });

// --- leases and reservations -------------------------------------------------------

TEST(PoolAssign, LeasesForLeaseTime) {
    tuz_dhcp_server s;
    apply_profile(s);
    // The entry starts with another client and a short lease, so both the client and the end have
    // to be replaced.
    lease(s, 150, kOther, 5);
    int64_t now = tuz_clock_now();
    s.pool_assign(150, kClient, LEASE_ACKED, nullptr);
    EXPECT_EQ(memcmp(s.pool[150].chaddr, kClient, 6), 0);
    // The clock may tick during the call, so the end is held between readings taken before and
    // after it, each plus the profile's 60 seconds.
    EXPECT_GE(s.pool[150].expires, now + 60);
    EXPECT_LE(s.pool[150].expires, tuz_clock_now() + 60);
}

// The client's entry that the search found is left behind when another
// address is given, so that its next search finds the one given last.
struct release_case {
    const char *name;
    void (*setup)(tuz_dhcp_server &, int64_t now);
    unsigned given;
    int released;  // entry freed and forgetting the client; -1: none
};

void holds_120(tuz_dhcp_server &s, int64_t now) {
    lease(s, 120, kClient, now + 30);
}
// The lease has ended, but the entry still names the client, so a later search could return to it
// unless it is cleared.
void held_120(tuz_dhcp_server &s, int64_t now) {
    lease(s, 120, kClient, now - 30);
}
void holds_120_permanent(tuz_dhcp_server &s, int64_t) {
    s.pool_reservation_add(120, kClient);
}
void other_holds_120(tuz_dhcp_server &s, int64_t now) {
    lease(s, 120, kOther, now + 30);
}

class PoolRelease : public testing::TestWithParam<release_case> {};

// Runs a search and an assignment as one exchange, then sorts all 256 entries into the one given,
// the one released and the rest, which must be unchanged.
TEST_P(PoolRelease, LeavesOneEntryForTheClient) {
    const release_case &c = GetParam();
    tuz_dhcp_server s;
    apply_profile(s);
    int64_t now = tuz_clock_now();
    c.setup(s, now);
    tuz_dhcp_server before = s;

    // The address returned is not needed. The call is made for the entry it finds, which
    // pool_assign then frees if another host is given.
    s.pool_search(kClient);
    s.pool_assign(c.given, kClient, LEASE_ACKED, nullptr);

    for (unsigned h = 0; h < 256; h++) {
        const lease_entry &e = s.pool[h];
        if (h == c.given) {
            EXPECT_EQ(memcmp(e.chaddr, kClient, 6), 0);
        } else if (int(h) == c.released) {
            EXPECT_EQ(e.expires, 0);
            EXPECT_EQ(memcmp(e.chaddr, "\0\0\0\0\0\0", 6), 0);
        } else {
            EXPECT_EQ(e.expires, before.pool[h].expires) << "entry " << h;
            EXPECT_EQ(memcmp(e.chaddr, before.pool[h].chaddr, 6), 0) << "entry " << h;
        }
    }
}

// An ended lease is cleared like a running one. A reservation stays even though its client took
// another host, and so does another client's lease. Giving host 9, outside the range, still frees
// 120.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolRelease,
    testing::Values(release_case{"lease_moved", holds_120, 150, 120},
                    release_case{"expired_lease_moved", held_120, 150, 120},
                    release_case{"same_entry_again", holds_120, 120, -1},
                    release_case{"permanent_entry_kept", holds_120_permanent, 150, -1},
                    release_case{"others_lease_kept", other_holds_120, 150, -1},
                    release_case{"given_outside_the_range", holds_120, 9, 120}),
    [](const testing::TestParamInfo<release_case> &i) { return std::string(i.param.name); });

// It returns when the lease ends on the pool's clock, which the trace turns
// into a Unix time (the trace tests show it).
TEST(PoolAssign, ReturnsTheLeaseEnd) {
    // With the clock standing still, the readings before and after the call are equal and the end
    // can be compared exactly. No profile is applied, so the lease time is the default 3600.
    tuz_test::clock_stop();
    tuz_dhcp_server s;
    EXPECT_EQ(s.pool_assign(150, kClient, LEASE_ACKED, nullptr), tuz_clock_now() + s.lease_time);
    EXPECT_EQ(s.pool[150].expires, tuz_clock_now() + s.lease_time);
    // The stopped clock would carry over into later tests. The checks above are EXPECTs, so a
    // failure does not return before this call.
    tuz_test::clock_release();
}

// Assigning a reserved host to a different client reports kPermanent and leaves both the end and
// the reserved client alone.
TEST(PoolAssign, PermanentEntryUnchanged) {
    tuz_dhcp_server s;
    s.pool_reservation_add(9, kOther);
    EXPECT_EQ(s.pool_assign(9, kClient, LEASE_ACKED, nullptr), kPermanent);
    EXPECT_EQ(s.pool[9].expires, kPermanent);
    EXPECT_EQ(memcmp(s.pool[9].chaddr, kOther, 6), 0);
}

// The trace puts the host number behind the first three bytes of the server's address and does not
// apply the mask. With this mask a search would name 192.168.0.x instead.
TEST(PoolReservation, AddTracesUnmaskedServerAddress) {
    tuz_test::captured c = tuz_test::capture([] {
        tuz_dhcp_server s;
        s.server_ip = ip("192.168.192.7");
        s.netmask = ip("255.255.0.0");
        s.print = 1;
        s.pool_reservation_add(9, kClient);
    });
    EXPECT_EQ(c.out, "tuz_dhcp_server::pool_static()  192.168.192.9  02:00:00:00:00:aa\n");
}

TEST(PoolReservation, TraceOnlyWhenPrintIsExactlyOne) {
    tuz_test::captured c = tuz_test::capture([] {
        tuz_dhcp_server s;
        s.print = 2;
        s.pool_reservation_add(9, kClient);
        // The host is reserved by now, so this also shows that assigning a permanent entry prints
        // nothing.
        s.pool_assign(9, kClient, LEASE_ACKED, nullptr);
    });
    EXPECT_EQ(c.out, "");
}

// Takes one host from lease to reservation to free, then resets a pool that holds a reservation
// outside the range and a lease inside it.
TEST(PoolReservation, AddReplacesLeaseAndDeleteAndResetFree) {
    tuz_dhcp_server s;
    apply_profile(s);
    lease(s, 120, kOther, tuz_clock_now() + 60);
    s.pool_reservation_add(120, kClient);
    EXPECT_EQ(s.pool[120].expires, kPermanent);
    EXPECT_EQ(memcmp(s.pool[120].chaddr, kClient, 6), 0);

    s.pool_reservation_delete(120);
    EXPECT_EQ(s.pool[120].expires, 0);
    EXPECT_EQ(memcmp(s.pool[120].chaddr, "\0\0\0\0\0\0", 6), 0);

    s.pool_reservation_add(9, kClient);
    lease(s, 150, kOther, tuz_clock_now() + 60);
    // A reset clears reservations along with leases, so a caller that wants to keep them has to
    // add them again.
    s.pool_reset();
    for (const lease_entry &e : s.own_leases.entries) {
        EXPECT_EQ(e.expires, 0);
        EXPECT_EQ(memcmp(e.chaddr, "\0\0\0\0\0\0", 6), 0);
    }
}

}  // namespace
