// ARP messages as the prober's packet socket receives them: each case a
// message as bytes, and what the parser makes of it.
#include "net/tuz_arp_packet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A reply from 02:00:00:00:00:65 at 192.168.192.101 to the server.
std::vector<uint8_t> reply() {
    return {0,    1, 8, 0, 6, 4,    0,   2,              // Ethernet, IPv4, reply
            0x02, 0, 0, 0, 0, 0x65, 192, 168, 192, 101,  // sender
            0x02, 0, 0, 0, 0, 0x07, 192, 168, 192, 7};   // target
}

struct parse_case {
    const char *what;
    size_t at;      // byte changed; SIZE_MAX: none
    uint8_t value;  // its new value
    size_t len;     // bytes given of the message
    int result;
};

const size_t kNone = SIZE_MAX;

const parse_case kCases[] = {
    {"a reply", kNone, 0, 28, 0},
    {"a request", 7, 1, 28, 0},
    {"with an Ethernet frame's padding", kNone, 0, 60, 0},
    {"one byte short", kNone, 0, 27, -1},
    {"empty", kNone, 0, 0, -1},
    {"another hardware type", 1, 6, 28, -1},
    {"another protocol type", 2, 0x86, 28, -1},
    {"a hardware length of 8", 4, 8, 28, -1},
    {"a protocol length of 16", 5, 16, 28, -1},
    {"operation 3 (RARP)", 7, 3, 28, -1},
    {"operation 0x0101", 6, 1, 28, -1},
    {"a multicast sender", 8, 0x01, 28, -1},
    {"a broadcast sender", 8, 0xff, 28, -1},
};

TEST(ArpPacketTest, ParsesOnlyWholeEthernetIpv4RequestsAndReplies) {
    for (const parse_case &c : kCases) {
        std::vector<uint8_t> m = reply();
        m.resize(60);  // what lies beyond is padding, or nothing
        if (c.at != kNone) {
            m[c.at] = c.value;
        }
        // A copy of exactly len bytes, so that ASan sees any read past them.
        std::vector<uint8_t> given(m.begin(), m.begin() + c.len);
        arp_packet p{};
        EXPECT_EQ(arp_packet_parse(given.data(), given.size(), p), c.result) << c.what;
    }
}

TEST(ArpPacketTest, ZeroSenderIsRefused) {
    std::vector<uint8_t> m = reply();
    memset(&m[8], 0, 6);
    arp_packet p{};
    EXPECT_EQ(arp_packet_parse(m.data(), m.size(), p), -1);
}

TEST(ArpPacketTest, ReadsTheFields) {
    std::vector<uint8_t> m = reply();
    arp_packet p{};
    ASSERT_EQ(arp_packet_parse(m.data(), m.size(), p), 0);
    const uint8_t sender[6] = {0x02, 0, 0, 0, 0, 0x65};
    const uint8_t target[6] = {0x02, 0, 0, 0, 0, 0x07};
    EXPECT_EQ(p.op, ARP_REPLY);
    EXPECT_EQ(memcmp(p.sender_mac, sender, 6), 0);
    EXPECT_EQ(p.sender_ip, inet_addr("192.168.192.101"));
    EXPECT_EQ(memcmp(p.target_mac, target, 6), 0);
    EXPECT_EQ(p.target_ip, inet_addr("192.168.192.7"));
}

TEST(ArpPacketTest, ProbeIsARequestFromNoAddress) {
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x07};
    uint8_t out[28];
    EXPECT_EQ(arp_probe_write(out, 27, mac, inet_addr("192.168.192.102")), 0u);
    ASSERT_EQ(arp_probe_write(out, sizeof out, mac, inet_addr("192.168.192.102")), 28u);
    const uint8_t want[28] = {0, 1, 8, 0, 6, 4, 0, 1, 0x02, 0, 0,   0,   0,   0x07,
                              0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 192, 168, 192, 102};
    EXPECT_EQ(memcmp(out, want, 28), 0);
    arp_packet p{};
    ASSERT_EQ(arp_packet_parse(out, sizeof out, p), 0);
    EXPECT_EQ(p.sender_ip, 0u);
}

// What the packet socket says of how a frame came: only those for this
// host are read.  The values are Linux's sll_pkttype.
TEST(ArpPacketTest, ReadsOnlyFramesForThisHostBroadcastOrMulticast) {
    const struct {
        const char *what;
        unsigned type;
        bool wanted;
    } cases[] = {
        {"to this host", 0, true},
        {"broadcast", 1, true},
        {"multicast", 2, true},
        {"to another host (a bridge port's, another VLAN's)", 3, false},
        {"sent by this host", 4, false},
        {"looped back", 5, false},
        {"from user space", 6, false},
        {"from the kernel", 7, false},
        {"a type yet to come", 200, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(arp_frame_wanted(c.type), c.wanted) << c.what;
    }
}

}  // namespace
