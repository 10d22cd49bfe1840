// The rule of one owner for each host name: a table of looks, each a view
// with the names the entries ask for, and what settling it gives: the
// names each host keeps, the refusals told, and the script's calls from the
// last settled view.  Then the bounds: every host asking for one name.
#include "readers/tuz_name_owners.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One host of a look: its host number, the last byte of its client's
// address, whether it is a reservation, and the name it asks for.
struct host_spec {
    // Also the index into the view's hosts; a host listed twice in one look would keep the later
    // values.
    uint8_t host;
    uint8_t client;
    bool reserved;
    const char *name;
};

struct look_spec {
    std::vector<host_spec> hosts;
    // In rising host order, whatever the order of hosts above. A host that is held but lost its
    // name is not listed.
    const char *names;     // "HOST NAME" for each host that keeps a name
    // Only the refusals told at this look; one that lasts from the look before is not repeated.
    const char *refusals;  // "HOST NAME by HOLDER" or "HOST NAME blocked"
    // Not compared for the first look, which has no settled view before it.
    const char *calls;     // as the script is called, after the first look
};

// The looks of one case follow each other and share the owners' state; each case starts from
// nothing.
struct case_spec {
    const char *what;
    std::vector<look_spec> looks;
};

// Gives each host the name it asks for, before any is settled. Every lease ends at 1000 in every
// look, so an old call in these cases can come only from a changed name, never from a moved end.
lease_view view_of(const std::vector<host_spec> &hosts) {
    lease_view v;
    memset(&v, 0, sizeof v);
    for (const host_spec &h : hosts) {
        lease_known &k = v.hosts[h.host];
        k.held = 1;
        k.reserved = h.reserved ? 1 : 0;
        k.chaddr[0] = 2;
        k.chaddr[5] = h.client;
        k.expires = h.reserved ? INT64_MAX : 1000;
        k.name_len = static_cast<uint8_t>(strlen(h.name));
        memcpy(k.name, h.name, k.name_len);
    }
    return v;
}

std::string names_of(const lease_view &v) {
    std::string out;
    for (unsigned n = 0; n < 256; n++) {
        const lease_known &k = v.hosts[n];
        if (k.held == 1 && k.name_len > 0) {
            out += (out.empty() ? "" : ", ") + std::to_string(n) + " " +
                   std::string(k.name, k.name_len);
        }
    }
    return out;
}

// The holder is printed only for a name that another host has; a blocked name has no holder to
// tell, even when a reservation was given it.
std::string refusals_of(const name_refusal *r, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; i++) {
        out += (out.empty() ? "" : ", ") + std::to_string(r[i].host) + " " +
               std::string(r[i].name, r[i].name_len) +
               (r[i].blocked ? std::string(" blocked") : " by " + std::to_string(r[i].holder));
    }
    return out;
}

// An add or old without a name, such as "add 101", is how the script learns of a lease whose name
// was refused.
std::string calls_of(const lease_call *calls, size_t count) {
    static const char *const kEvents[] = {"add", "old", "del"};
    std::string out;
    for (size_t i = 0; i < count; i++) {
        const lease_known &k = calls[i].lease;
        out += (out.empty() ? "" : ", ") + std::string(kEvents[calls[i].event]) + " " +
               std::to_string(calls[i].host) + (k.name_len > 0 ? " " : "") +
               std::string(k.name, k.name_len);
    }
    return out;
}

// A reservation comes before every lease, then the lease that had the name, then one that waited
// for it, then the lowest new host number. In the case of the freed name, client a1 had "printer"
// at 101 and b2 waited at 102. When c3 appears at 101, it is a new claimant despite the lower
// number, so 102 gets the name. The calls are then a del for a1, an add without a name for c3, and
// an old that gives 102 its name.
const case_spec kCases[] = {
    {"a reservation's name is its own, whatever the case a lease sends",
     {{{{5, 0xa1, false, "NAS"}, {10, 0xb2, true, "nas"}, {101, 0xc3, false, "nas"}},
       "10 nas",
       "5 NAS by 10, 101 nas by 10",
       ""}}},
    {"a reservation takes its name from the lease that held it",
     {{{{101, 0xc3, false, "nas"}}, "101 nas", "", ""},
      {{{10, 0xb2, true, "nas"}, {101, 0xc3, false, "nas"}},
       "10 nas",
       "101 nas by 10",
       "add 10 nas, old 101"}}},
    {"the lease that held a name first keeps it",
     {{{{102, 0xa1, false, "printer"}}, "102 printer", "", ""},
      {{{101, 0xb2, false, "printer"}, {102, 0xa1, false, "printer"}},
       "102 printer",
       "101 printer by 102",
       "add 101"}}},
    {"among new claimants, the first host number wins",
     {{{{101, 0xa1, false, "printer"}, {102, 0xb2, false, "printer"}},
       "101 printer",
       "102 printer by 101",
       ""}}},
    {"names differing in case only are one name",
     {{{{101, 0xa1, false, "Printer"}}, "101 Printer", "", ""},
      {{{101, 0xa1, false, "PRINTER"}, {102, 0xb2, false, "printer"}},
       "101 PRINTER",
       "102 printer by 101",
       "old 101 PRINTER, add 102"}}},
    {"the blocked names, in any case, are never given to a lease",
     {{{{101, 0xa1, false, "localhost"},
        {102, 0xb2, false, "WPAD"},
        {103, 0xc3, false, "isatap"},
        {104, 0xd4, false, "wpad2"},
        {105, 0xe5, false, "local"}},
       "104 wpad2, 105 local",
       "101 localhost blocked, 102 WPAD blocked, 103 isatap blocked",
       ""}}},
    {"a reservation may be given a blocked name by the operator",
     {{{{10, 0xb2, true, "wpad"}, {101, 0xa1, false, "wpad"}}, "10 wpad", "101 wpad blocked", ""}}},
    {"a name freed at its lease's end goes to the lease that waited",
     {{{{101, 0xa1, false, "printer"}, {102, 0xb2, false, "printer"}},
       "101 printer",
       "102 printer by 101",
       ""},
      {{{102, 0xb2, false, "printer"}}, "102 printer", "", "del 101 printer, old 102 printer"}}},
    {"a name freed when its holder takes another goes to the lease that waited",
     {{{{101, 0xa1, false, "printer"}, {102, 0xb2, false, "printer"}},
       "101 printer",
       "102 printer by 101",
       ""},
      {{{101, 0xa1, false, "scanner"}, {102, 0xb2, false, "printer"}},
       "101 scanner, 102 printer",
       "",
       "old 101 scanner, old 102 printer"}}},
    {"a name freed goes to the lease that waited before a new claimant",
     {{{{101, 0xa1, false, "printer"}, {102, 0xb2, false, "printer"}},
       "101 printer",
       "102 printer by 101",
       ""},
      {{{101, 0xc3, false, "printer"}, {102, 0xb2, false, "printer"}},
       "102 printer",
       "101 printer by 102",
       "del 101 printer, add 101, old 102 printer"}}},
    {"a refusal is told once while it lasts, and again for another name",
     {{{{101, 0xa1, false, "printer"}, {102, 0xb2, false, "printer"}},
       "101 printer",
       "102 printer by 101",
       ""},
      {{{101, 0xa1, false, "printer"}, {102, 0xb2, false, "printer"}}, "101 printer", "", ""},
      {{{101, 0xa1, false, "printer"}, {102, 0xb2, false, "wpad"}},
       "101 printer",
       "102 wpad blocked",
       ""},
      {{{101, 0xa1, false, "printer"}, {102, 0xb2, false, "printer"}},
       "101 printer",
       "102 printer by 101",
       ""}}},
};

