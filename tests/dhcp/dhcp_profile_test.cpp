// A profile for a small network, compiled into the service
// (tests/dhcp/CMakeLists.txt): reservations inside and outside a range of
// 100 to 200, with and without host names, and every option given on
// request.  Each case compares the whole reply datagram, which the options
// asked for end.  Runs inside a network namespace of its own, as the other
// request tests do.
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

const uint8_t kNas[6] = {0xb8, 0x27, 0xeb, 0x12, 0x34, 0x56};      // .20, outside the range
const uint8_t kPrinter[6] = {0x3c, 0x22, 0xfb, 0xaa, 0xbb, 0xcc};  // .150, inside it
const uint8_t kPi[6] = {0xdc, 0xa6, 0x32, 0x01, 0x02, 0x03};       // .30
// This reservation has to match the address that the namespace itself owns. The renewing case is
// answered by a datagram sent to .254 and not by broadcast, and it is received only because that
// address is local.
const uint8_t kLaptop[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xfe};   // the namespace's .254

// The options given on request, as the profile's settings mean them.
const std::vector<uint8_t> kNasName = {12, 3, 'n', 'a', 's'};
// Code, length, then the value with its high byte first: 0x05 * 256 + 0x78 = 1280 + 120 = 1400.
const std::vector<uint8_t> kMtu = {26, 2, 0x05, 0x78};  // 1400
const std::vector<uint8_t> kNtp = {42, 4, 192, 168, 192, 5};
// home.lan, then vpn. and a pointer to home.lan at offset 0.
const std::vector<uint8_t> kSearch = {119, 16,  4, 'h', 'o', 'm', 'e', 3,    'l',
                                      'a', 'n', 0, 3,   'v', 'p', 'n', 0xc0, 0};
// 10.8.0.0/24 and 172.16.0.0/12 through .2, then the default route through
// the router, which a client given option 121 no longer takes from option 3.
const std::vector<uint8_t> kRoutes = {121, 20, 24,  10,  8,   0, 192, 168, 192, 2,   12,
                                      172, 16, 192, 168, 192, 2, 0,   192, 168, 192, 11};
// Built by a lambda so that the length byte follows the text. The array counts its closing NUL,
// hence the - 1 in both places: 29 characters give a length byte of 29, and no NUL goes on the
// wire.
const std::vector<uint8_t> kWpad = [] {
    const char url[] = "http://192.168.192.7/wpad.dat";
    std::vector<uint8_t> v = {252, sizeof url - 1};
    v.insert(v.end(), url, url + sizeof url - 1);
    return v;
}();

// Puts whole options one behind the other in the order given. The order matters because the result
// is compared byte for byte with the end of the reply.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const std::vector<uint8_t> &p : parts) {
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}

// Every entry of the range but the printer's, leased to kOther.
void range_taken(tuz_dhcp_server &s, int64_t now) {
    // Both ends belong to the range, so 100 of its 101 entries are filled. Entry 150 is left out
    // since a lease written there would replace the printer's permanent expiry, which the test
    // checks at its end.
    for (unsigned h = 100; h <= 200; h++) {
        if (h != 150) {
            lease(s, h, kOther, now + 1000);
        }
    }
}

// Every option, the usual ones and some the profile does not give among them.
message asks_for_everything(message m) {
    // The codes the profile answers stand here in the order 12, 26, 42, 119, 121, 252, and the
    // cases that use this list join their expected options in that same order. The other codes add
    // nothing to what is expected in `asked`.
    return m.option(55, {1, 3, 6, 12, 15, 26, 28, 42, 51, 54, 119, 121, 249, 252});
}

// One message and the whole outcome expected of it. Cases name their members, which C++ accepts
// only in the order of declaration, so a new member needs a place that fits the existing cases.
// `build` has no default, so each case has to give one.
struct profile_case {
    const char *name;
    void (*setup)(tuz_dhcp_server &, int64_t now) = no_setup;
    message (*build)();
    // What handling the message returns, which is separate from whether a reply goes out: a NAK is
    // still 0, while a DISCOVER that finds no free address gives -1.
    int result = 0;
    uint8_t reply = 0;             // type of the reply; 0: none is sent
    const char *yiaddr = nullptr;  // of the reply
    // The bytes of the options given on request, in the order the client asked for them. Empty
    // means that the reply must hold none of them.
    std::vector<uint8_t> asked = {};
    const char *to = kBroadcast;
};

