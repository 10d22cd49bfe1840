#ifndef TUZ_TESTS_DHCP_REQUEST_FIXTURE_H_
#define TUZ_TESTS_DHCP_REQUEST_FIXTURE_H_

// What the tests of received messages share: requests built field by field,
// the reply options of the start-up profile, and the fixture that hands a
// request to the service and receives what it sent on port 68.  A test
// binary that uses it runs inside a network namespace of its own, where the
// client side holds 192.168.192.254, so that a reply sent to that address
// arrives too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "tests/common/fake_clock.h"
#include "tests/dhcp/dhcp_fixture.h"

const uint8_t kReserved[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
const char kBroadcast[] = "255.255.255.255";
// The client side of the test's namespace holds this address, so that a
// reply sent to it arrives.
const char kClientAddress[] = "192.168.192.254";

inline std::vector<uint8_t> ip_bytes(const char *dotted) {
    uint32_t a = ip(dotted);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&a);
    return {b[0], b[1], b[2], b[3]};
}

// A request as a client sends it, built field by field into a buffer far
// longer than the datagram, as the worker's is.
struct message {
    char buf[1024];
    size_t len = 240;

    explicit message(const uint8_t *mac = kClient) {
        memset(buf, 0, sizeof buf);
        const uint8_t head[] = {1, 1, 6, 0, 0x12, 0x34, 0x56, 0x78, 0, 3, 0x80, 0};
        memcpy(buf, head, sizeof head);
        memcpy(buf + 24, "\x0a\x01\x02\x03", 4);  // giaddr
        memcpy(buf + 28, mac, 6);
        strcpy(buf + 44, "sname");
        strcpy(buf + 108, "file");
        memcpy(buf + 236, "\x63\x82\x53\x63", 4);
    }
    message &bytes(const std::vector<uint8_t> &b) {
        memcpy(buf + len, b.data(), b.size());
        len += b.size();
        return *this;
    }
    message &type(uint8_t t) { return bytes({53, 1, t}); }
    message &option(uint8_t code, const std::vector<uint8_t> &value) {
        bytes({code, static_cast<uint8_t>(value.size())});
        return bytes(value);
    }
    message &requested(const char *dotted) { return option(50, ip_bytes(dotted)); }
    message &server_id(const char *dotted) { return option(54, ip_bytes(dotted)); }
    message &ciaddr(const char *dotted) {
        uint32_t a = ip(dotted);
        memcpy(buf + 12, &a, 4);
        return *this;
    }
    message &no_relay() {
        memset(buf + 24, 0, 4);
        return *this;
    }
    // Sent without the broadcast flag, which the message has otherwise.
    message &no_broadcast_flag() {
        memset(buf + 10, 0, 2);
        return *this;
    }
    message &end() { return bytes({255}); }
    char *data_end() { return buf + len; }
    uint32_t yiaddr() const { return reinterpret_cast<const dhcp_packet *>(buf)->yiaddr; }
};

// The first option 61 of at least 2 bytes among the len bytes of the
// request at buf (code, length and value), or none: what its reply must
// carry back.
inline std::vector<uint8_t> client_id_echo(const char *buf, size_t len) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(buf);
    for (size_t at = 240; at + 2 <= len && p[at] != 255;) {
        if (p[at] == 0) {
            at++;
            continue;
        }
        if (at + 2 + p[at + 1] >= len) {
            break;
        }
        if (p[at] == 61 && p[at + 1] >= 2) {
            return std::vector<uint8_t>(p + at, p + at + 2 + p[at + 1]);
        }
        at += 2 + p[at + 1];
    }
    return {};
}

// The options of every reply with the start-up profile, from offset 240:
// option 53, the profile's, the options given on request, asked, and the
// request's option 61 (echo), before the end.
inline std::vector<uint8_t> reply_options(uint8_t type, const std::vector<uint8_t> &asked = {},
                                          const std::vector<uint8_t> &echo = {}) {
    std::vector<uint8_t> v = {53, 1, type};
    const std::vector<uint8_t> profile = {1, 4, 255, 255, 255, 0, 54,  4,   192, 168, 192, 7, 51, 4,
                                          0, 0, 0,   60,  3,   4, 192, 168, 192, 11,  6,   8, 8,  8,
                                          8, 8, 4,   4,   4,   4, 44,  4,   192, 168, 192, 11};
    v.insert(v.end(), profile.begin(), profile.end());
    std::vector<uint8_t> name = name_option();
    v.insert(v.end(), name.begin(), name.end());
    v.insert(v.end(), asked.begin(), asked.end());
    v.insert(v.end(), echo.begin(), echo.end());
    v.push_back(255);
    return v;
}

// The options of an INFORM's ACK, from offset 240: those of every reply but
// the lease time, and the request's option 61 (echo).
inline std::vector<uint8_t> inform_options(const std::vector<uint8_t> &asked = {},
                                           const std::vector<uint8_t> &echo = {}) {
    std::vector<uint8_t> v = reply_options(DHCP_ACK, asked, echo);
    const std::vector<uint8_t> lease_time = {51, 4, 0, 0, 0, 60};
    const auto at = std::search(v.begin(), v.end(), lease_time.begin(), lease_time.end());
    v.erase(at, at + lease_time.size());
    return v;
}

// The options of a NAK, from offset 240: it configures nothing, and names
// only the server, and the client by the request's option 61 (echo).
inline std::vector<uint8_t> nak_options(const std::vector<uint8_t> &echo = {}) {
    std::vector<uint8_t> v = {53, 1, DHCP_NAK, 54, 4, 192, 168, 192, 7};
    v.insert(v.end(), echo.begin(), echo.end());
    v.push_back(255);
    return v;
}

