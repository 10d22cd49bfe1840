// A service built to answer its reserved clients alone
// (tests/dhcp/CMakeLists.txt): kClient is reserved .20 with a host name of
// 32 letters, kOther is unknown.  Its routes carry a default route of their
// own, and its options given on request are as large as a reply in a
// 576-byte datagram allows.  Runs inside a network namespace of its own, as
// the other request tests do.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "net/tuz_profile.h"
#include "tests/common/capture.h"
#include "tests/common/fake_clock.h"
#include "tests/dhcp/dhcp_fixture.h"
#include "tests/dhcp/request_fixture.h"

namespace {

// The default route through .1 as given, then 10.8.0.0/16 through .2:
// nothing is added.
const std::vector<uint8_t> kRoutes = {121, 12, 0, 192, 168, 192, 1, 16, 10, 8, 192, 168, 192, 2};

class KnownOnly : public Request {
  protected:
    void SetUp() override {
        Request::SetUp();
        tuz_profile_write(s, 0);
    }
};

TEST_F(KnownOnly, UnknownClientIsIgnored) {
    for (uint8_t type : {DHCP_DISCOVER, DHCP_REQUEST}) {
        const tuz_dhcp_server before = s;
        message m = message(kOther).type(type).requested("192.168.192.101").end();
        const message original = m;
        EXPECT_EQ(run(m), -1);
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(memcmp(m.buf, original.buf, sizeof m.buf), 0);
        EXPECT_EQ(memcmp(s.pool, before.pool, 256 * sizeof *s.pool), 0);
    }
}

TEST_F(KnownOnly, TraceSaysTheUnknownClientIsIgnored) {
    tuz_test::captured out = tuz_test::capture([&] {
        s.print = 1;
        message m = message(kOther).type(DHCP_DISCOVER).option(55, {1, 3}).end();
        s.process_packet(m.buf, m.buf + sizeof m.buf, m.data_end());
    });
    EXPECT_EQ(out.out,
              ":: tuz_dhcp_server::process_packet()\n"
              "02:00:00:00:00:bb  DHCP discover  \n"
              "unknown client: ignored\n");
}

TEST_F(KnownOnly, ReservedClientIsServed) {
    message original = message().type(DHCP_DISCOVER).option(55, {121}).end();
    message m = original;
    EXPECT_EQ(run(m), 0);
    expect_reply(original, m, DHCP_OFFER, "192.168.192.20", kBroadcast, kRoutes);
}

// Every option asked for: the 7 of every reply, the host name, the routes
// and option 224's 204 bytes end at byte 548, the most that a 576-byte
// datagram holds after its IP and UDP headers.
TEST_F(KnownOnly, LargestReplyFitsA576ByteDatagram) {
    std::vector<uint8_t> asked = {12, 32};
    asked.insert(asked.end(), 32, 'a');
    asked.insert(asked.end(), kRoutes.begin(), kRoutes.end());
    asked.insert(asked.end(), {224, 204});
    asked.insert(asked.end(), 204, 0x5a);
    message original = message()
                           .type(DHCP_REQUEST)
                           .requested("192.168.192.20")
                           .option(55, {1, 12, 121, 224, 3})
                           .end();
    message m = original;
    EXPECT_EQ(run(m), 0);
    expect_reply(original, m, DHCP_ACK, "192.168.192.20", kBroadcast, asked);
    EXPECT_EQ(received.size(), 548u);
}

}  // namespace
