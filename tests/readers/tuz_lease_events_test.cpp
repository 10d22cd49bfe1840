// The follower's decision: from two looks at the lease table to the calls of
// the script.  A table over every change an entry goes through, each with
// the calls it must give and no other; the name rule against names a client
// may send to break a script; and the hosts file, its text and its
// replacement.
#include "readers/tuz_lease_events.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "readers/tuz_hosts_file.h"
#include "tests/dhcp/lease_fixture.h"

namespace {

// Checks how two looks at the lease table become the script's calls, and how a look becomes the
// hosts file. Each test builds a table copy by hand, turns it into a view with lease_view_read,
// and hands two views to lease_events_compare, or the ended and the running leases to
// lease_events_start. Each read also takes the view before it, so looks must be taken in order,
// beginning from empty_view(). Times are constants passed in, so no test waits for a lease to end.
// The hosts tests go on from a view to text with hosts_text, and write files with hosts_write.
const int64_t kPermanent = INT64_MAX;
const int64_t kZero = 1800000000;    // Unix time at which the entries' clock read 0
const int64_t kNow = 500;            // the clock at the first look
const uint8_t kA = 0xa1, kB = 0xb2;  // last bytes of two clients' addresses

struct entry_spec {
    lease_state state;
    uint8_t client;  // 0: nobody
    // Ignored for LEASE_RESERVED, whose end make_entry sets to kPermanent.
    int64_t ends;    // on the entries' clock
    const char *name;
};

// Client 0 leaves the whole address zero. Any other gets 2 as its first byte, so the address is
// never zero and two clients differ in the last byte only. The name is copied by its length with
// no terminator and no bound check, so it must fit host_name; the longest used here, 32 bytes,
// fills it.
lease_entry make_entry(const entry_spec &s) {
    lease_entry e{};
    e.state = s.state;
    e.expires = s.state == LEASE_RESERVED ? kPermanent : s.ends;
    if (s.client != 0) {
        e.chaddr[0] = 2;
        e.chaddr[5] = s.client;
    }
    e.host_name_len = strlen(s.name);
    memcpy(e.host_name, s.name, e.host_name_len);
    return e;
}

// A copy whose entries are all zero but for the one at host. A free entry that names no client
// stays zero too, while a free one with a client is written, as a RELEASE leaves it.
lease_file_copy copy_with(unsigned host, const entry_spec &s) {
    lease_file_copy c;
    memset(&c, 0, sizeof c);
    c.header.network = htonl(0xc0a8c000);  // 192.168.192.0
    if (s.state != LEASE_FREE || s.client != 0) {
        c.entries[host] = make_entry(s);
    }
    return c;
}

// The calls as the script would see its arguments, one line each.
std::string shown(const lease_call *calls, size_t n) {
    // Indexed by the event's value, so the order here must follow the enum: add, old, del.
    static const char *const names[] = {"add", "old", "del"};
    std::string out;
    for (size_t i = 0; i < n; i++) {
        const lease_known &k = calls[i].lease;
        char line[160];
        // The name has no terminator, so its length is given as the precision. A call for .101 by
        // kA reads "add a1 .101 nas", and without a name it ends after the host, with no trailing
        // space.
        snprintf(line, sizeof line, "%s %02x .%u%s%.*s\n", names[calls[i].event], k.chaddr[5],
                 calls[i].host, k.name_len > 0 ? " " : "", k.name_len, k.name);
        out += line;
    }
    return out;
}

// The view to pass as the previous one at a first look: no host is held, so nothing can be carried
// over from it.
lease_view empty_view() {
    static lease_view v;
    memset(&v, 0, sizeof v);
    return v;
}

struct change {
    const char *what;
    entry_spec before;
    entry_spec after;
    // Added to kNow: with 60, the second look is at 560 on the entries' clock.
    int64_t later;  // seconds from the first look to the second
    // The whole expected output, in order; "" means that the script is not called.
    const char *calls;
};

// Most rows start from a lease that ends at 560, seen at 500. The end itself counts as run out: 59
// s later the clock reads 559 and nothing is called, 60 s later it reads 560 and the lease gets
// its del. An offer to the client that holds the lease does not end it, nor does it extend it: at
// 530 there is no call, but at 560 the del comes although the offer runs to 620. A del carries the
// name the script was last given, even when the entry no longer has it.
const change kChanges[] = {
    {"free to offered", {LEASE_FREE, 0, 0, ""}, {LEASE_OFFERED, kA, 560, "nas"}, 1, ""},
    {"offered to ACKed",
     {LEASE_OFFERED, kA, 560, "nas"},
     {LEASE_ACKED, kA, 561, "nas"},
     1,
     "add a1 .101 nas\n"},
    {"free to ACKed between two looks",
     {LEASE_FREE, 0, 0, ""},
     {LEASE_ACKED, kA, 560, ""},
     1,
     "add a1 .101\n"},
    {"ACKed, its end moved",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_ACKED, kA, 590, "nas"},
     30,
     "old a1 .101 nas\n"},
    {"ACKed, its name changed",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_ACKED, kA, 560, "nas2"},
     1,
     "old a1 .101 nas2\n"},
    {"ACKed, its name changed to one not passed",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_ACKED, kA, 560, "n;s"},
     1,
     "old a1 .101\n"},
    {"ACKed, unchanged", {LEASE_ACKED, kA, 560, "nas"}, {LEASE_ACKED, kA, 560, "nas"}, 59, ""},
    {"ACKed to declined",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_DECLINED, 0, 590, ""},
     1,
     "del a1 .101 nas\n"},
    {"ACKed to run out by the clock",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_ACKED, kA, 560, "nas"},
     60,
     "del a1 .101 nas\n"},
    {"ACKed to freed",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_FREE, 0, 0, ""},
     1,
     "del a1 .101 nas\n"},
    // A RELEASE ends the lease at once, its entry still naming the client.
    {"ACKed to released by its client",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_FREE, kA, 501, "nas"},
     1,
     "del a1 .101 nas\n"},
    {"ACKed to another client",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_ACKED, kB, 620, "pc"},
     60,
     "del a1 .101 nas\nadd b2 .101 pc\n"},
    {"ACKed, offered again to its client",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_OFFERED, kA, 590, "nas"},
     30,
     ""},
    {"ACKed, offered again to its client, run out",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_OFFERED, kA, 620, "nas"},
     60,
     "del a1 .101 nas\n"},
    {"ACKed to offered to another client",
     {LEASE_ACKED, kA, 560, "nas"},
     {LEASE_OFFERED, kB, 620, ""},
     60,
     "del a1 .101 nas\n"},
    {"declined to ACKed",
     {LEASE_DECLINED, 0, 560, ""},
     {LEASE_ACKED, kB, 620, ""},
     60,
     "add b2 .101\n"},
};