class Profile : public Request, public testing::WithParamInterface<profile_case> {
  protected:
    // The fixture prepares the server first and the profile is written over that, so nothing the
    // fixture sets can replace the profile's range or reservations. Each case thus starts from a
    // freshly written profile.
    void SetUp() override {
        Request::SetUp();
        tuz_profile_write(s, 0);
    }
};

// Start-up takes each reserved address out of the range's reach: its entry
// names its client for good.
TEST_F(Request, StartUpReservesEachAddress) {
    // This test uses the plain Request fixture, not Profile, so it writes the profile itself.
    tuz_profile_write(s, 0);
    EXPECT_EQ(s.pool_first, 100);
    EXPECT_EQ(s.pool_last, 200);
    // Entry 9 is checked with the profile's four. The request tests use that reservation without
    // writing a profile, so finding it here shows that writing one leaves it in place.
    const struct {
        int host;
        const uint8_t *mac;
    } reserved[] = {{20, kNas}, {150, kPrinter}, {30, kPi}, {254, kLaptop}, {9, kReserved}};
    for (const auto &r : reserved) {
        EXPECT_EQ(s.pool[r.host].expires, kPermanent) << r.host;
        EXPECT_EQ(memcmp(s.pool[r.host].chaddr, r.mac, 6), 0) << r.host;
    }
}

// Runs one case from setup to reply. The request is kept in `original` because the reply is built
// in the same buffer, and the expected reply depends on fields of the request. Whatever the
// answer, the five reserved entries must come out as they went in.
TEST_P(Profile, AnswersWithTheWholeDatagram) {
    const profile_case &c = GetParam();
    c.setup(s, tuz_clock_now());
    // Copied after the setup, so that the entries are compared with what the message met and not
    // with what the setup changed.
    const tuz_dhcp_server before = s;
    const message original = c.build();
    message m = original;

    EXPECT_EQ(run(m), c.result);
    if (c.reply == 0) {
        EXPECT_EQ(sent, 0);
    } else if (original.buf[242] == DHCP_INFORM) {
        // The reply to an INFORM gives no address and no lease time, so its options are put
        // together by a function of their own.
        expect_reply_options(original, m, c.reply, c.yiaddr, c.to, inform_options(c.asked));
    } else {
        expect_reply(original, m, c.reply, c.yiaddr, c.to, c.asked);
    }
    // Checked after every case, refused and unanswered ones too: no message, whether from the
    // reserved client or from another, may give a reservation an end or a new owner.
    for (unsigned h : {9, 20, 30, 150, 254}) {
        EXPECT_EQ(s.pool[h].expires, kPermanent) << h;
        EXPECT_EQ(memcmp(s.pool[h].chaddr, before.pool[h].chaddr, 6), 0) << h;
    }
}

