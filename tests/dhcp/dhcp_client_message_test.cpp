// Messages of real clients, replayed through the service: what they carry
// beyond our own built requests (datagrams shorter than 300 bytes, long runs
// of padding after the end option, a 548-byte PXE request with the broadcast
// flag, option 50 in a DISCOVER, renewals) must be answered as those are.
// Runs inside a network namespace of its own, like the request tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "tests/dhcp/client_messages.h"
#include "tests/dhcp/dhcp_fixture.h"
#include "tests/dhcp/request_fixture.h"

namespace {

struct replayed {
    const char *message;  // in kClientMessages
    void (*setup)(tuz_dhcp_server &, int64_t now) = no_setup;
    // Written over the captured values; nullptr: kept as captured.
    const char *ciaddr = nullptr;
    const char *requested = nullptr;  // option 50
    const char *server_id = nullptr;  // option 54
    uint8_t reply;
    const char *yiaddr;
    int leased;  // host the client holds afterwards
    const char *to = kBroadcast;
};

class Replay : public Request, public testing::WithParamInterface<replayed> {};

// The captured message with the test's chaddr, ciaddr and options 50 and 54.
// Every other byte, and the length, stay as captured.
TEST_P(Replay, AnsweredLikeBuiltRequests) {
    const replayed &c = GetParam();
    const client_message *found = find_client_message(c.message);
    ASSERT_NE(found, nullptr);
    const std::vector<uint8_t> captured = client_message_bytes(*found);
    ASSERT_EQ(captured.size(), found->size) << "hex is not " << found->size << " bytes";

    message original;
    memset(original.buf, 0, sizeof original.buf);
    original.len = 0;
    original.bytes(captured);
    memcpy(original.buf + 28, kClient, 6);
    std::vector<std::pair<size_t, size_t>> set = {{28, 6}};  // offset, length
    if (c.ciaddr != nullptr) {
        original.ciaddr(c.ciaddr);
        set.push_back({12, 4});
    }
    uint8_t *bytes = reinterpret_cast<uint8_t *>(original.buf);
    for (auto [code, value] : {std::pair{50, c.requested}, std::pair{54, c.server_id}}) {
        if (value != nullptr) {
            size_t at = set_option_value(bytes, original.len, code, ip(value));
            ASSERT_NE(at, 0u) << "no option " << code << " of length 4";
            set.push_back({at, 4});
        }
    }
    std::vector<uint8_t> rest(bytes, bytes + original.len);
    for (auto [at, n] : set) {
        memcpy(&rest[at], &captured[at], n);
    }
    ASSERT_EQ(rest, captured) << "bytes other than chaddr, ciaddr, 50 and 54 changed";

    int64_t now = tuz_clock_now();
    c.setup(s, now);
    const tuz_dhcp_server before = s;
    message m = original;
    EXPECT_EQ(run(m), 0);
    int64_t after = tuz_clock_now();
    expect_reply(original, m, c.reply, c.yiaddr, c.to);
    expect_leased(before, c.leased, kClient, now, after);
}

INSTANTIATE_TEST_SUITE_P(Captured, Replay,
                         testing::Values(
                             // Its old address, free here.
                             replayed{.message = "windows10_discover",
                                      .requested = "192.168.192.150",
                                      .reply = DHCP_OFFER,
                                      .yiaddr = "192.168.192.150",
                                      .leased = 150},
                             replayed{.message = "macos_discover",
                                      .reply = DHCP_OFFER,
                                      .yiaddr = "192.168.192.101",
                                      .leased = 101},
                             replayed{.message = "macos_renew",
                                      .setup = client_holds_254,
                                      .ciaddr = kClientAddress,
                                      .reply = DHCP_ACK,
                                      .yiaddr = kClientAddress,
                                      .leased = 254,
                                      .to = kClientAddress},
                             // 286 bytes.
                             replayed{.message = "android9_discover",
                                      .reply = DHCP_OFFER,
                                      .yiaddr = "192.168.192.101",
                                      .leased = 101},
                             // 298 bytes.
                             replayed{.message = "android9_request",
                                      .requested = "192.168.192.101",
                                      .server_id = "192.168.192.7",
                                      .reply = DHCP_ACK,
                                      .yiaddr = "192.168.192.101",
                                      .leased = 101},
                             // 548 bytes, broadcast flag set: the reply is far shorter, flags 0.
                             replayed{.message = "hyperv_pxe_discover",
                                      .reply = DHCP_OFFER,
                                      .yiaddr = "192.168.192.101",
                                      .leased = 101},
                             // 279 bytes of padding after the end option; renewing an address that
                             // this daemon does not know, as after a restart.
                             replayed{.message = "cisco_ios_renew",
                                      .setup = range_to_254,
                                      .ciaddr = kClientAddress,
                                      .reply = DHCP_ACK,
                                      .yiaddr = kClientAddress,
                                      .leased = 254,
                                      .to = kClientAddress}),
                         [](const testing::TestParamInfo<replayed> &i) {
                             return std::string(i.param.message);
                         });

}  // namespace