// The static views keep the values of the row before, so each row relies on lease_view_read
// setting every host anew.
TEST(LeaseEvents, EachChangeOfAnEntryGivesItsCalls) {
    for (const change &c : kChanges) {
        SCOPED_TRACE(c.what);
        static lease_view first, second;
        static lease_call calls[kLeaseCallsMax];
        lease_view_read(copy_with(101, c.before), kZero, kZero + kNow, empty_view(), first);
        // first is passed as the previous view because the entry alone may not tell of a running
        // lease: once it is offered again, the ACKed lease's end at 560 stands only in first.
        lease_view_read(copy_with(101, c.after), kZero, kZero + kNow + c.later, first, second);
        // Both arguments are evaluated before shown runs, so calls is filled by the time it is
        // read.
        EXPECT_EQ(shown(calls, lease_events_compare(first, second, calls)), c.calls);
        // The script's view is then the table's: a look that finds nothing
        // new gives nothing.
        static lease_view third;
        // Same table and same clock, now with second as the previous view. In the row offered
        // again at 530, this also checks that a lease carried over once is carried over again.
        lease_view_read(copy_with(101, c.after), kZero, kZero + kNow + c.later, second, third);
        EXPECT_EQ(shown(calls, lease_events_compare(second, third, calls)), "");
    }
}