// Who gets a reserved address, in and out of the range. A reserved client is offered its own
// address even if a DISCOVER names another, but a REQUEST for another address is refused. Other
// clients are refused a reserved address, or offered the first of the range, .100, instead.
INSTANTIATE_TEST_SUITE_P(
    Reservations, Profile,
    testing::Values(
        profile_case{.name = "outside_the_range_offered_its_address",
                     .build = [] { return message(kNas).type(DHCP_DISCOVER).end(); },
                     .reply = DHCP_OFFER,
                     .yiaddr = "192.168.192.20"},
        profile_case{.name = "outside_the_range_selecting",
                     .build =
                         [] {
                             // Options 50 and 54 together mark a client taking up this server's
                             // offer. The next case leaves option 54 out, as a client does after a
                             // restart, and must get the same ACK.
                             return message(kNas)
                                 .type(DHCP_REQUEST)
                                 .requested("192.168.192.20")
                                 .server_id("192.168.192.7")
                                 .end();
                         },
                     .reply = DHCP_ACK,
                     .yiaddr = "192.168.192.20"},
        profile_case{
            .name = "outside_the_range_init_reboot",
            .build =
                [] { return message(kNas).type(DHCP_REQUEST).requested("192.168.192.20").end(); },
            .reply = DHCP_ACK,
            .yiaddr = "192.168.192.20"},
        // Renewing and rebinding alike: ciaddr, no relay, an ACK to it.
        profile_case{.name = "renewing_acked_to_its_address",
                     .build =
                         [] {
                             // With no relay and an address in ciaddr, the ACK goes straight to
                             // that address, so `to` differs from the broadcast that other cases
                             // expect.
                             return message(kLaptop)
                                 .type(DHCP_REQUEST)
                                 .ciaddr(kClientAddress)
                                 .no_relay()
                                 .end();
                         },
                     .reply = DHCP_ACK,
                     .yiaddr = kClientAddress,
                     .to = kClientAddress},
        profile_case{.name = "inside_the_range_offered_its_address",
                     .build = [] { return message(kPrinter).type(DHCP_DISCOVER).end(); },
                     .reply = DHCP_OFFER,
                     .yiaddr = "192.168.192.150"},
        profile_case{
            .name = "discover_for_another_address_offered_its_own",
            .build =
                [] { return message(kNas).type(DHCP_DISCOVER).requested("192.168.192.120").end(); },
            .reply = DHCP_OFFER,
            .yiaddr = "192.168.192.20"},
        profile_case{
            .name = "request_for_another_address_naked",
            .build =
                [] { return message(kNas).type(DHCP_REQUEST).requested("192.168.192.120").end(); },
            .reply = DHCP_NAK,
            .yiaddr = "0.0.0.0"},
        profile_case{
            .name = "renewing_another_address_naked",
            .build =
                [] {
                    // The NAS renews .254, which is the laptop's. The refusal goes out by
                    // broadcast, unlike the ACK of a renewal.
                    return message(kNas).type(DHCP_REQUEST).ciaddr(kClientAddress).no_relay().end();
                },
            .reply = DHCP_NAK,
            .yiaddr = "0.0.0.0"},
        profile_case{
            .name = "its_address_outside_the_range_asked_by_another",
            .build = [] { return message().type(DHCP_REQUEST).requested("192.168.192.20").end(); },
            .reply = DHCP_NAK,
            .yiaddr = "0.0.0.0"},
        profile_case{
            .name = "its_address_inside_the_range_asked_by_another",
            .build = [] { return message().type(DHCP_REQUEST).requested("192.168.192.150").end(); },
            .reply = DHCP_NAK,
            .yiaddr = "0.0.0.0"},
        profile_case{
            .name = "its_address_inside_the_range_not_offered_to_another",
            .build =
                [] { return message().type(DHCP_DISCOVER).requested("192.168.192.150").end(); },
            .reply = DHCP_OFFER,
            .yiaddr = "192.168.192.100"},
        // The reserved address is no longer the pool's to give.
        profile_case{.name = "range_taken_but_for_a_reserved_address",
                     .setup = range_taken,
                     .build = [] { return message().type(DHCP_DISCOVER).end(); },
                     .result = -1},
        profile_case{.name = "range_taken_reserved_client_still_served",
                     .setup = range_taken,
                     .build = [] { return message(kNas).type(DHCP_DISCOVER).end(); },
                     .reply = DHCP_OFFER,
                     .yiaddr = "192.168.192.20"}),
    [](const testing::TestParamInfo<profile_case> &i) { return std::string(i.param.name); });

