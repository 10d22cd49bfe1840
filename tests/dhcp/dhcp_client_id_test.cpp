// Clients known by their client identifier (option 61): which entry is a
// client's, with and without one, with a hardware address of zeros, and
// with a reservation; and the identifier carried back in every reply.  Runs
// inside a network namespace of its own, as the request tests do.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "tests/common/fake_clock.h"
#include "tests/dhcp/dhcp_fixture.h"
#include "tests/dhcp/request_fixture.h"

namespace {

const uint8_t kNobody[6] = {};
// A hardware type and address, as most clients send it, and an RFC 4361 one
// (type 255, IAID, DUID), as systemd-networkd does.
const std::vector<uint8_t> kId1 = {1, 0x02, 0x00, 0x00, 0x00, 0x00, 0xaa};
const std::vector<uint8_t> kId2 = {255, 0x7a, 0, 0, 1, 0, 2, 0, 0, 0xab, 0x11, 0x5c, 0x3e, 0x91};
const std::vector<uint8_t> kNone = {};

const char k9[] = "192.168.192.9";
const char k101[] = "192.168.192.101";
const char k102[] = "192.168.192.102";
const char k120[] = "192.168.192.120";

// One message and what it must get: a reply of type reply (0: none) giving
// yiaddr (nullptr: not looked at, as in a NAK).
struct step {
    const uint8_t *mac;
    const std::vector<uint8_t> &id;  // option 61's value; empty: none
    uint8_t type;
    const char *requested;  // option 50, or nullptr
    uint8_t reply;
    const char *yiaddr;
    const char *ciaddr = nullptr;     // renewing it, without a relay
    const char *server_id = nullptr;  // option 54
};

// An entry that must name a client, by its hardware address and with an
// identifier or without, once the steps have run.
struct named {
    unsigned host;
    const uint8_t *mac;
    bool identified;
};

struct id_case {
    const char *name;
    void (*setup)(tuz_dhcp_server &, int64_t now);
    std::vector<step> steps;
    std::vector<named> after;
};

void nothing(tuz_dhcp_server &, int64_t) {}
// A lease given before the client sent an identifier, or before there were
// any in the file.
void client_holds_120(tuz_dhcp_server &s, int64_t now) {
    lease(s, 120, kClient, now + 30);
    s.pool[120].state = LEASE_ACKED;
}
// Entry 101 held back by a DECLINE: it names nobody.
void declined_101(tuz_dhcp_server &s, int64_t now) {
    lease(s, 101, kNobody, now + 60);
    s.pool[101].state = LEASE_DECLINED;
}

message step_message(const step &t) {
    message m = message(t.mac).type(t.type);
    if (!t.id.empty()) {
        m.option(61, t.id);
    }
    if (t.requested != nullptr) {
        m.requested(t.requested);
    }
    if (t.server_id != nullptr) {
        m.server_id(t.server_id);
    }
    if (t.ciaddr != nullptr) {
        m.ciaddr(t.ciaddr).no_relay();
    }
    return m.end();
}

class ClientId : public Request, public testing::WithParamInterface<id_case> {};

TEST_P(ClientId, KnowsTheClientByIt) {
    const id_case &c = GetParam();
    tuz_test::clock_stop();
    c.setup(s, tuz_clock_now());
    uint64_t zero_drops = 0;
    for (size_t i = 0; i < c.steps.size(); i++) {
        const step &t = c.steps[i];
        zero_drops += memcmp(t.mac, kNobody, 6) == 0 && t.id.empty();
        message m = step_message(t);
        const std::vector<uint8_t> echo = client_id_echo(m.buf, m.len);
        run(m);
        if (t.reply == 0) {
            EXPECT_EQ(sent, 0) << "step " << i;
            continue;
        }
        ASSERT_EQ(sent, 1) << "step " << i;
        EXPECT_EQ(m.buf[242], t.reply) << "step " << i;
        if (t.yiaddr != nullptr) {
            EXPECT_EQ(m.yiaddr(), ip(t.yiaddr)) << "step " << i;
        }
        // Carried back as it was sent, in a NAK too.
        EXPECT_EQ(client_id_echo(reinterpret_cast<const char *>(received.data()), received.size()),
                  echo)
            << "step " << i;
    }
    for (const named &n : c.after) {
        EXPECT_EQ(memcmp(s.pool[n.host].chaddr, n.mac, 6), 0) << "entry " << n.host;
        EXPECT_EQ(s.pool[n.host].client_id != 0, n.identified) << "entry " << n.host;
    }
    EXPECT_EQ(s.counters->count[DHCP_COUNT_DROPPED_ZERO_HARDWARE_ADDRESS].load(), zero_drops);
}

constexpr uint8_t D = DHCP_DISCOVER, R = DHCP_REQUEST, X = DHCP_DECLINE;
constexpr uint8_t O = DHCP_OFFER, A = DHCP_ACK, N = DHCP_NAK;

INSTANTIATE_TEST_SUITE_P(
    Rules, ClientId,
    testing::Values(
        // Another hardware address with the same identifier is the same client.
        id_case{"present",
                nothing,
                {{kClient, kId1, D, nullptr, O, k101},
                 {kClient, kId1, R, k101, A, k101},
                 {kOther, kId1, D, nullptr, O, k101},
                 {kOther, kId1, R, k101, A, k101}},
                {{101, kOther, true}}},
        // Without one, the hardware address alone, whatever the entry's.
        id_case{"absent",
                nothing,
                {{kClient, kId1, D, nullptr, O, k101},
                 {kClient, kId1, R, k101, A, k101},
                 {kClient, kNone, D, nullptr, O, k101},
                 {kClient, kNone, R, k101, A, k101},
                 {kOther, kNone, R, k101, N, nullptr}},
                {{101, kClient, false}}},
        // A new identifier is a new client: the first's lease stays its own.
        id_case{"changed",
                nothing,
                {{kClient, kId1, D, nullptr, O, k101},
                 {kClient, kId1, R, k101, A, k101},
                 {kClient, kId2, D, nullptr, O, k102},
                 {kClient, kId2, R, k101, N, nullptr},
                 {kClient, kId2, R, nullptr, N, nullptr, k101},
                 {kClient, kId2, X, k101, 0, nullptr},
                 {kClient, kId2, R, k102, A, k102},
                 {kClient, kId1, R, k101, A, k101}},
                {{101, kClient, true}, {102, kClient, true}}},
        // An entry without one, from before the client sent it, is its own.
        id_case{"lease_without_one",
                client_holds_120,
                {{kClient, kId2, D, nullptr, O, k120}, {kClient, kId2, R, k120, A, k120}},
                {{120, kClient, true}}},
        // A client known only by its identifier is served; without one it is
        // dropped, as before.
        id_case{"zero_chaddr",
                nothing,
                {{kNobody, kId2, D, nullptr, O, k101},
                 {kNobody, kId2, R, k101, A, k101},
                 {kNobody, kId1, D, nullptr, O, k102},
                 {kNobody, kNone, D, nullptr, 0, nullptr},
                 {kNobody, kNone, R, k101, 0, nullptr},
                 {kNobody, kId2, R, k101, A, k101}},
                {{101, kNobody, true}, {102, kNobody, true}}},
        // Nor does it find the entries that name nobody as its own.
        id_case{"zero_chaddr_declined",
                declined_101,
                {{kNobody, kId1, D, nullptr, O, k102},
                 {kNobody, kId1, R, k101, N, nullptr},
                 {kNobody, kId1, X, k101, 0, nullptr}},
                {{101, kNobody, false}}},
        // A reservation names a hardware address, whatever the identifier.
        id_case{"reservation",
                nothing,
                {{kReserved, kId1, D, nullptr, O, k9}, {kReserved, kId2, R, k9, A, k9}},
                {}},
        // A client of another identifier that chose another server frees
        // nothing of this one.
        id_case{"another_server",
                nothing,
                {{kClient, kId1, D, nullptr, O, k101},
                 {kClient, kId2, R, k101, 0, nullptr, nullptr, "192.168.192.8"},
                 {kClient, kId1, R, k101, A, k101}},
                {{101, kClient, true}}}),
    [](const testing::TestParamInfo<id_case> &i) { return std::string(i.param.name); });

}  // namespace