// A lease that ended while no follower ran gives its del at the start, as
// one that ends while it runs does; then old for what runs.
TEST(LeaseEvents, AStartGivesDelForEachEndedLeaseThenOldForEachLeaseAndReservation) {
    // With the clock at 500, the entries ending at 560 run and those ending at 400 have ended. Of
    // the running ones only the reservation and the ACKed lease get old; the offer at .102 and the
    // declined .103 get nothing. Of the ended ones, .104 and the offer at .106 get del, as both
    // name a client, while the declined .105 names nobody.
    lease_file_copy c = copy_with(9, {LEASE_RESERVED, 9, 0, ""});
    c.entries[101] = make_entry({LEASE_ACKED, kA, 560, "nas"});
    c.entries[102] = make_entry({LEASE_OFFERED, kB, 560, "pc"});
    c.entries[103] = make_entry({LEASE_DECLINED, 0, 560, ""});
    c.entries[104] = make_entry({LEASE_ACKED, kB, 400, "gone"});
    c.entries[105] = make_entry({LEASE_DECLINED, 0, 400, ""});
    c.entries[106] = make_entry({LEASE_OFFERED, kA, 400, ""});
    c.entries[107] = make_entry({LEASE_FREE, 0, 0, ""});
    static lease_view v, ended;
    static lease_call calls[kLeaseCallsMax];
    lease_view_read(c, kZero, kZero + kNow, empty_view(), v);
    lease_view_ended(c, kZero, kZero + kNow, ended);
    EXPECT_EQ(shown(calls, lease_events_start(ended, v, calls)),
              "del b2 .104 gone\ndel a1 .106\nold 09 .9\nold a1 .101 nas\n");
    // The two dels take places 0 and 1, so 2 is the reservation at .9 and 3 the lease at .101. The
    // end is passed on the entries' clock, 560, not as Unix time.
    EXPECT_EQ(calls[2].lease.reserved, 1);
    EXPECT_EQ(calls[3].lease.expires, 560);
}

// The new address has the lower number, so one pass over the hosts that gave calls as it went
// would put the add of .101 first. The script would then see the del of the same client last.
TEST(LeaseEvents, EveryDelComesBeforeTheAdds) {
    // A client that moves from .102 to .101 between two looks.
    lease_file_copy before = copy_with(102, {LEASE_ACKED, kA, 560, "nas"});
    lease_file_copy after = copy_with(101, {LEASE_ACKED, kA, 561, "nas"});
    static lease_view first, second;
    static lease_call calls[kLeaseCallsMax];
    lease_view_read(before, kZero, kZero + kNow, empty_view(), first);
    lease_view_read(after, kZero, kZero + kNow + 1, first, second);
    EXPECT_EQ(shown(calls, lease_events_compare(first, second, calls)),
              "del a1 .102 nas\nadd a1 .101 nas\n");
}

// The most calls two looks can give: a changed client costs a del and an add, so 256 hosts make
// 512, which must be exactly kLeaseCallsMax. Callers size their arrays by it.
TEST(LeaseEvents, TheWholePoolChangedGivesEveryCall) {
    lease_file_copy before, after;
    memset(&before, 0, sizeof before);
    memset(&after, 0, sizeof after);
    for (unsigned n = 0; n < 256; n++) {
        before.entries[n] = make_entry({LEASE_ACKED, kA, 560, ""});
        after.entries[n] = make_entry({LEASE_ACKED, kB, 560, ""});
    }
    static lease_view first, second;
    static lease_call calls[kLeaseCallsMax];
    lease_view_read(before, kZero, kZero + kNow, empty_view(), first);
    lease_view_read(after, kZero, kZero + kNow, first, second);
    // An ASSERT, since the places checked below are filled only if the count is right. Dels fill 0
    // to 255 and adds 256 to 511, each group in host order.
    ASSERT_EQ(lease_events_compare(first, second, calls), kLeaseCallsMax);
    EXPECT_EQ(calls[255].event, LEASE_EVENT_DEL);
    EXPECT_EQ(calls[256].event, LEASE_EVENT_ADD);
    EXPECT_EQ(calls[511].host, 255);
}

TEST(LeaseEvents, OnlyAValidHostNameIsPassed) {
    // 63 bytes is the limit of one DNS label, so one byte more must fail.
    const std::string longest(63, 'a');
    struct {
        std::string name;
        bool valid;
    } const names[] = {
        {"nas", true},         {"a", true},
        {"My-PC-2", true},     {"0day", true},
        {longest, true},       {longest + "a", false},
        {"", false},           {"-nas", false},
        {"nas-", false},       {"$(reboot)", false},
        {"a;reboot", false},   {";", false},
        {"`reboot`", false},   {"nas pc", false},
        {"nas\nevil", false},  {std::string("nas\0x", 5), false},
        {"nas\x01", false},    {"\x7f", false},
        {"n\xc3\xa4s", false}, {"nas.tuz.lan", false},
        {"../etc", false},     {"nas_pc", false},
    };
    // The length is passed by itself, so the name with a zero byte inside is tested over all its 5
    // bytes; read as a C string it would be the valid "nas".
    for (const auto &n : names) {
        EXPECT_EQ(lease_name_valid(n.name.data(), n.name.size()), n.valid) << n.name;
    }
}