// UDP datagrams sent from this namespace so far: tells exactly whether a
// call sent anything, without waiting for a reply that should not come.
inline long udp_out_datagrams() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && names.rfind("Udp:", 0) != 0) {
    }
    std::getline(snmp, values);
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
        if (name == "OutDatagrams") {
            return std::stol(value);
        }
    }
    ADD_FAILURE() << "no Udp OutDatagrams in /proc/net/snmp";
    return -1;
}

class Request : public testing::Test {
  protected:
    void SetUp() override {
        apply_profile(s);
        s.pool_reservation_add(9, kReserved);
        s.pool_range_check = 1;
        s.so = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s.so, 0);
        int one = 1;
        ASSERT_EQ(setsockopt(s.so, SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);

        client = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(client, 0);
        ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
        ASSERT_EQ(setsockopt(client, IPPROTO_IP, IP_PKTINFO, &one, sizeof one), 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(68);
        ASSERT_EQ(bind(client, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    }
    void TearDown() override {
        close(s.so);
        close(client);
        tuz_test::clock_release();
    }

    // Hands m to the service as the worker does, and collects what was sent.
    int run(message &m) {
        long before = udp_out_datagrams();
        int r = s.process_packet(m.buf, m.buf + sizeof m.buf, m.data_end());
        sent = udp_out_datagrams() - before;
        received.clear();
        if (sent > 0) {
            receive();
        }
        return r;
    }

    void receive() {
        pollfd p = {client, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1) << "no reply arrived on port 68";
        char data[1500];
        char control[256];
        iovec iov = {data, sizeof data};
        msghdr h{};
        h.msg_iov = &iov;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        ssize_t n = recvmsg(client, &h, 0);
        ASSERT_GT(n, 0);
        received.assign(data, data + n);
        for (cmsghdr *c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                memcpy(&info, CMSG_DATA(c), sizeof info);
                received_to = info.ipi_addr.s_addr;
            }
        }
    }

    // The reply lies in the request's buffer and is what arrived on port 68,
    // sent to `to`.  A NAK names no address and no server address; only an
    // ACK keeps the request's ciaddr.
    void expect_reply(const message &request, const message &reply, uint8_t type,
                      const char *yiaddr, const char *to = kBroadcast,
                      const std::vector<uint8_t> &asked = {}) {
        const std::vector<uint8_t> echo = client_id_echo(request.buf, request.len);
        expect_reply_options(
            request, reply, type, yiaddr, to,
            type == DHCP_NAK ? nak_options(echo) : reply_options(type, asked, echo));
    }
    void expect_reply_options(const message &request, const message &reply, uint8_t type,
                              const char *yiaddr, const char *to,
                              const std::vector<uint8_t> &options) {
        ASSERT_EQ(sent, 1);
        EXPECT_EQ(received_to, ip(to)) << inet_ntoa(in_addr{received_to});
        ASSERT_EQ(received.size(), 240 + options.size());
        EXPECT_EQ(memcmp(received.data(), reply.buf, received.size()), 0);

        const dhcp_packet *p = reinterpret_cast<const dhcp_packet *>(reply.buf);
        EXPECT_EQ(p->op, 2);
        EXPECT_EQ(p->flags, 0);
        EXPECT_EQ(p->yiaddr, ip(yiaddr)) << inet_ntoa(in_addr{p->yiaddr});
        EXPECT_EQ(p->siaddr, type == DHCP_NAK ? 0 : ip("192.168.192.7"));
        const dhcp_packet *q = reinterpret_cast<const dhcp_packet *>(request.buf);
        EXPECT_EQ(p->ciaddr, type == DHCP_ACK ? q->ciaddr : 0);
        // Kept from the request: htype..secs, giaddr..cookie.
        EXPECT_EQ(memcmp(reply.buf + 1, request.buf + 1, 9), 0);
        EXPECT_EQ(memcmp(reply.buf + 24, request.buf + 24, 216), 0);
        EXPECT_EQ(std::vector<uint8_t>(received.begin() + 240, received.end()), options);
    }

    // Entry host names client and, unless it was permanent before, is leased
    // for 60 s from a moment between now and after.
    void expect_leased(const tuz_dhcp_server &before, int host, const uint8_t *client, int64_t now,
                       int64_t after) {
        const lease_entry &e = s.pool[host];
        EXPECT_EQ(memcmp(e.chaddr, client, 6), 0);
        if (before.pool[host].expires == kPermanent) {
            EXPECT_EQ(e.expires, kPermanent);
        } else {
            EXPECT_GE(e.expires, now + 60);
            EXPECT_LE(e.expires, after + 60);
        }
    }

    tuz_dhcp_server s;
    int client = -1;  // the clients' side: 0.0.0.0:68
    long sent = 0;
    std::vector<uint8_t> received;
    uint32_t received_to = 0;
};

// Each count of moved is one more in after than in before, and every other
// count is as it was.
inline void expect_counted(const tuz_dhcp_server &before, const tuz_dhcp_server &after,
                           const std::vector<dhcp_count> &moved) {
    for (unsigned c = 0; c < DHCP_COUNTS; c++) {
        uint64_t more = 0;
        for (dhcp_count m : moved) {
            more += m == c;
        }
        EXPECT_EQ(after.counters->count[c].load(), before.counters->count[c].load() + more)
            << "count " << c;
    }
}

inline void no_setup(tuz_dhcp_server &, int64_t) {}
// The range reaches the client address of the test's namespace.
inline void range_to_254(tuz_dhcp_server &s, int64_t) {
    s.pool_last = 254;
}
inline void client_holds_254(tuz_dhcp_server &s, int64_t now) {
    range_to_254(s, now);
    lease(s, 254, kClient, now + 30);
}

#endif  // TUZ_TESTS_DHCP_REQUEST_FIXTURE_H_
