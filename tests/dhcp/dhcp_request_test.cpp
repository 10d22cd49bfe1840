// Handling of received messages: validation, the answer, the lease, the
// reply bytes, where the reply goes and the trace.  Runs inside a network
// namespace of its own: every reply really goes to port 68, broadcast or to
// the client's address 192.168.192.254 of that namespace, and is received
// here on a socket bound to 0.0.0.0:68.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "tests/common/capture.h"
#include "tests/common/fake_clock.h"
#include "tests/dhcp/dhcp_fixture.h"
#include "tests/dhcp/request_fixture.h"
#include "tuz_config.h"

namespace {

// Printed for each message before anything in it is checked, so a datagram that is dropped early
// leaves this line alone in the trace.
const char kFirstLine[] = ":: tuz_dhcp_server::process_packet()\n";

// Compares who is named by each of the 256 entries and until when, reserved ones outside the range
// included. State and host name are not compared, so a test that cares for those has to look at
// them itself.
bool same_pool(const tuz_dhcp_server &a, const tuz_dhcp_server &b) {
    for (int h = 0; h < 256; h++) {
        if (a.pool[h].expires != b.pool[h].expires ||
            memcmp(a.pool[h].chaddr, b.pool[h].chaddr, 6) != 0) {
            return false;
        }
    }
    return true;
}

// --- scenarios ---------------------------------------------------------------------

void other_holds_150(tuz_dhcp_server &s, int64_t now) {
    // Still running for a minute, so the address is refused to kClient. The other setups differ
    // from this one in holder, entry and time left.
    lease(s, 150, kOther, now + 60);
}
void client_holds_120(tuz_dhcp_server &s, int64_t now) {
    // Only 30 seconds are left, less than the lease time of 60, so a renewal that did not extend
    // the lease could be told from one that did.
    lease(s, 120, kClient, now + 30);
}
void client_holds_101(tuz_dhcp_server &s, int64_t now) {
    lease(s, 101, kClient, now + 30);
}
void range_unchecked(tuz_dhcp_server &s, int64_t) {
    // Turns off the check that an address lies in the range. Entry 9 can then be reached by its
    // reservation alone, and must still be refused to anyone else.
    s.pool_range_check = 0;
}
void other_holds_254(tuz_dhcp_server &s, int64_t now) {
    // The range ends at 199 by default, so it is widened before entry 254 is filled. Without that
    // the renewal would be refused for lying outside the range and not for belonging to kOther.
    range_to_254(s, now);
    lease(s, 254, kOther, now + 30);
}
void exhausted(tuz_dhcp_server &s, int64_t now) {
    // Fills the whole default range, 101 to 199, for 1000 seconds. The sequence
    // exhausted_until_a_lease_ends counts on that time: it passes 999 seconds, then 1 more. All
    // entries name kOther, so a sequence with a step by kOther cannot use this setup, since it
    // allows each client one entry.
    for (unsigned h = 101; h <= 199; h++) {
        lease(s, h, kOther, now + 1000);
    }
}

// Stands for no client at all, which is how an entry looks after a DECLINE. Messages are also sent
// from this address, to show that they are not taken for the holder of such an entry.
const uint8_t kNobody[6] = {};

// Entry 254 held back by a DECLINE: the address was seen in use.
void declined_254(tuz_dhcp_server &s, int64_t now) {
    // The range has to reach 254 first, so that only the DECLINE stands between the client and the
    // address.
    range_to_254(s, now);
    lease(s, 254, kNobody, now + 60);
    // Sets this entry apart from one that just has an owner: a renewal may bring a declined entry
    // back while the leases are not fully known.
    s.pool[254].state = LEASE_DECLINED;
}
// The same after a start that found no leases.
void declined_254_unknown(tuz_dhcp_server &s, int64_t now) {
    declined_254(s, now);
    // For the next 60 seconds the server takes it that clients may hold leases it has no record
    // of. A host renewing .254 is then believed to be the one seen using the address. The same
    // setup still refuses a client that asks for .254 in option 50.
    s.leases_unknown_until = now + 60;
}

// The common start of most cases: type first, no end option yet, so a case can add options before
// it calls end(), or leave the data open on purpose.
message discover() {
    return message().type(DHCP_DISCOVER);
}
message request() {
    return message().type(DHCP_REQUEST);
}
// A client renewing the address it holds, as it does at T1.
message renewal() {
    // Both parts matter: ciaddr makes it a renewal, and without a relay the ACK goes to ciaddr
    // instead of being broadcast.
    return request().ciaddr(kClientAddress).no_relay();
}

// An answered message moves two counts, the one for what came in and the one for what went out.
// The next two lists do the same for a REQUEST that is granted and one that is refused.
const std::vector<dhcp_count> kOffered = {DHCP_COUNT_RECEIVED_DISCOVER, DHCP_COUNT_SENT_OFFER};
const std::vector<dhcp_count> kAcked = {DHCP_COUNT_RECEIVED_REQUEST, DHCP_COUNT_SENT_ACK};
const std::vector<dhcp_count> kNaked = {DHCP_COUNT_RECEIVED_REQUEST, DHCP_COUNT_SENT_NAK};

// One message sent to a prepared pool, with everything that may follow from it: return value,
// reply, lease, counts. The defaults describe a message that is dropped without a trace in pool or
// buffer, so a case names only what differs.
struct scenario {
    const char *name;
    void (*setup)(tuz_dhcp_server &, int64_t now) = no_setup;
    message (*build)();
    // Zero with `reply` 0 is a message dropped or of no interest. A message that was understood
    // but deliberately left without an answer gives -1, as the Unanswered cases show.
    int result = 0;
    uint8_t reply = 0;             // type of the reply; 0: none is sent
    const char *yiaddr = nullptr;  // of the reply
    int leased = -1;               // host the client holds afterwards; -1: pool untouched
    const uint8_t *client = kClient;
    // Cleared for exhausted_discover, the one case in which the buffer is not compared after no
    // reply was sent.
    bool buffer_kept = true;          // with no reply: the buffer is as received
    const char *to = kBroadcast;      // destination of the reply
    // Counts not listed must stay as they were, so a message that is counted twice, or under the
    // wrong heading, fails as well.
    std::vector<dhcp_count> counted;  // each moves by one, no other count moves
};

class Scenario : public Request, public testing::WithParamInterface<scenario> {};

// Sends one message and compares all its effects with the state copied just before. The reply is
// written over the request, so the message is kept in `original` for working out the expected
// bytes.
TEST_P(Scenario, AnswersAndLeases) {
    const scenario &c = GetParam();
    int64_t now = tuz_clock_now();
    c.setup(s, now);
    // Taken after the setup, otherwise the entries the setup fills would look like changes made by
    // the message.
    const tuz_dhcp_server before = s;
    const message original = c.build();
    message m = original;

    EXPECT_EQ(run(m), c.result);
    // The clock runs during this test, so the end of the lease cannot be named exactly. It has to
    // lie a lease time after some moment between `now` and `after`.
    int64_t after = tuz_clock_now();

    expect_counted(before, s, c.counted);
    if (c.reply != 0) {
        expect_reply(original, m, c.reply, c.yiaddr, c.to);
    } else {
        // For a message without an answer, it is checked that nothing went out and, save in the
        // exhausted case, that the request is still in the buffer byte for byte.
        EXPECT_EQ(sent, 0);
        if (c.buffer_kept) {
            EXPECT_EQ(memcmp(m.buf, original.buf, sizeof m.buf), 0);
        }
    }
    // A refusal must not touch the pool. A NAK case reaches this point too, after its reply was
    // compared, because `leased` is -1 by default.
    if (c.leased < 0) {
        EXPECT_TRUE(same_pool(s, before));
        return;
    }
    expect_leased(before, c.leased, c.client, now, after);
}

// Messages that get an OFFER, ACK or NAK. A DISCOVER that names an unusable address is offered
// another one, .101 from a fresh pool, while a REQUEST in the same position is refused.
// Destination and lease follow from that: a NAK is broadcast and leaves the pool alone.
INSTANTIATE_TEST_SUITE_P(
    Answered, Scenario,
    testing::Values(
        scenario{.name = "discover_fresh_pool",
                 .build = [] { return discover().end(); },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered},
        // 243 bytes: the walk has nothing to read.
        scenario{.name = "discover_without_end_option",
                 .build = discover,
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered},
        scenario{.name = "discover_asks_for_free_address",
                 .build = [] { return discover().requested("192.168.192.150").end(); },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.150",
                 .leased = 150,
                 .counted = kOffered},
        // A refused DISCOVER is offered the pool's address instead.
        scenario{.name = "discover_asks_for_others_address",
                 .setup = other_holds_150,
                 .build = [] { return discover().requested("192.168.192.150").end(); },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered},
        scenario{.name = "discover_asks_outside_network",
                 .build = [] { return discover().requested("10.0.0.5").end(); },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered},
        scenario{.name = "discover_asks_outside_range",
                 .build = [] { return discover().requested("192.168.192.50").end(); },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered},
        scenario{.name = "request_outside_network",
                 .build = [] { return request().requested("10.0.0.5").end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .leased = -1,
                 .counted = kNaked},
        scenario{.name = "request_others_address",
                 .setup = other_holds_150,
                 .build = [] { return request().requested("192.168.192.150").end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .leased = -1,
                 .counted = kNaked},
        // Through a relay (giaddr set): broadcast.
        scenario{.name = "request_keeps_ciaddr",
                 .setup = client_holds_120,
                 .build = [] { return request().ciaddr("192.168.192.120").end(); },
                 .reply = DHCP_ACK,
                 .yiaddr = "192.168.192.120",
                 .leased = 120,
                 .counted = kAcked},
        scenario{.name = "renewal_acked_to_ciaddr",
                 .setup = client_holds_254,
                 .build = [] { return renewal().end(); },
                 .reply = DHCP_ACK,
                 .yiaddr = kClientAddress,
                 .leased = 254,
                 .to = kClientAddress,
                 .counted = kAcked},
        scenario{.name = "renewal_of_others_address_naked_by_broadcast",
                 .setup = other_holds_254,
                 .build = [] { return renewal().end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .leased = -1,
                 .counted = kNaked},
        // The one who used the declined address is the host renewing it,
        // when the pool may not know every lease; otherwise it is not.
        scenario{.name = "renewal_of_declined_address_after_start_without_leases",
                 .setup = declined_254_unknown,
                 .build = [] { return renewal().end(); },
                 .reply = DHCP_ACK,
                 .yiaddr = kClientAddress,
                 .leased = 254,
                 .to = kClientAddress,
                 .counted = kAcked},
        scenario{.name = "renewal_of_declined_address_naked",
                 .setup = declined_254,
                 .build = [] { return renewal().end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .leased = -1,
                 .counted = kNaked},
        scenario{.name = "selecting_request_for_declined_address_naked",
                 .setup = declined_254_unknown,
                 .build = [] { return request().requested(kClientAddress).end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .leased = -1,
                 .counted = kNaked},
        // An option 50 of 0.0.0.0 asks for nothing: the client renews.
        scenario{.name = "renewal_with_requested_address_0",
                 .setup = client_holds_254,
                 .build = [] { return renewal().requested("0.0.0.0").end(); },
                 .reply = DHCP_ACK,
                 .yiaddr = kClientAddress,
                 .leased = 254,
                 .to = kClientAddress,
                 .counted = kAcked},
        scenario{.name = "request_for_0_in_no_state",
                 .build = [] { return request().requested("0.0.0.0").end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .counted = kNaked},
        scenario{.name = "renewal_acking_another_address_by_broadcast",
                 .setup = client_holds_254,
                 .build = [] { return renewal().requested("192.168.192.150").end(); },
                 .reply = DHCP_ACK,
                 .yiaddr = "192.168.192.150",
                 .leased = 150,
                 .counted = kAcked},
        scenario{.name = "discover_with_ciaddr_offered_by_broadcast",
                 .setup = client_holds_254,
                 .build = [] { return discover().ciaddr(kClientAddress).no_relay().end(); },
                 .reply = DHCP_OFFER,
                 .yiaddr = kClientAddress,
                 .leased = 254,
                 .counted = kOffered},
        // Host 9 lies outside the checked range: its reservation gives it.
        scenario{
            .name = "reserved_client_outside_checked_range",
            .build = [] { return message(kReserved).type(3).requested("192.168.192.9").end(); },
            .reply = DHCP_ACK,
            .yiaddr = "192.168.192.9",
            .leased = 9,
            .client = kReserved,
            .counted = kAcked},
        scenario{
            .name = "reserved_client_range_unchecked",
            .setup = range_unchecked,
            .build = [] { return message(kReserved).type(3).requested("192.168.192.9").end(); },
            .reply = DHCP_ACK,
            .yiaddr = "192.168.192.9",
            .leased = 9,
            .client = kReserved,
            .counted = kAcked},
        scenario{.name = "others_reservation_range_unchecked",
                 .setup = range_unchecked,
                 .build = [] { return request().requested("192.168.192.9").end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .leased = -1,
                 .counted = kNaked},
        scenario{
            .name = "request_names_this_server",
            .build =
                [] {
                    // Option 54 names this server, .7, so the request is meant for it. The same
                    // message naming .8 is among the unanswered cases.
                    return request().requested("192.168.192.101").server_id("192.168.192.7").end();
                },
            .reply = DHCP_ACK,
            .yiaddr = "192.168.192.101",
            .leased = 101,
            .counted = kAcked},
        scenario{.name = "discover_names_another_server",
                 .build = [] { return discover().server_id("192.168.192.8").end(); },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered},
        // No client state: nothing asked for, no address held.
        scenario{.name = "request_in_no_state",
                 .build = [] { return request().end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .counted = kNaked},
        scenario{.name = "request_in_no_state_naming_this_server",
                 .setup = client_holds_101,
                 .build = [] { return request().server_id("192.168.192.7").end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .counted = kNaked},
        scenario{.name = "request_server_id_not_4_bytes",
                 .build =
                     [] {
                         // Two bytes cannot be a server address, so the option counts as not sent.
                         // What remains is a REQUEST without any address, which is refused as
                         // belonging to no state. It is not treated as naming another server.
                         return request().option(54, {192, 168}).end();
                     },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .counted = kNaked},
        // A NAK names no address, so a full pool does not keep it back.
        scenario{.name = "exhausted_request_for_an_address",
                 .setup = exhausted,
                 .build = [] { return request().requested("192.168.192.150").end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .counted = kNaked},
        // INIT-REBOOT inside the range: ACKed though nobody holds it.
        scenario{.name = "init_reboot_for_a_free_address_of_the_range",
                 .build = [] { return request().requested("192.168.192.150").no_relay().end(); },
                 .reply = DHCP_ACK,
                 .yiaddr = "192.168.192.150",
                 .leased = 150,
                 .counted = kAcked},
        // Reserved here to another: refused, not left to another server.
        scenario{.name = "init_reboot_for_anothers_reservation_outside_the_range",
                 .build = [] { return request().requested("192.168.192.9").no_relay().end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .counted = kNaked},
        // REBINDING through a relay for an address outside the range: the
        // NAK sends the client of a server that has gone to start again.
        scenario{.name = "rebinding_outside_the_range",
                 .build = [] { return request().ciaddr("192.168.192.50").end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .counted = kNaked},
        scenario{.name = "renewing_outside_the_range",
                 .build = [] { return request().ciaddr("192.168.192.50").no_relay().end(); },
                 .reply = DHCP_NAK,
                 .yiaddr = "0.0.0.0",
                 .counted = kNaked},
        // As dhcpcd sends it.
        scenario{.name = "type_after_requested_address",
                 .build = [] { return message().requested("192.168.192.150").type(3).end(); },
                 .reply = DHCP_ACK,
                 .yiaddr = "192.168.192.150",
                 .leased = 150,
                 .counted = kAcked},
        scenario{.name = "type_after_pads_and_list",
                 .build =
                     [] {
                         // The two pads and the list take bytes 240 to 244, so the type's value
                         // lies at 247 and not at the usual 242. The server must walk the options
                         // to find it.
                         return message().bytes({0, 0}).option(55, {1}).type(1).end();
                     },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered},
        scenario{.name = "list_asking_for_mask_only",
                 .build = [] { return discover().option(55, {1}).end(); },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered},
        // No byte follows the option, so it is not used.
        scenario{.name = "requested_address_ends_the_data",
                 .build = [] { return discover().requested("192.168.192.150"); },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered},
        scenario{.name = "option_runs_past_data_end",
                 .build =
                     [] {
                         // The option claims 200 bytes and 4 follow, so the walk ends there. The
                         // type came before it and was already read, hence the offer.
                         return discover().bytes({12, 200, 'h', 'o', 's', 't'});
                     },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered},
        scenario{.name = "pad_ends_the_data",
                 .build = [] { return discover().bytes({0}); },
                 .reply = DHCP_OFFER,
                 .yiaddr = "192.168.192.101",
                 .leased = 101,
                 .counted = kOffered}),
    [](const testing::TestParamInfo<scenario> &i) { return std::string(i.param.name); });

// Entry 101 as a DECLINE leaves it: held back, naming no client.
void declined_101(tuz_dhcp_server &s, int64_t now) {
    // Unlike in declined_254 the state is not set. The cases using this entry are about its
    // address of zeros, which a sender without a hardware address would match.
    lease(s, 101, kNobody, now + 60);
}

// Messages that are read and counted but get no reply. The result tells two groups apart: -1 where
// the server decides not to answer a client, 0 for types it does not handle and for senders with a
// zero hardware address.
INSTANTIATE_TEST_SUITE_P(
    Unanswered, Scenario,
    testing::Values(
        scenario{
            .name = "request_names_another_server",
            .build =
                [] {
                    // The client has chosen the server at .8. A NAK here would upset an exchange
                    // with that server, so nothing is sent, and the separate count shows the
                    // reason.
                    return request().requested("192.168.192.101").server_id("192.168.192.8").end();
                },
            .result = -1,
            .counted = {DHCP_COUNT_RECEIVED_REQUEST, DHCP_COUNT_UNANSWERED_OTHER_SERVER}},
        scenario{.name = "request_names_another_server_others_lease_stays",
                 .setup = other_holds_150,
                 .build = [] { return request().server_id("192.168.192.8").end(); },
                 .result = -1,
                 .counted = {DHCP_COUNT_RECEIVED_REQUEST, DHCP_COUNT_UNANSWERED_OTHER_SERVER}},
        scenario{
            .name = "requested_address_of_3_bytes",
            .build =
                [] {
                    // A requested address cut to three bytes stops the handling of a DISCOVER
                    // altogether. It is not treated as if the option were missing, which would
                    // bring an offer.
                    return discover().option(50, {192, 168, 192}).end();
                },
            .result = -1,
            .counted = {DHCP_COUNT_RECEIVED_DISCOVER, DHCP_COUNT_UNANSWERED_BAD_REQUESTED_ADDRESS}},
        scenario{.name = "exhausted_discover",
                 .setup = exhausted,
                 .build = [] { return discover().end(); },
                 .result = -1,
                 .buffer_kept = false,
                 .counted = {DHCP_COUNT_RECEIVED_DISCOVER, DHCP_COUNT_UNANSWERED_RANGE_EXHAUSTED}},
        // INIT-REBOOT for an address of the network outside the range and
        // not reserved here: another server's client, left to that server.
        scenario{.name = "init_reboot_outside_the_range",
                 .build = [] { return request().requested("192.168.192.50").no_relay().end(); },
                 .result = -1,
                 .counted = {DHCP_COUNT_RECEIVED_REQUEST, DHCP_COUNT_UNANSWERED_OUTSIDE_RANGE}},
        scenario{.name = "init_reboot_outside_the_range_through_a_relay",
                 .setup = client_holds_101,
                 .build = [] { return request().requested("192.168.192.200").end(); },
                 .result = -1,
                 .counted = {DHCP_COUNT_RECEIVED_REQUEST, DHCP_COUNT_UNANSWERED_OUTSIDE_RANGE}},
        scenario{.name = "offer_from_a_client",
                 .build = [] { return message().type(2).end(); },
                 .counted = {DHCP_COUNT_RECEIVED_OTHER}},
        scenario{.name = "type_0",
                 .build = [] { return message().type(0).end(); },
                 .counted = {DHCP_COUNT_RECEIVED_OTHER}},
        scenario{.name = "type_9",
                 .build = [] { return message().type(9).end(); },
                 .counted = {DHCP_COUNT_RECEIVED_OTHER}},
        // An all-zero hardware address would match every entry that names
        // no client, a declined one included.
        scenario{.name = "discover_from_zero_hardware_address",
                 .build = [] { return message(kNobody).type(DHCP_DISCOVER).end(); },
                 .counted = {DHCP_COUNT_DROPPED_ZERO_HARDWARE_ADDRESS}},
        scenario{
            .name = "request_from_zero_hardware_address_for_a_declined_address",
            .setup = declined_101,
            .build =
                [] {
                    // Entry 101 names no client and so holds the same six zero bytes as this
                    // sender. Were the two compared, the sender would pass for the holder and be
                    // granted the address that was just declined.
                    return message(kNobody).type(DHCP_REQUEST).requested("192.168.192.101").end();
                },
            .counted = {DHCP_COUNT_DROPPED_ZERO_HARDWARE_ADDRESS}},
        scenario{
            .name = "decline_from_zero_hardware_address",
            .setup = declined_101,
            .build =
                [] {
                    // The same match would let this DECLINE through as one from the holder. It
                    // must be dropped before the pool is searched, which is why the count is that
                    // of dropped messages.
                    return message(kNobody).type(DHCP_DECLINE).requested("192.168.192.101").end();
                },
            .counted = {DHCP_COUNT_DROPPED_ZERO_HARDWARE_ADDRESS}}),
    [](const testing::TestParamInfo<scenario> &i) { return std::string(i.param.name); });

message wrong_cookie() {
    message m = discover().end();
    // The cookie is the four bytes 236 to 239, ending in 0x63. One wrong byte is enough for the
    // datagram not to be DHCP.
    m.buf[239] = 0x64;
    return m;
}
message op_2() {
    message m = discover().end();
    // The first byte tells a request, 1, from a reply, 2. Servers' own replies must not be taken
    // for messages from clients.
    m.buf[0] = 2;
    return m;
}
message short_datagram() {
    message m = discover();
    // A DISCOVER without an end option is 240 + 3 = 243 bytes long. One byte less cuts off the
    // value of the type, and the datagram is dropped for its length before its options are looked
    // at.
    m.len = 242;
    return m;
}

// Datagrams that are not a usable DHCP request. All return 0, send nothing and leave pool and
// buffer alone, so the count is the only thing that tells one reason from another.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Scenario,
    testing::Values(scenario{.name = "wrong_cookie",
                             .build = wrong_cookie,
                             .counted = {DHCP_COUNT_DROPPED_BAD_COOKIE}},
                    scenario{
                        .name = "op_2", .build = op_2, .counted = {DHCP_COUNT_DROPPED_NOT_REQUEST}},
                    scenario{.name = "short_datagram",
                             .build = short_datagram,
                             .counted = {DHCP_COUNT_DROPPED_SHORT}},
                    scenario{.name = "no_type",
                             .build = [] { return message().requested("192.168.192.150").end(); },
                             .counted = {DHCP_COUNT_DROPPED_NO_MESSAGE_TYPE}},
                    scenario{.name = "type_of_2_bytes",
                             .build =
                                 [] {
                                     // The type must be exactly one byte long. The first of the
                                     // two bytes would be a valid DISCOVER, and must not be used.
                                     return message().option(53, {1, 0}).end();
                                 },
                             .counted = {DHCP_COUNT_DROPPED_NO_MESSAGE_TYPE}},
                    scenario{.name = "type_past_data_end",
                             .build =
                                 [] {
                                     // An empty option 12 is passed over, then option 53 announces
                                     // a byte that is not there. With 244 bytes the datagram is
                                     // long enough not to be dropped as short, so the walk itself
                                     // has to notice.
                                     return message().bytes({12, 0, 53, 1});
                                 },
                             .counted = {DHCP_COUNT_DROPPED_NO_MESSAGE_TYPE}},
                    scenario{.name = "type_behind_option_past_data_end",
                             .build =
                                 [] {
                                     // Option 12 claims five bytes and three are left. These look
                                     // like a complete type option, but they lie inside option 12
                                     // and must not be read as one.
                                     return message().bytes({12, 5, 53, 1, 1});
                                 },
                             .counted = {DHCP_COUNT_DROPPED_NO_MESSAGE_TYPE}},
                    scenario{.name = "type_behind_end",
                             .build = [] { return message().end().type(1); },
                             .counted = {DHCP_COUNT_DROPPED_NO_MESSAGE_TYPE}}),
    [](const testing::TestParamInfo<scenario> &i) { return std::string(i.param.name); });

// --- trace ---------------------------------------------------------------------

struct traced {
    // A message and the exact text the server prints while handling it. The text is compared
    // whole, spaces and line ends included, so a change to the trace format has to be made in
    // these cases too.
    const char *name;
    void (*setup)(tuz_dhcp_server &, int64_t now) = no_setup;
    message (*build)();
    int leased = -1;  // host whose expiry stands for {e} in want
    std::string want;
};

class Trace : public Request, public testing::WithParamInterface<traced> {};

// Handles one message with the trace on, in a child process whose output is captured. The end of
// the lease is not known when the cases are written, so the child reports it on stderr and the
// parent puts it into the expected text.
TEST_P(Trace, PrintsEachStep) {
    const traced &c = GetParam();
    tuz_test::captured out = tuz_test::capture([&] {
        // With the clock stopped, the time printed in the trace and the one worked out below come
        // from the same second. Otherwise a second passing in between would make the texts differ.
        tuz_test::clock_stop();
        c.setup(s, tuz_clock_now());
        // The trace is switched on after the setup, so that the captured text belongs to the
        // message alone.
        s.print = 1;
        message m = c.build();
        s.process_packet(m.buf, m.buf + sizeof m.buf, m.data_end());
        // Written to stderr to keep it out of the trace on stdout. It is hexadecimal without a
        // prefix, as the trace prints it, and is skipped where the expected text has no varying
        // time.
        if (c.leased >= 0) {
            // The Unix time at which the lease ends.
            fwprintf(stderr, L"%llx",
                     static_cast<unsigned long long>(time(nullptr) + s.lease_time));
        }
    });
    std::string want = c.want;
    size_t at = want.find("{e}");
    // Only the cases that set `leased` have the marker. A permanent reservation prints a fixed
    // value, which stands in its text as it is.
    if (at != std::string::npos) {
        // Replaces the three characters of the marker by the whole of stderr. Anything else the
        // child wrote there would end up in the expected text and make the test fail.
        want.replace(at, 3, out.err);
    }
    EXPECT_EQ(out.out, want);
}

// The trace in the order of the work: first line, sender and type, each option as it is walked,
// the address decided on, then the reply. Where handling stops, the text stops as well, which
// shows how far each message got.
INSTANTIATE_TEST_SUITE_P(
    Texts, Trace,
    testing::Values(
        traced{.name = "discover_with_list_pad_and_address",
               .build =
                   [] {
                       // A pad has no length byte, so its entry shows the byte that follows, 50,
                       // which is the code of the next option. The walk moves on by that one byte
                       // and reads option 50 as an entry of its own.
                       return discover()
                           .option(55, {1, 3, 6})
                           .bytes({0})
                           .requested("192.168.192.150")
                           .end();
                   },
               .leased = 150,
               .want = std::string(kFirstLine) +
                       "02:00:00:00:00:aa  DHCP discover  \n"
                       "[55, len:3] <1, 3, 6, >\n"
                       "[ 0, len:50] [50, len:4] "
                       "IP requested: 192.168.192.150, expires:{e} [lease]"
                       " ::   DHCP offer 192.168.192.150\n\n"},
        traced{.name = "request_keeps_ciaddr",
               .setup = client_holds_120,
               .build = [] { return request().ciaddr("192.168.192.120").end(); },
               .leased = 120,
               .want = std::string(kFirstLine) +
                       "02:00:00:00:00:aa  DHCP request  \n"
                       "IP keep     : 192.168.192.120, expires:{e} [lease]"
                       " ::   DHCP ACK 192.168.192.120\n\n"},
        traced{.name = "request_refused",
               .build = [] { return request().requested("10.0.0.5").end(); },
               .leased = -1,
               .want = std::string(kFirstLine) + "02:00:00:00:00:aa  DHCP request  \n"
                                                 "[50, len:4] IP requested: 10.0.0.5, "
                                                 " ::   DHCP NAK 0.0.0.0\n\n"},
        traced{.name = "type_after_requested_address",
               .build = [] { return message().requested("192.168.192.150").type(3).end(); },
               .leased = 150,
               .want = std::string(kFirstLine) +
                       "02:00:00:00:00:aa  DHCP request  \n"
                       "[50, len:4] [53, len:1] IP requested: 192.168.192.150, expires:{e} "
                       "[lease] ::   DHCP ACK 192.168.192.150\n\n"},
        traced{.name = "reserved_client_range_unchecked",
               .setup = range_unchecked,
               .build = [] { return message(kReserved).type(3).requested("192.168.192.9").end(); },
               .want = std::string(kFirstLine) +
                       "02:00:00:00:00:09  DHCP request  \n"
                       "[50, len:4] IP requested: 192.168.192.9, "
                       "expires:7fffffffffffffff [permanent] ::   DHCP ACK 192.168.192.9\n\n"},
        traced{
            .name = "requested_address_of_3_bytes",
            .build =
                [] {
                    // The text ends right after the option with the wrong length: no address, no
                    // reply, not even a line end.
                    return discover().option(50, {192, 168, 192}).end();
                },
            .want = std::string(kFirstLine) + "02:00:00:00:00:aa  DHCP discover  \n[50, len:3] "},
        traced{.name = "request_names_another_server",
               .build = [] { return request().server_id("192.168.192.8").end(); },
               .want = std::string(kFirstLine) + "02:00:00:00:00:aa  DHCP request  \n[54, len:4] "},
        traced{.name = "offer_declined",
               .setup = client_holds_101,
               .build = [] { return request().server_id("192.168.192.8").end(); },
               .want = std::string(kFirstLine) +
                       "02:00:00:00:00:aa  DHCP request  \n"
                       "[54, len:4] offer declined: 192.168.192.101 free\n"},
        traced{.name = "release",
               .build = [] { return message().type(7).end(); },
               .want = std::string(kFirstLine) + "02:00:00:00:00:aa  DHCP release  \n"},
        traced{.name = "release_of_own_lease",
               .setup = [](tuz_dhcp_server &s, int64_t now) { lease(s, 150, kClient, now + 30); },
               .build =
                   [] {
                       // A RELEASE gets no reply, so its trace ends with the line that says the
                       // address is free. The shorter case before it names neither address nor
                       // server and prints no such line.
                       return message()
                           .type(DHCP_RELEASE)
                           .ciaddr("192.168.192.150")
                           .server_id("192.168.192.7")
                           .end();
                   },
               .want = std::string(kFirstLine) +
                       "02:00:00:00:00:aa  DHCP release  \nreleased: 192.168.192.150 free\n"},
        traced{.name = "init_reboot_outside_the_range",
               .build = [] { return request().requested("192.168.192.50").no_relay().end(); },
               .want = std::string(kFirstLine) +
                       "02:00:00:00:00:aa  DHCP request  \n"
                       "[50, len:4] IP requested: 192.168.192.50, outside the range: no reply\n"},
        traced{.name = "request_in_no_state",
               .build = [] { return request().end(); },
               .want = std::string(kFirstLine) +
                       "02:00:00:00:00:aa  DHCP request  \n ::   DHCP NAK 0.0.0.0\n\n"},
        traced{
            .name = "inform",
            .build =
                [] {
                    return message().type(DHCP_INFORM).ciaddr(kClientAddress).option(55, {1}).end();
                },
            .want = std::string(kFirstLine) + "02:00:00:00:00:aa  DHCP inform  \n"
                                              "[55, len:1] <1, >\n ::   DHCP ACK 0.0.0.0\n\n"},
        traced{.name = "zero_hardware_address",
               .build = [] { return message(kNobody).type(DHCP_DISCOVER).end(); },
               .want = std::string(kFirstLine) + "00:00:00:00:00:00  DHCP discover  \n"},
        traced{.name = "decline_of_own_lease",
               .setup = client_holds_101,
               .build = [] { return message().type(4).requested("192.168.192.101").end(); },
               .want = std::string(kFirstLine) + "02:00:00:00:00:aa  DHCP decline  \n"},
        traced{
            .name = "type_9",
            .build = [] { return message().type(9).end(); },
            .want = std::string(kFirstLine) + "02:00:00:00:00:aa  DHCP unknown  DHCP unknown:9\n"},
        traced{.name = "wrong_cookie", .build = wrong_cookie, .want = kFirstLine},
        traced{.name = "short_datagram", .build = short_datagram, .want = kFirstLine},
        traced{.name = "type_of_2_bytes",
               .build =
                   [] {
                       // Without a usable type the sender's line is not printed either, since it
                       // is printed together with the type.
                       return message().option(53, {1, 0}).end();
                   },
               .want = kFirstLine}),
    [](const testing::TestParamInfo<traced> &i) { return std::string(i.param.name); });

// --- DECLINE -------------------------------------------------------------------------

void client_holds_150(tuz_dhcp_server &s, int64_t now) {
    lease(s, 150, kClient, now + 30);
}
// Gives kClient a lease of its own besides the one it will try to decline or release. That lease
// at 120 must stay as well: a message about 150 may not be applied to whatever entry the client
// does hold.
void other_holds_150_client_too(tuz_dhcp_server &s, int64_t now) {
    other_holds_150(s, now);
    lease(s, 120, kClient, now + 30);
}
void client_held_150(tuz_dhcp_server &s, int64_t now) {
    // The lease ended five seconds ago but the entry still names the client. Matching the hardware
    // address alone would accept the message, so this setup shows that the end is looked at too.
    lease(s, 150, kClient, now - 5);
}
void client_holds_50(tuz_dhcp_server &s, int64_t now) {
    // With the check off the client can hold .50, which lies below the range. DECLINE and RELEASE
    // must leave that entry alone even so.
    s.pool_range_check = 0;
    lease(s, 50, kClient, now + 30);
}
void reserved_client_range_unchecked(tuz_dhcp_server &s, int64_t now) {
    // Nothing is leased here: entry 9 is already reserved for kReserved. Turning off the range
    // check makes sure that it is the reservation, and not the range, that protects the entry.
    range_unchecked(s, now);
}

message decline() {
    return message().type(DHCP_DECLINE);
}

// A DECLINE and the entry it may hold back. `setup` has no default, as the outcome depends on what
// the client holds beforehand.
struct declined {
    const char *name;
    void (*setup)(tuz_dhcp_server &, int64_t now);
    message (*build)();
    int host = -1;  // the entry held back; -1: the pool is untouched
};

class Decline : public Request, public testing::WithParamInterface<declined> {};

// No reply either way.  Only a DECLINE of the client's own lease in the range
// holds that entry back for a lease time and forgets the client there.
TEST_P(Decline, HoldsBackOnlyTheClientsOwnLease) {
    const declined &c = GetParam();
    int64_t now = tuz_clock_now();
    c.setup(s, now);
    const tuz_dhcp_server before = s;
    const message original = c.build();
    message m = original;

    EXPECT_EQ(run(m), 0);
    int64_t after = tuz_clock_now();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(memcmp(m.buf, original.buf, sizeof m.buf), 0);
    // The count is the same whether the DECLINE took effect or not, so only the pool tells the two
    // apart.
    expect_counted(before, s, {DHCP_COUNT_RECEIVED_DECLINE});
    if (c.host < 0) {
        EXPECT_TRUE(same_pool(s, before));
        return;
    }
    const lease_entry &e = s.pool[c.host];
    // Written as text because the comparison needs six zero bytes. The entry no longer names the
    // client, so the client will not be offered this address again as its own.
    EXPECT_EQ(memcmp(e.chaddr, "\0\0\0\0\0\0", 6), 0);
    // The hold lasts a lease time, 60 seconds, from the moment of handling, which lies between
    // `now` and `after`.
    EXPECT_GE(e.expires, now + 60);
    EXPECT_LE(e.expires, after + 60);
    // Puts the one permitted change back, so that the comparison of the whole pool then covers
    // every other entry.
    s.pool[c.host] = before.pool[c.host];
    EXPECT_TRUE(same_pool(s, before)) << "another entry changed";
}

// The two cases with a `host` are the only ones that take effect. The rest each miss one
// condition: another's lease, an ended one, outside the range or the network, a reservation, or an
// address that is missing or cut short.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decline,
    testing::Values(
        declined{.name = "own_lease",
                 .setup = client_holds_150,
                 .build = [] { return decline().requested("192.168.192.150").end(); },
                 .host = 150},
        // As dhcpcd sends it, with the server identifier.
        declined{.name = "address_before_type",
                 .setup = client_holds_150,
                 .build =
                     [] {
                         // The address comes before the type, so it has to be remembered from the
                         // walk and acted on once the type is known.
                         return message()
                             .requested("192.168.192.150")
                             .type(DHCP_DECLINE)
                             .server_id("192.168.192.7")
                             .end();
                     },
                 .host = 150},
        declined{.name = "others_lease",
                 .setup = other_holds_150_client_too,
                 .build = [] { return decline().requested("192.168.192.150").end(); }},
        declined{.name = "own_expired_lease",
                 .setup = client_held_150,
                 .build = [] { return decline().requested("192.168.192.150").end(); }},
        declined{.name = "own_lease_outside_range",
                 .setup = client_holds_50,
                 .build = [] { return decline().requested("192.168.192.50").end(); }},
        declined{.name = "outside_network",
                 .setup = client_holds_150,
                 .build = [] { return decline().requested("10.0.0.150").end(); }},
        declined{
            .name = "own_reservation",
            .setup = reserved_client_range_unchecked,
            .build =
                [] {
                    // A reservation is permanent. Accepting the DECLINE would replace it by a hold
                    // of 60 seconds naming nobody, and the client would lose its address for good.
                    return message(kReserved).type(DHCP_DECLINE).requested("192.168.192.9").end();
                }},
        declined{.name = "no_address",
                 .setup = client_holds_150,
                 .build = [] { return decline().end(); }},
        declined{.name = "address_of_3_bytes",
                 .setup = client_holds_150,
                 .build =
                     [] {
                         // Three bytes are no address. Read as one, they would need a fourth byte
                         // from whatever follows.
                         return decline().option(50, {192, 168, 150}).end();
                     }},
        declined{.name = "address_past_data_end",
                 .setup = client_holds_150,
                 .build =
                     [] {
                         // The option claims four bytes and the data ends after three, so the last
                         // byte of the address is not there to be read.
                         return decline().bytes({50, 4, 192, 168, 192});
                     }}),
    [](const testing::TestParamInfo<declined> &i) { return std::string(i.param.name); });

// The declining client is offered another address, nobody gets the declined
// one for a lease time, and then it is free again.
TEST_F(Request, DeclinedAddressComesBackAfterALeaseTime) {
    // From here on time moves only by clock_pass(), which makes the last second of the hold
    // testable.
    tuz_test::clock_stop();
    message r = request().requested("192.168.192.101").end();
    run(r);
    ASSERT_EQ(r.buf[242], DHCP_ACK);
    message d = decline().requested("192.168.192.101").end();
    run(d);

    // Entry 101 is held back and no longer names the client, so the search goes on to 102.
    message again = discover().end();
    run(again);
    EXPECT_EQ(again.yiaddr(), ip("192.168.192.102"));
    message other = message(kOther).type(DHCP_REQUEST).requested("192.168.192.101").end();
    // Kept because run() turns the message into its reply. The request is sent three times, each
    // time from this copy.
    const message other_request = other;
    run(other);
    EXPECT_EQ(other.buf[242], DHCP_NAK);

    // 59 of the 60 seconds have passed: the last moment at which the address must still be
    // refused.
    tuz_test::clock_pass(59);
    other = other_request;
    run(other);
    EXPECT_EQ(other.buf[242], DHCP_NAK) << "free before a lease time went by";

    // At exactly 60 seconds the entry is free. An end equal to the present time counts as past, so
    // the other client gets its ACK.
    tuz_test::clock_pass(1);
    other = other_request;
    run(other);
    EXPECT_EQ(other.buf[242], DHCP_ACK);
    EXPECT_EQ(other.yiaddr(), ip("192.168.192.101"));
}

// --- RELEASE ---------------------------------------------------------------------

void client_reserved_150_range(tuz_dhcp_server &s, int64_t) {
    // An address inside the range, which is 101 to 199, yet reserved. It tells the rule for
    // reservations apart from the one for addresses outside the range, which also stops a RELEASE.
    s.pool_reservation_add(150, kClient);
}

// A RELEASE as a client sends it: its address in ciaddr, naming its server.
message release() {
    return message()
        .type(DHCP_RELEASE)
        .ciaddr("192.168.192.150")
        .no_relay()
        .no_broadcast_flag()
        .server_id("192.168.192.7");
}

// A RELEASE and the entry it may free. As with a DECLINE, each case has to name its setup.
struct released {
    const char *name;
    void (*setup)(tuz_dhcp_server &, int64_t now);
    message (*build)();
    int host = -1;  // the entry freed; -1: the pool is untouched
};

class Release : public Request, public testing::WithParamInterface<released> {};

// No reply either way.  Only the client of a running lease of the range, naming
// this server, frees it: at once, its entry still naming it; anyone else's
// RELEASE is counted as ignored and changes nothing.
TEST_P(Release, FreesOnlyTheHoldersLease) {
    const released &c = GetParam();
    int64_t now = tuz_clock_now();
    c.setup(s, now);
    // Given to the entry before the copy is taken. The name must survive the RELEASE together with
    // the hardware address, so that the client can find its old entry again.
    s.pool[150].host_name_len = 2;
    memcpy(s.pool[150].host_name, "pi", 2);
    const tuz_dhcp_server before = s;
    const message original = c.build();
    message m = original;

    EXPECT_EQ(run(m), 0);
    int64_t after = tuz_clock_now();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(memcmp(m.buf, original.buf, sizeof m.buf), 0);
    if (c.host < 0) {
        // An ignored RELEASE moves two counts, received and ignored, where a DECLINE that has no
        // effect moves only the first.
        expect_counted(before, s, {DHCP_COUNT_RECEIVED_RELEASE, DHCP_COUNT_RELEASES_IGNORED});
        EXPECT_TRUE(same_pool(s, before));
        return;
    }
    expect_counted(before, s, {DHCP_COUNT_RECEIVED_RELEASE});
    const lease_entry &e = s.pool[c.host];
    // The entry is free but still names its last client. The sequences show the use of this: the
    // client is offered the address again, while a new client is given a different one first.
    EXPECT_EQ(memcmp(e.chaddr, kClient, 6), 0);
    EXPECT_EQ(e.state, LEASE_FREE);
    // The lease ends at the time of the RELEASE, between `now` and `after`. It is not set to 0, so
    // the entry counts as just freed.
    EXPECT_GE(e.expires, now);
    EXPECT_LE(e.expires, after);
    EXPECT_EQ(e.host_name_len, 2);
    // As in the DECLINE test, the permitted change is undone before the rest of the pool is
    // compared.
    s.pool[c.host] = before.pool[c.host];
    EXPECT_TRUE(same_pool(s, before)) << "another entry changed";
}

// Two cases free the entry. In the others one condition fails at a time: holder, running lease, no
// reservation, this server named properly in option 54, and an address in ciaddr that lies in the
// range.
INSTANTIATE_TEST_SUITE_P(
    Cases, Release,
    testing::Values(
        released{.name = "by_the_holder",
                 .setup = client_holds_150,
                 .build = [] { return release().end(); },
                 .host = 150},
        released{.name = "by_the_holder_server_id_first",
                 .setup = client_holds_150,
                 .build =
                     [] {
                         // The server identifier is read before the type is known, so its value
                         // has to be kept until the walk is over.
                         return message()
                             .server_id("192.168.192.7")
                             .type(DHCP_RELEASE)
                             .ciaddr("192.168.192.150")
                             .end();
                     },
                 .host = 150},
        released{.name = "by_another_client",
                 .setup = other_holds_150_client_too,
                 .build = [] { return release().end(); }},
        released{.name = "of_an_ended_lease",
                 .setup = client_held_150,
                 .build = [] { return release().end(); }},
        released{.name = "of_a_reservation_in_the_range",
                 .setup = client_reserved_150_range,
                 .build = [] { return release().end(); }},
        released{
            .name = "naming_no_server",
            .setup = client_holds_150,
            .build = [] { return message().type(DHCP_RELEASE).ciaddr("192.168.192.150").end(); }},
        released{.name = "naming_another_server",
                 .setup = client_holds_150,
                 .build =
                     [] {
                         // The client holds the lease, but speaks to the server at .8. Its message
                         // must not free anything here.
                         return message()
                             .type(DHCP_RELEASE)
                             .ciaddr("192.168.192.150")
                             .server_id("192.168.192.8")
                             .end();
                     }},
        released{.name = "server_id_of_3_bytes",
                 .setup = client_holds_150,
                 .build =
                     [] {
                         // An identifier of the wrong length counts as none, and a RELEASE that
                         // names no server is ignored. A REQUEST with such an identifier is
                         // treated the same way, as if the option were missing.
                         return message()
                             .type(DHCP_RELEASE)
                             .ciaddr("192.168.192.150")
                             .option(54, {192, 168, 192})
                             .end();
                     }},
        released{.name = "server_id_past_data_end",
                 .setup = client_holds_150,
                 .build =
                     [] {
                         // The fourth byte is missing, so the identifier cannot be compared. The
                         // three that are there do match this server, and must not be enough.
                         return message()
                             .type(DHCP_RELEASE)
                             .ciaddr("192.168.192.150")
                             .bytes({54, 4, 192, 168, 192});
                     }},
        released{.name = "no_ciaddr",
                 .setup = client_holds_150,
                 .build =
                     [] {
                         // A RELEASE gives its address in ciaddr. The same address in option 50
                         // does not take its place, although a DECLINE is read from there.
                         return message()
                             .type(DHCP_RELEASE)
                             .server_id("192.168.192.7")
                             .requested("192.168.192.150")
                             .end();
                     }},
        released{.name = "ciaddr_of_another_network",
                 .setup = client_holds_150,
                 .build = [] { return release().ciaddr("10.0.0.150").end(); }},
        released{.name = "own_lease_outside_range",
                 .setup = client_holds_50,
                 .build = [] { return release().ciaddr("192.168.192.50").end(); }},
        released{.name = "own_reservation_outside_range",
                 .setup = reserved_client_range_unchecked,
                 .build =
                     [] {
                         // Sender, address and server are all correct, so only the reservation and
                         // the range are left to stop it. Entry 9 must keep its permanent expiry.
                         return message(kReserved)
                             .type(DHCP_RELEASE)
                             .ciaddr("192.168.192.9")
                             .server_id("192.168.192.7")
                             .end();
                     }}),
    [](const testing::TestParamInfo<released> &i) { return std::string(i.param.name); });

// --- INFORM ------------------------------------------------------------------------

// An INFORM as a host configured by hand sends it.
message inform() {
    // All parts count towards the destination: ciaddr gives an address to reply to, and clearing
    // the broadcast flag lets the reply go there. The cases below put back the relay or the flag
    // one at a time.
    return message().type(DHCP_INFORM).ciaddr(kClientAddress).no_relay().no_broadcast_flag();
}

struct informed {
    const char *name;
    void (*setup)(tuz_dhcp_server &, int64_t now) = no_setup;
    message (*build)();
    // The host already has its address, so the reply normally goes there. Only the cases with the
    // broadcast flag or without ciaddr expect something else.
    const char *to = kClientAddress;
};

class Inform : public Request, public testing::WithParamInterface<informed> {};

// An ACK naming no address and no lease time, keeping the host's ciaddr, sent
// to that address; the pool is not touched.
TEST_P(Inform, AckedWithoutALease) {
    const informed &c = GetParam();
    c.setup(s, tuz_clock_now());
    const tuz_dhcp_server before = s;
    const message original = c.build();
    message m = original;

    EXPECT_EQ(run(m), 0);
    expect_counted(before, s, {DHCP_COUNT_RECEIVED_INFORM, DHCP_COUNT_SENT_ACK});
    // No list of expected options is passed on, as no profile is written here that could give any
    // on request.
    expect_reply_options(original, m, DHCP_ACK, "0.0.0.0", c.to, inform_options());
    EXPECT_TRUE(same_pool(s, before));
}

// What would matter in a REQUEST makes no difference to an INFORM: another client's lease on the
// address, a requested address, another server named. Each case still gets its ACK.
INSTANTIATE_TEST_SUITE_P(
    Cases, Inform,
    testing::Values(
        informed{.name = "to_its_address",
                 .build =
                     [] {
                         // Code 51 asks for the lease time. The reply must leave it out all the
                         // same, since nothing is leased.
                         return inform().option(55, {1, 3, 6, 15, 51}).end();
                     }},
        informed{.name = "of_a_client_holding_a_lease",
                 .setup = client_holds_254,
                 .build = [] { return inform().end(); }},
        informed{.name = "of_an_address_another_holds",
                 .setup = other_holds_254,
                 .build = [] { return inform().end(); }},
        informed{.name = "through_a_relay",
                 .build =
                     [] {
                         // The relay alone does not change the destination: with the flag cleared
                         // the ACK still goes to ciaddr. This differs from a REQUEST through a
                         // relay, which is answered by broadcast.
                         return message()
                             .type(DHCP_INFORM)
                             .ciaddr(kClientAddress)
                             .no_broadcast_flag()
                             .end();
                     }},
        informed{.name = "asking_for_a_broadcast",
                 .build = [] { return message().type(DHCP_INFORM).ciaddr(kClientAddress).end(); },
                 .to = kBroadcast},
        informed{.name = "without_ciaddr",
                 .build = [] { return message().type(DHCP_INFORM).no_broadcast_flag().end(); },
                 .to = kBroadcast},
        informed{.name = "with_requested_address",
                 .build = [] { return inform().requested("192.168.192.150").end(); }},
        informed{.name = "with_requested_address_of_3_bytes",
                 .build =
                     [] {
                         // An option 50 of three bytes keeps a DISCOVER from being answered at
                         // all. An INFORM has no use for the option, so its length does not
                         // matter.
                         return inform().option(50, {192, 168, 192}).end();
                     }},
        informed{.name = "naming_another_server",
                 .build = [] { return inform().server_id("192.168.192.8").end(); }}),
    [](const testing::TestParamInfo<informed> &i) { return std::string(i.param.name); });

// --- REQUEST states ------------------------------------------------------------------

struct state_row {
    // What a REQUEST carries and the state that must follow from it. The rows are filled in by
    // position, so the order of the members is part of the table.
    const char *name;
    bool server_id;         // option 54 naming this server
    const char *requested;  // option 50; nullptr: none
    const char *ciaddr;
    bool broadcast;  // how it came
    dhcp_request_state state;
};

class RequestState : public testing::TestWithParam<state_row> {};

// Calls the deciding function directly, without a server or a datagram. What it returns depends on
// its four arguments alone.
TEST_P(RequestState, DecidedFromServerIdRequestedAddressCiaddrAndHowItCame) {
    const state_row &c = GetParam();
    // A null pointer in the table stands for a missing option 50. The function is told only
    // whether the option was there, not which address it named.
    EXPECT_EQ(dhcp_request_state_of(c.server_id, c.requested != nullptr, ip(c.ciaddr), c.broadcast),
              c.state);
}

const char kAsked[] = "192.168.192.150";
const char kHeld[] = "192.168.192.254";
// A ciaddr of zero means that the client has no address yet. It also serves as the value for rows
// in which the client states nothing at all.
const char kZero[] = "0.0.0.0";

// The rows follow one order of decision. A requested address comes first, with option 54 for
// SELECTING and without it for INIT-REBOOT, whatever ciaddr says. Then ciaddr decides, as RENEWING
// if sent to the server and REBINDING if broadcast. With neither there is no state, even if the
// server is named.
INSTANTIATE_TEST_SUITE_P(
    Rows, RequestState,
    testing::Values(
        state_row{"selecting", true, kAsked, kZero, true, DHCP_REQUEST_SELECTING},
        state_row{"selecting_unicast", true, kAsked, kZero, false, DHCP_REQUEST_SELECTING},
        state_row{"selecting_with_ciaddr", true, kAsked, kHeld, true, DHCP_REQUEST_SELECTING},
        state_row{"init_reboot", false, kAsked, kZero, true, DHCP_REQUEST_INIT_REBOOT},
        state_row{"init_reboot_unicast", false, kAsked, kZero, false, DHCP_REQUEST_INIT_REBOOT},
        // Asking for another address while holding one: the address asked for.
        state_row{"init_reboot_with_ciaddr", false, kAsked, kHeld, false, DHCP_REQUEST_INIT_REBOOT},
        state_row{"renewing", false, nullptr, kHeld, false, DHCP_REQUEST_RENEWING},
        state_row{"renewing_naming_the_server", true, nullptr, kHeld, false, DHCP_REQUEST_RENEWING},
        state_row{"rebinding", false, nullptr, kHeld, true, DHCP_REQUEST_REBINDING},
        state_row{"rebinding_naming_the_server", true, nullptr, kHeld, true,
                  DHCP_REQUEST_REBINDING},
        state_row{"no_state", false, nullptr, kZero, true, DHCP_REQUEST_NO_STATE},
        state_row{"no_state_unicast", false, nullptr, kZero, false, DHCP_REQUEST_NO_STATE},
        state_row{"no_state_naming_the_server", true, nullptr, kZero, true, DHCP_REQUEST_NO_STATE}),
    [](const testing::TestParamInfo<state_row> &i) { return std::string(i.param.name); });

// --- clock steps -------------------------------------------------------------------

struct clock_step {
    // Two kinds of time are kept apart: the wall clock, which someone may set, and the real time
    // that passes. Only the second may end a lease.
    const char *name;
    int64_t wall_step;   // the wall clock set forward or back after the lease
    int64_t passed;      // seconds of real time after that
    uint8_t other_gets;  // reply to another client's REQUEST for the address
};

class ClockStep : public Request, public testing::WithParamInterface<clock_step> {};

// A lease ends when lease_time seconds of real time have gone by, however the
// wall clock is set meanwhile: never earlier, which would give the address
// to two clients, and never later, which would drain the pool.
TEST_P(ClockStep, LeaseEndsAfterRealTime) {
    const clock_step &c = GetParam();
    tuz_test::clock_stop();
    message r = request().requested("192.168.192.101").end();
    run(r);
    ASSERT_EQ(r.buf[242], DHCP_ACK);

    // The wall clock is set while the lease runs. A lease reckoned in wall time would here end an
    // hour early or last a day longer.
    tuz_test::clock_step_wall(c.wall_step);
    tuz_test::clock_pass(c.passed);
    message other = message(kOther).type(DHCP_REQUEST).requested("192.168.192.101").end();
    run(other);
    EXPECT_EQ(other.buf[242], c.other_gets);
    // The search for a free address must agree with the check of a requested one. It is compared
    // only while the lease runs, since after an ACK the address is rightly the other client's.
    message other_discover = message(kOther).type(DHCP_DISCOVER).end();
    run(other_discover);
    if (c.other_gets == DHCP_NAK) {
        EXPECT_NE(other_discover.yiaddr(), ip("192.168.192.101"));
    }
}

// Each step is tried one second before the end and at the end of a lease of 60 seconds, so that a
// result off by one second shows in either direction.
INSTANTIATE_TEST_SUITE_P(Steps, ClockStep,
                         testing::Values(clock_step{"forward_an_hour_held", 3600, 59, DHCP_NAK},
                                         clock_step{"forward_an_hour_ended", 3600, 60, DHCP_ACK},
                                         clock_step{"back_a_day_held", -86400, 59, DHCP_NAK},
                                         clock_step{"back_a_day_ended", -86400, 60, DHCP_ACK}),
                         [](const testing::TestParamInfo<clock_step> &i) {
                             return std::string(i.param.name);
                         });

// --- sequences -------------------------------------------------------------------

const uint8_t kThird[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xcc};
const uint8_t kFiller[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xdd};  // holds what a setup fills

// One message of a sequence and what it must get: a reply of type `reply`
// (0: none) giving `yiaddr`.  `pass` seconds of real time go by before it.
struct step {
    // The helper functions below fill this in by position, so a new member goes at the end, as
    // `server_id` did, to keep them right. Members left out mean that the message does not carry
    // that option.
    const uint8_t *mac;
    uint8_t type;
    const char *requested = nullptr;  // option 50
    const char *ciaddr = nullptr;     // sent without a relay
    uint8_t reply = 0;
    const char *yiaddr = nullptr;
    // Time passes before the message is sent, so the first step may have a wait too.
    int64_t pass = 0;
    const char *server_id = nullptr;  // option 54
};

// An entry that must name a client once the sequence has run.
struct named {
    unsigned host;
    const uint8_t *mac;
};

// A setup, the messages in order and the entries to look at once all have been sent. The steps
// share one server and one pool, which is the point: each answer depends on what the earlier ones
// left behind.
struct sequence {
    const char *name;
    void (*setup)(tuz_dhcp_server &, int64_t now) = no_setup;
    std::vector<step> steps;
    std::vector<named> after = {};
};

// Entries of the range that name mac.
int entries_naming(const tuz_dhcp_server &s, const uint8_t *mac) {
    int n = 0;
    // Runs from the first to the last address of the range, both included. Entry 9 lies outside
    // and is not counted, so a reserved client may have it and is still expected to take nothing
    // of the range.
    for (unsigned h = s.pool_first; h <= s.pool_last; h++) {
        n += memcmp(s.pool[h].chaddr, mac, 6) == 0;
    }
    return n;
}

// A DISCOVER naming no address, offered `offered` (nullptr: no reply).
step discovers(const uint8_t *mac, const char *offered, int64_t pass = 0) {
    // The cast is needed because braces allow no narrowing, and the choice between the two values
    // is made at run time. No address means that no reply is expected.
    return {mac, DHCP_DISCOVER, nullptr, nullptr, uint8_t(offered ? DHCP_OFFER : 0), offered, pass};
}
// A REQUEST for `asked` (option 50), answered by `reply` giving `yiaddr`.
step requests(const uint8_t *mac, const char *asked, uint8_t reply = 0,
              const char *yiaddr = nullptr) {
    // Left without a reply type, the step expects silence.
    return {mac, DHCP_REQUEST, asked, nullptr, reply, yiaddr, 0};
}
// A REQUEST renewing ciaddr, as at T1.
step renews(const uint8_t *mac, const char *ciaddr, uint8_t reply, const char *yiaddr) {
    return {mac, DHCP_REQUEST, nullptr, ciaddr, reply, yiaddr, 0};
}
step declines(const uint8_t *mac, const char *address) {
    return {mac, DHCP_DECLINE, address, nullptr, 0, nullptr, 0};
}
// A RELEASE of `address`, naming this server.
step releases(const uint8_t *mac, const char *address) {
    // The address goes into ciaddr, where a RELEASE is expected to have it, and step_message()
    // then also leaves out the relay.
    return {mac, DHCP_RELEASE, nullptr, address, 0, nullptr, 0, "192.168.192.7"};
}
// The REQUEST of a client that has chosen another server's offer of `asked`:
// it names that server, and gets no reply.
step selects_another_server(const uint8_t *mac, const char *asked) {
    // This differs from requests() only in option 54, which names .8 in place of nobody. That one
    // option turns a request into the news that the offer made here was declined.
    return {mac, DHCP_REQUEST, asked, nullptr, 0, nullptr, 0, "192.168.192.8"};
}

// Builds the datagram for a step. The type goes in first and the end option last, with only the
// options the step names in between.
message step_message(const step &t) {
    message m = message(t.mac).type(t.type);
    if (t.requested != nullptr) {
        m.requested(t.requested);
    }
    if (t.server_id != nullptr) {
        m.server_id(t.server_id);
    }
    if (t.ciaddr != nullptr) {
        // Clearing the relay is tied to ciaddr, so a renewal goes out as one without a relay.
        // Steps without ciaddr keep the defaults of message() and are answered by broadcast.
        m.ciaddr(t.ciaddr).no_relay();
    }
    return m.end();
}

class Sequence : public Request, public testing::WithParamInterface<sequence> {};

// A client holds one entry of the range, the one given last, and is offered
// it again whatever it did before, unless it named another server since;
// nobody else's entry moves for it.
TEST_P(Sequence, OffersTheCurrentLease) {
    const sequence &c = GetParam();
    tuz_test::clock_stop();
    c.setup(s, tuz_clock_now());
    for (size_t i = 0; i < c.steps.size(); i++) {
        const step &t = c.steps[i];
        tuz_test::clock_pass(t.pass);
        message m = step_message(t);
        run(m);
        if (t.reply == 0) {
            EXPECT_EQ(sent, 0) << "step " << i;
        } else {
            // An ASSERT, because without a reply the buffer still holds the request, and its type
            // and address would be compared as if they were the answer.
            ASSERT_EQ(sent, 1) << "step " << i;
            EXPECT_EQ(m.buf[242], t.reply) << "step " << i;
            EXPECT_EQ(m.yiaddr(), ip(t.yiaddr))
                << "step " << i << ": " << inet_ntoa(in_addr{m.yiaddr()});
        }
        // Each client of the sequence is checked after each step, not only the one that just sent.
        // An entry that was left behind while moving to another address would show here as a
        // second one.
        for (const step &u : c.steps) {
            EXPECT_LE(entries_naming(s, u.mac), 1)
                << "step " << i << ", client " << unsigned(u.mac[5]);
        }
    }
    // Looks at entries that no reply shows, such as a lease of kOther that must stay while kClient
    // is served.
    for (const named &n : c.after) {
        EXPECT_EQ(memcmp(s.pool[n.host].chaddr, n.mac, 6), 0) << "entry " << n.host;
    }
}

// Only 101 and 150 are free; 101, which kOther held, has been free longer.
void others_old_address_free_longest(tuz_dhcp_server &s, int64_t now) {
    // The range is filled first and two entries are then overwritten with leases that have ended,
    // 10 seconds ago and 1 second ago. A client granted 150 must leave 101 alone, although that
    // one has been free the longest, so that kOther still finds its old address.
    for (unsigned h = 101; h <= 199; h++) {
        lease(s, h, kFiller, now + 1000);
    }
    lease(s, 101, kOther, now - 10);
    lease(s, 150, kFiller, now - 1);
}
// Sets up the refusal: the client asks for the other's address, gets a NAK, and must then be
// offered the 120 it still holds.
void client_holds_120_other_150(tuz_dhcp_server &s, int64_t now) {
    client_holds_120(s, now);
    other_holds_150(s, now);
}
void client_reserved_150(tuz_dhcp_server &s, int64_t) {
    // The reservation lies inside the range, so a client that names another server would free the
    // entry if it were treated as an ordinary lease.
    s.pool_reservation_add(150, kClient);
}

// Variables rather than text in the tables, to keep the steps short. In a fresh pool new clients
// are given 101 first and 102 after it, which is where these expectations come from.
const char k101[] = "192.168.192.101";
const char k102[] = "192.168.192.102";
const char k120[] = "192.168.192.120";
const char k150[] = "192.168.192.150";
// Outside the range here, as another server's address would be. The REQUEST for it is recognised
// by option 54, so the address itself must not lead to a NAK.
const char kAnothersOffer[] = "192.168.192.60";  // what the server named in option 54 offered
const char kNone[] = "0.0.0.0";                  // a NAK's yiaddr

// Sequences in which an address changes hands or must not. They cover keeping and moving a lease,
// a refusal, a full range, reservations, DECLINE, RELEASE and a client that turns to another
// server. Where the order in which free entries are found matters, a new client's DISCOVER makes
// it visible.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sequence,
    testing::Values(
        sequence{.name = "holder_asks_with_no_address",
                 .steps = {discovers(kClient, k101), requests(kClient, k101, DHCP_ACK, k101),
                           discovers(kClient, k101)}},
        // As after a restart: the client asks for the address it had.
        sequence{.name = "after_init_reboot",
                 .steps = {requests(kClient, k150, DHCP_ACK, k150), discovers(kClient, k150),
                           discovers(kOther, k101)}},
        sequence{.name = "after_renewing_an_unknown_address",
                 .setup = range_to_254,
                 .steps = {renews(kClient, kClientAddress, DHCP_ACK, kClientAddress),
                           discovers(kClient, kClientAddress)}},
        sequence{.name = "after_a_nak",
                 .setup = client_holds_120_other_150,
                 .steps = {requests(kClient, k150, DHCP_NAK, kNone), discovers(kClient, k120)},
                 .after = {{150, kOther}}},
        // The address left behind is free at once, and the next a new client
        // is given.
        sequence{.name = "moved_to_a_requested_address_and_back",
                 .steps = {discovers(kClient, k101), requests(kClient, k150, DHCP_ACK, k150),
                           discovers(kClient, k150), requests(kClient, k101, DHCP_ACK, k101),
                           discovers(kClient, k101), discovers(kOther, k102),
                           requests(kOther, k150, DHCP_ACK, k150)}},
        sequence{.name = "granted_request_leaves_others_entries",
                 .setup = others_old_address_free_longest,
                 .steps = {requests(kClient, k150, DHCP_ACK, k150), discovers(kClient, k150),
                           discovers(kOther, k101)},
                 .after = {{101, kOther}}},
        sequence{.name = "exhausted_until_a_lease_ends",
                 .setup = exhausted,
                 .steps = {discovers(kClient, nullptr), requests(kClient, k150, DHCP_NAK, kNone),
                           discovers(kClient, nullptr, 999), discovers(kClient, k101, 1)}},
        // Host 9 lies outside the checked range, and is the reserved
        // client's all the same; it takes nothing of the range.
        sequence{.name = "reserved_client",
                 .steps = {requests(kReserved, "192.168.192.9", DHCP_ACK, "192.168.192.9"),
                           discovers(kReserved, "192.168.192.9"), discovers(kOther, k101)},
                 .after = {{9, kReserved}, {101, kOther}}},
        sequence{.name = "declined_then_another_address",
                 .steps = {requests(kClient, k101, DHCP_ACK, k101), declines(kClient, k101),
                           discovers(kClient, k102), requests(kClient, k102, DHCP_ACK, k102),
                           requests(kThird, k101, DHCP_NAK, kNone), discovers(kClient, k102, 60),
                           requests(kThird, k101, DHCP_ACK, k101), discovers(kThird, k101)}},
        // A client that takes another server's offer frees the one made
        // here: the next new client is given it, and the client itself,
        // should it come back, is a new client.
        sequence{
            .name = "offer_turned_down_goes_to_a_new_client",
            .steps = {discovers(kClient, k101), selects_another_server(kClient, kAnothersOffer),
                      discovers(kOther, k101), discovers(kClient, k102)},
            .after = {{101, kOther}, {102, kClient}}},
        sequence{.name = "holder_naming_another_server_frees_its_lease",
                 .steps = {requests(kClient, k101, DHCP_ACK, k101),
                           selects_another_server(kClient, kAnothersOffer),
                           requests(kOther, k101, DHCP_ACK, k101)}},
        sequence{.name = "reserved_client_naming_another_server",
                 .steps = {requests(kReserved, "192.168.192.9", DHCP_ACK, "192.168.192.9"),
                           selects_another_server(kReserved, kAnothersOffer),
                           discovers(kOther, k101), discovers(kReserved, "192.168.192.9")},
                 .after = {{9, kReserved}, {101, kOther}}},
        sequence{
            .name = "reservation_in_the_range_stays",
            .setup = client_reserved_150,
            .steps = {discovers(kClient, k150), selects_another_server(kClient, kAnothersOffer),
                      requests(kOther, k150, DHCP_NAK, kNone), discovers(kClient, k150)},
            .after = {{150, kClient}}},
        // A released address is the one the client is given first, and the
        // last that a new client is.
        sequence{.name = "released_then_found_first_by_its_client",
                 .steps = {requests(kClient, k150, DHCP_ACK, k150), releases(kClient, k150),
                           discovers(kOther, k101), discovers(kClient, k150),
                           requests(kClient, k150, DHCP_ACK, k150)},
                 .after = {{150, kClient}, {101, kOther}}},
        sequence{.name = "released_then_free_for_another",
                 .steps = {requests(kClient, k150, DHCP_ACK, k150), releases(kClient, k150),
                           requests(kOther, k150, DHCP_ACK, k150), discovers(kClient, k101)},
                 .after = {{150, kOther}}},
        sequence{.name = "released_by_another_stays",
                 .steps = {requests(kClient, k150, DHCP_ACK, k150), releases(kOther, k150),
                           requests(kOther, k150, DHCP_NAK, kNone), discovers(kClient, k150)},
                 .after = {{150, kClient}}},
        // Nothing of another client's moves.
        sequence{.name = "naming_another_server_without_an_entry",
                 .steps = {discovers(kOther, k101), selects_another_server(kClient, kAnothersOffer),
                           discovers(kOther, k101), discovers(kClient, k102)},
                 .after = {{101, kOther}}}),
    [](const testing::TestParamInfo<sequence> &i) { return std::string(i.param.name); });

// --- single cases ----------------------------------------------------------------------

// A renewing client listens on a socket bound to its address, port 68: the
// ACK reaches it there, and a broadcast reply does not.
TEST_F(Request, RenewalAckReachesSocketBoundToTheAddress) {
    // Plays the client's part with a socket of its own, in addition to the one the fixture
    // receives on, because where a datagram is delivered depends on the address a socket is bound
    // to.
    int bound = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(bound, 0);
    int one = 1;
    // Port 68 is already taken by the fixture's socket on 0.0.0.0. Without this option the bind
    // below would fail.
    ASSERT_EQ(setsockopt(bound, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(68);
    addr.sin_addr.s_addr = ip(kClientAddress);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    client_holds_254(s, tuz_clock_now());

    // Sent before the renewal on purpose. The offer is broadcast, and if such a reply did reach
    // the bound socket, it would be the first datagram read below.
    message offer = discover().ciaddr(kClientAddress).no_relay().end();
    s.process_packet(offer.buf, offer.buf + sizeof offer.buf, offer.data_end());
    message ack = renewal().end();
    s.process_packet(ack.buf, ack.buf + sizeof ack.buf, ack.data_end());

    pollfd p = {bound, POLLIN, 0};
    // Waits at most two seconds, so a reply that went elsewhere makes the test fail instead of
    // hang.
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "no reply on " << kClientAddress << ":68";
    char data[1500];
    ssize_t n = recv(bound, data, sizeof data, 0);
    // Byte 242, the type of the reply, is read next, so at least 243 bytes must have arrived.
    ASSERT_GT(n, 242);
    EXPECT_EQ(data[242], DHCP_ACK) << "the broadcast OFFER reached the bound socket";
    // One datagram is all there may be. A short wait is enough, since both replies were sent
    // before the first one was read.
    EXPECT_EQ(poll(&p, 1, 100), 0);
    close(bound);
}

// --- single cases ----------------------------------------------------------------------

// Option 12 is kept with the lease as sent, cut to its field, and the entry
// tells an offer from a lease.
struct host_name_case {
    const char *name;
    // Kept as bytes and not as text, because a client may send anything in option 12, zero bytes
    // included.
    std::vector<uint8_t> host_name;  // empty: no option 12
    uint8_t type;
    uint8_t state;
};

class HostName : public Request, public testing::WithParamInterface<host_name_case> {};

// Asks for a fixed address, so that the entry to look at is known, and compares name and state
// with what was sent.
TEST_P(HostName, KeptWithTheLease) {
    const host_name_case &c = GetParam();
    message m = message().type(c.type).requested("192.168.192.150");
    // The option is left out altogether for an empty name. An option 12 of length 0 would be a
    // different message.
    if (!c.host_name.empty()) {
        m.option(12, c.host_name);
    }
    m.end();

    EXPECT_EQ(run(m), 0);

    const lease_entry &e = s.pool[150];
    EXPECT_EQ(memcmp(e.chaddr, kClient, 6), 0);
    EXPECT_EQ(e.state, c.state);
    // The entry has room for 32 bytes. A name of 33 or 255 bytes keeps its first 32, and a shorter
    // one is kept whole.
    size_t kept = std::min<size_t>(c.host_name.size(), 32);
    ASSERT_EQ(e.host_name_len, kept);
    // Built with an explicit length, as the stored name has no closing zero to rely on when it
    // fills all 32 bytes, and may have a zero in its middle.
    EXPECT_EQ(std::string(e.host_name, kept),
              std::string(c.host_name.begin(), c.host_name.begin() + kept));
}

std::vector<uint8_t> name_of(size_t n, uint8_t byte = 'a') {
    return std::vector<uint8_t>(n, byte);
}

// The lengths lie around the limit: 32 fits exactly, 33 loses one byte, 255 is the longest an
// option can be. The last case differs only in its type and shows that a DISCOVER keeps the name
// as well, with the entry marked as offered.
INSTANTIATE_TEST_SUITE_P(
    Names, HostName,
    testing::Values(host_name_case{"none", {}, DHCP_REQUEST, LEASE_ACKED},
                    host_name_case{"one_byte", name_of(1), DHCP_REQUEST, LEASE_ACKED},
                    host_name_case{"thirty_two", name_of(32), DHCP_REQUEST, LEASE_ACKED},
                    host_name_case{"thirty_three_cut", name_of(33), DHCP_REQUEST, LEASE_ACKED},
                    host_name_case{"longest_cut", name_of(255), DHCP_REQUEST, LEASE_ACKED},
                    host_name_case{
                        "not_ascii", {0xc3, 0xa9, 0x00, 0x0a, 0xff}, DHCP_REQUEST, LEASE_ACKED},
                    host_name_case{"offered", name_of(5), DHCP_DISCOVER, LEASE_OFFERED}),
    [](const testing::TestParamInfo<host_name_case> &i) { return std::string(i.param.name); });

// A renewal without option 12 keeps the name the client gave before; a
// client taking over a free entry does not inherit its former client's.
TEST_F(Request, HostNameStaysWithItsClient) {
    message named_request = request().requested("192.168.192.150").option(12, {'p', 'i'}).end();
    ASSERT_EQ(run(named_request), 0);
    // The same client asks again without option 12. Silence about the name is not a wish to remove
    // it.
    message again = request().requested("192.168.192.150").end();
    ASSERT_EQ(run(again), 0);
    EXPECT_EQ(s.pool[150].host_name_len, 2);

    // Ends the lease by hand while hardware address and name stay in the entry, which is how a
    // lease that ran out looks.
    s.pool[150].expires = 0;
    message other = message(kOther).type(DHCP_REQUEST).requested("192.168.192.150").end();
    ASSERT_EQ(run(other), 0);
    EXPECT_EQ(memcmp(s.pool[150].chaddr, kOther, 6), 0);
    // The name went with the former client. Kept, it would be shown for a machine that never gave
    // it.
    EXPECT_EQ(s.pool[150].host_name_len, 0);
}

TEST_F(Request, BytesBeyondEndOptionAreNotSent) {
    // Adds 300 bytes of 0x5a behind the end option, so they lie where the reply is written and
    // partly beyond it. If the length sent were that of the request, or were taken from the
    // buffer, these bytes would be in the reply.
    message m = discover().end().bytes(std::vector<uint8_t>(300, 0x5a));
    const message original = m;
    run(m);
    expect_reply(original, m, DHCP_OFFER, "192.168.192.101");
}

// Only what fits before the buffer end is written; the rest is left out and
// the reply still sent.
TEST_F(Request, ShortBufferLeavesOptionsOut) {
    // Calls process_packet() directly, because run() gives no way to name a smaller buffer. The
    // number of datagrams sent is therefore read before and after, and the reply fetched with
    // receive().
    message m = discover().end();
    long before = udp_out_datagrams();
    // Leaves 253 - 240 = 13 bytes for options. Type and mask take 3 + 6 = 9, the server identifier
    // would need 6 of the remaining 4, and the end option takes 1. The reply thus ends at 250
    // bytes.
    char *buffer_end = m.buf + 243 + 10;
    EXPECT_EQ(s.process_packet(m.buf, buffer_end, m.data_end()), 0);
    // A reply that is not complete is still sent, and only once.
    EXPECT_EQ(udp_out_datagrams() - before, 1);
    receive();
    const std::vector<uint8_t> want = {53, 1, 2, 1, 4, 255, 255, 255, 0, 255};
    ASSERT_EQ(received.size(), 240 + want.size());
    EXPECT_EQ(std::vector<uint8_t>(received.begin() + 240, received.end()), want);
    // The message's buffer is zero beyond its data, so any byte that is not zero was written by
    // the server behind the end it was given.
    for (char *p = buffer_end; p < m.buf + sizeof m.buf; p++) {
        ASSERT_EQ(*p, 0) << "written past the buffer end at " << p - m.buf;
    }
}

// Before start-up writes the profile: server address 0.0.0.0, empty lists.
TEST_F(Request, DefaultsGiveEmptyListsAndNoServerAddress) {
    // The socket is the one thing kept from the prepared server. The rest becomes what a new
    // object holds, and without the socket the reply could not be sent.
    int so = s.so;
    s = tuz_dhcp_server();
    s.so = so;
    message m = discover().end();
    run(m);
    ASSERT_EQ(sent, 1);
    // The lists of routers, name servers and option 44 are sent with length 0 rather than left
    // out. The default lease time is 14 * 256 + 16 = 3600 seconds, not the 60 the fixture uses.
    std::vector<uint8_t> want = {53, 1,  2, 1, 4, 255, 255, 255, 0, 54, 4, 0,  0, 0,
                                 0,  51, 4, 0, 0, 14,  16,  3,   0, 6,  0, 44, 0};
    std::vector<uint8_t> name = name_option();
    want.insert(want.end(), name.begin(), name.end());
    want.push_back(255);
    EXPECT_EQ(std::vector<uint8_t>(received.begin() + 240, received.end()), want);
    EXPECT_EQ(reinterpret_cast<dhcp_packet *>(m.buf)->siaddr, 0u);
    // The network part comes from the settings and is zero here, so only the host number of the
    // first free entry, 101, is left in the address.
    EXPECT_EQ(m.yiaddr(), ip("0.0.0.101"));
}

// The send-error line is printed with the trace off (2 is not on); the lease
// stays, and the failed send is counted as such, not as sent.
TEST_F(Request, SendErrorIsReportedAndLeaseStays) {
    // Runs in a child process, so the changed socket and print setting do not reach the parent.
    // The checks made in there have to be carried out by the exit status.
    tuz_test::captured out = tuz_test::capture([this] {
        s.print = 2;
        // A socket of -1 makes the send fail with error 9, bad file descriptor, which is the
        // number at the end of the expected line.
        s.so = -1;
        const tuz_dhcp_server before = s;
        message m = discover().end();
        // The result stays 0: a reply that could not be sent is reported in print and in the
        // counts, not to the caller.
        int r = s.process_packet(m.buf, m.buf + sizeof m.buf, m.data_end());
        expect_counted(before, s, {DHCP_COUNT_RECEIVED_DISCOVER, DHCP_COUNT_SEND_ERRORS});
        // Joins three conditions into one status: result, lease still running, and no failed
        // expectation in the child. The parent cannot see a failure recorded in the child, which
        // is why HasFailure() is asked here.
        exit(r == 0 && s.pool[101].expires > tuz_clock_now() && !HasFailure() ? 0 : 1);
    });
    EXPECT_EQ(out.status, 0);
    // The size printed is that of the reply which was to be sent, so it is worked out from the
    // options of an OFFER behind the 240 fixed bytes.
    size_t size = 240 + reply_options(DHCP_OFFER).size();
    // The result -1 as a size_t: as wide as size_t is on this CPU.
    EXPECT_EQ(out.out, ">> send err(size:" + std::to_string(size) + "|0x" +
                           std::string(2 * sizeof(size_t), 'f') + ", 9)\n");
}

// Whatever a datagram holds, nothing is read past its end, trace included:
// each message lies in a heap block of exactly its size, so an overread
// shows under ASan (and ends the child with its report).
TEST_F(Request, ReadsNothingPastTheData) {
    // Shorter than the fixed part of the message, so even the cookie lies beyond its end.
    message tiny = discover();
    tiny.len = 100;
    // Each of these stops at an awkward place: inside the header, before the value of an option,
    // between code and length, within a claimed length, or right behind a complete option with no
    // end option following.
    const std::vector<message> all = {
        tiny,
        short_datagram(),
        discover(),
        discover().bytes({0}),
        discover().bytes({12}),
        discover().bytes({12, 200}),
        discover().option(55, {1, 3}),
        discover().requested("192.168.192.150"),
        message().requested("192.168.192.150"),
        message().bytes({0, 0, 0}),
        message().bytes({12, 1, 0}),
    };
    tuz_test::captured out = tuz_test::capture([&] {
        // The trace reads the options as well when it prints them, so it is on here to have its
        // reads checked too.
        s.print = 1;
        for (const message &m : all) {
            std::unique_ptr<char[]> data(new char[m.len]);
            memcpy(data.get(), m.buf, m.len);
            // The end of the data is also given as the end of the buffer. The reply is written
            // into the same block, so writing is held to its size just as reading is.
            s.process_packet(data.get(), data.get() + m.len, data.get() + m.len);
        }
    });
    EXPECT_EQ(out.status, 0) << out.err;
}

}  // namespace