// An entry holds 32 bytes of name. At 31 the name is known to be whole; at 32 it may be the start
// of a longer one, so the lease stays held but goes on without a name.
TEST(LeaseEvents, ANameThatFillsTheEntryMayBeCutAndIsNotPassed) {
    std::string name31(31, 'n'), name32(32, 'n');
    static lease_view v;
    lease_view_read(copy_with(101, {LEASE_ACKED, kA, 560, name31.c_str()}), kZero, kZero + kNow,
                    empty_view(), v);
    EXPECT_EQ(std::string(v.hosts[101].name, v.hosts[101].name_len), name31);
    lease_view_read(copy_with(101, {LEASE_ACKED, kA, 560, name32.c_str()}), kZero, kZero + kNow,
                    empty_view(), v);
    EXPECT_EQ(v.hosts[101].held, 1);
    EXPECT_EQ(v.hosts[101].name_len, 0);
}

// Only .101 and .150 get a line: .102 has no name, the name of .103 is not valid, and .104 is only
// offered. An empty domain leaves out the second name and its dot.
TEST(HostsFile, ALineForEachNamedLease) {
    lease_file_copy c = copy_with(101, {LEASE_ACKED, kA, 560, "nas"});
    c.entries[102] = make_entry({LEASE_ACKED, kB, 560, ""});
    c.entries[103] = make_entry({LEASE_ACKED, kB, 560, "$(reboot)"});
    c.entries[104] = make_entry({LEASE_OFFERED, kB, 560, "offered"});
    c.entries[150] = make_entry({LEASE_ACKED, kB, 560, "pc"});
    static lease_view v;
    static char text[kHostsTextMax];
    lease_view_read(c, kZero, kZero + kNow, empty_view(), v);
    size_t len = hosts_text(v, c.header.network, "tuz.lan", text);
    EXPECT_EQ(std::string(text, len),
              "192.168.192.101 nas nas.tuz.lan\n192.168.192.150 pc pc.tuz.lan\n");
    len = hosts_text(v, c.header.network, "", text);
    EXPECT_EQ(std::string(text, len), "192.168.192.101 nas\n192.168.192.150 pc\n");
}

// Fills the view directly, with every host held and every name at its full size, to reach the
// upper bound that kHostsTextMax must cover.
TEST(HostsFile, TheLongestTextFits) {
    static lease_view v;
    memset(&v, 0, sizeof v);
    for (lease_known &k : v.hosts) {
        k.held = 1;
        k.name_len = sizeof k.name;
        memset(k.name, 'n', sizeof k.name);
    }
    static char text[kHostsTextMax];
    // The build's domain name holds at most 63 bytes.
    size_t len = hosts_text(v, htonl(0xc0a8c000), std::string(63, 'd').c_str(), text);
    std::string got(text, len);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 256);
    // The last 65 bytes are the dot, the 63 of the domain and the newline, so the last line was
    // not cut.
    EXPECT_EQ(got.substr(got.size() - 65), "." + std::string(63, 'd') + "\n");
    EXPECT_LT(len, sizeof text);
}

// The file is replaced whole, readable by all, with nothing left beside it;
// a folder it cannot be written in leaves the file as it was.
using HostsWrite = LeaseFolder;

// readdir gives no fixed order, so a result can be compared as it is only while at most one name
// is expected.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    for (dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

// For an empty file the insertion sets failbit on s, but str() still gives "", which is what the
// test of an empty text expects.
std::string contents(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(HostsWrite, ReplacesTheFileWholeAndLeavesNothingBeside) {
    const std::string first = "192.168.192.101 nas nas.tuz.lan\n";
    const std::string second = "192.168.192.150 pc pc.tuz.lan\n";
    ASSERT_EQ(hosts_write(path.c_str(), first.data(), first.size()), 0);
    ASSERT_EQ(hosts_write(path.c_str(), second.data(), second.size()), 0);
    EXPECT_EQ(contents(path), second);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A temporary file left behind would show here as a second name.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"leases"});
    // No named leases is a normal state: the file is emptied, not kept with its old lines.
    ASSERT_EQ(hosts_write(path.c_str(), "", 0), 0);
    EXPECT_EQ(contents(path), "");
}

// The error comes back as the return value itself, so it is compared with ENOENT and not read from
// errno.
TEST_F(HostsWrite, AFolderThatIsNotThereIsAnError) {
    const std::string text = "192.168.192.101 nas nas.tuz.lan\n";
    EXPECT_EQ(hosts_write((folder + "/none/hosts").c_str(), text.data(), text.size()), ENOENT);
    EXPECT_TRUE(names_in(folder).empty());
}

}  // namespace