TEST(NameOwners, EachLookSettlesItsNames) {
    static name_owners owners;
    static lease_view before, now;
    static name_refusal refusals[256];
    static lease_call calls[kLeaseCallsMax];
    for (const case_spec &c : kCases) {
        // Cleared for each case, or the owners and refusals of one case would decide the next.
        memset(&owners, 0, sizeof owners);
        memset(&before, 0, sizeof before);
        for (size_t i = 0; i < c.looks.size(); i++) {
            const look_spec &l = c.looks[i];
            SCOPED_TRACE(std::string(c.what) + ", look " + std::to_string(i + 1));
            // Built from the names asked for, not from the settled view, so a refused host asks
            // again at each look and can get a name once it is free.
            now = view_of(l.hosts);
            // Settles now in place, taking the name from each refused host. It must run before
            // lease_events_compare, or the script would be given names that were refused.
            size_t count = name_owners_settle(owners, before, now, refusals);
            EXPECT_EQ(names_of(now), l.names);
            EXPECT_EQ(refusals_of(refusals, count), l.refusals);
            if (i > 0) {
                EXPECT_EQ(calls_of(calls, lease_events_compare(before, now, calls)), l.calls);
            }
            // The settled view is kept, so the next look sees who really had each name. A refused
            // host has no name in it, so which refusal was already told has to be remembered in
            // owners.
            before = now;
        }
    }
}

// The reservation at 200 must win over 200 leases with lower numbers. Odd hosts ask in capitals,
// so this also needs case to be ignored; otherwise "PRINTER" would get an owner of its own.
TEST(NameOwners, EveryHostAskingForOneNameLeavesOneOwner) {
    static name_owners owners;
    static lease_view before, now;
    static name_refusal refusals[256];
    memset(&owners, 0, sizeof owners);
    memset(&before, 0, sizeof before);
    std::vector<host_spec> hosts;
    for (unsigned n = 0; n < 256; n++) {
        // Host 0 has 0 as its client byte too, but view_of sets the first byte of the address to
        // 2, so it still has a client.
        hosts.push_back({static_cast<uint8_t>(n), static_cast<uint8_t>(n), n == 200,
                         n % 2 == 0 ? "printer" : "PRINTER"});
    }
    now = view_of(hosts);
    // All but the owner are refused, 255 of 256 hosts, which is within the array of 256.
    ASSERT_EQ(name_owners_settle(owners, before, now, refusals), 255u);
    EXPECT_EQ(names_of(now), "200 printer");
    for (size_t i = 0; i < 255; i++) {
        EXPECT_EQ(refusals[i].holder, 200);
        EXPECT_FALSE(refusals[i].blocked);
    }
    // The same question asked again: the owner stays and none of the 255 refusals is told a second
    // time.
    before = now;
    now = view_of(hosts);
    EXPECT_EQ(name_owners_settle(owners, before, now, refusals), 0u);
}

// The whole name must match, in any case: one character less, as in "wpa", or something added, as
// in "wpad-2", makes it a name that a lease may have.
TEST(NameOwners, TheBlockedNames) {
    for (const char *name : {"localhost", "LocalHost", "wpad", "WPAD", "isatap", "ISATAP"}) {
        EXPECT_TRUE(name_blocked(name, strlen(name))) << name;
    }
    for (const char *name : {"localhos", "localhost1", "wpa", "wpad-2", "isatap0", "x"}) {
        EXPECT_FALSE(name_blocked(name, strlen(name))) << name;
    }
}

}  // namespace