// Which options given on request end the reply, and in what order: that of the client's list, each
// once, leaving out what the server has no value for.
INSTANTIATE_TEST_SUITE_P(
    AskedFor, Profile,
    testing::Values(
        profile_case{
            .name = "every_option_in_the_clients_order",
            .build = [] { return asks_for_everything(message(kNas).type(DHCP_DISCOVER)).end(); },
            .reply = DHCP_OFFER,
            .yiaddr = "192.168.192.20",
            .asked = join({kNasName, kMtu, kNtp, kSearch, kRoutes, kWpad})},
        // An INFORM is given what an ACK is, but for an address and a lease.
        profile_case{.name = "inform_of_a_reserved_host",
                     .build =
                         [] {
                             // The broadcast flag is left set here, so the ACK is broadcast. Sent
                             // to ciaddr it would go to .20, which is not an address of this
                             // namespace.
                             return asks_for_everything(
                                        message(kNas).type(DHCP_INFORM).ciaddr("192.168.192.20"))
                                 .end();
                         },
                     .reply = DHCP_ACK,
                     .yiaddr = "0.0.0.0",
                     .asked = join({kNasName, kMtu, kNtp, kSearch, kRoutes, kWpad})},
        profile_case{.name = "inform_of_another_host",
                     .build =
                         [] {
                             // The client has no reservation and hence no host name, so of 42, 12
                             // and 26 only the first and last are answered, with no gap between
                             // them.
                             return message()
                                 .type(DHCP_INFORM)
                                 .ciaddr(kClientAddress)
                                 .no_relay()
                                 .no_broadcast_flag()
                                 .option(55, {42, 12, 26})
                                 .end();
                         },
                     .reply = DHCP_ACK,
                     .yiaddr = "0.0.0.0",
                     .asked = join({kNtp, kMtu}),
                     .to = kClientAddress},
        profile_case{
            .name = "some_in_another_order",
            .build =
                [] {
                    return message(kNas).type(DHCP_DISCOVER).option(55, {121, 3, 42, 26}).end();
                },
            .reply = DHCP_OFFER,
            .yiaddr = "192.168.192.20",
            .asked = join({kRoutes, kNtp, kMtu})},
        profile_case{
            .name = "none_of_them",
            .build =
                [] {
                    // These four codes add nothing to the end of the reply, so asking for them
                    // must give the same datagram as sending no list.
                    return message(kNas).type(DHCP_DISCOVER).option(55, {1, 3, 6, 15}).end();
                },
            .reply = DHCP_OFFER,
            .yiaddr = "192.168.192.20"},
        // Without a reservation, or with one of no name, there is no host
        // name to give.
        profile_case{.name = "unreserved_client_gets_no_host_name",
                     .build =
                         [] {
                             return asks_for_everything(message().type(DHCP_REQUEST))
                                 .requested("192.168.192.100")
                                 .end();
                         },
                     .reply = DHCP_ACK,
                     .yiaddr = "192.168.192.100",
                     .asked = join({kMtu, kNtp, kSearch, kRoutes, kWpad})},
        profile_case{
            .name = "reservation_without_a_name",
            .build =
                [] {
                    return message(kPrinter).type(DHCP_DISCOVER).option(55, {12, 42}).end();
                },
            .reply = DHCP_OFFER,
            .yiaddr = "192.168.192.150",
            .asked = kNtp},
        profile_case{.name = "each_given_once",
                     .build =
                         [] {
                             // Two lists count as one running list: 42, 42, 26, 26, 12, 42. Each
                             // option is given where its code first appears, which leaves 42, 26,
                             // 12.
                             return message(kNas)
                                 .type(DHCP_DISCOVER)
                                 .option(55, {42, 42, 26})
                                 .option(55, {26, 12, 42})
                                 .end();
                         },
                     .reply = DHCP_OFFER,
                     .yiaddr = "192.168.192.20",
                     .asked = join({kNtp, kMtu, kNasName})},
        // Option 53 after the list, as some clients send it.
        profile_case{
            .name = "list_before_the_type",
            .build = [] { return message(kNas).option(55, {42}).type(DHCP_DISCOVER).end(); },
            .reply = DHCP_OFFER,
            .yiaddr = "192.168.192.20",
            .asked = kNtp},
        profile_case{.name = "nak_gives_none",
                     .build =
                         [] {
                             return asks_for_everything(message(kNas).type(DHCP_REQUEST))
                                 .requested("192.168.192.120")
                                 .end();
                         },
                     .reply = DHCP_NAK,
                     .yiaddr = "0.0.0.0"},
        // A list that the data ends inside is not read.
        profile_case{.name = "list_past_the_data_end",
                     .build =
                         [] {
                             // The list claims three codes and two follow. It is dropped whole, so
                             // not even the 42 and 26 that did arrive are answered, while the
                             // DISCOVER still gets its offer.
                             return message(kNas).type(DHCP_DISCOVER).bytes({55, 3, 42, 26});
                         },
                     .reply = DHCP_OFFER,
                     .yiaddr = "192.168.192.20"}),
    [](const testing::TestParamInfo<profile_case> &i) { return std::string(i.param.name); });

// The trace names the reserved client's host name with its address.
TEST_F(Request, TraceShowsTheHostName) {
    tuz_profile_write(s, 0);
    tuz_test::captured out = tuz_test::capture([&] {
        // Set inside the captured function, which runs in a child process, so the trace is on for
        // this one message only.
        s.print = 1;
        message m = message(kNas).type(DHCP_DISCOVER).end();
        s.process_packet(m.buf, m.buf + sizeof m.buf, m.data_end());
    });
    // A permanent entry prints the largest 64-bit signed value as its end. The host name follows
    // the address in brackets.
    EXPECT_EQ(out.out,
              ":: tuz_dhcp_server::process_packet()\n"
              "b8:27:eb:12:34:56  DHCP discover  \n"
              "expires:7fffffffffffffff [permanent] ::   DHCP offer 192.168.192.20 (nas)\n\n");
}

}  // namespace
