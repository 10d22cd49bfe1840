// Fuzzes the address pool with sequences of messages.  Each input decodes
// into steps: a message from one of a handful of clients (client 0 has the
// reserved hardware address, client 7 one of all zeros), of any type, with any ciaddr and any
// option 50 or none, or a move of the clocks.  Every input starts from the start-up profile with no
// lease, on clocks stopped at the present second, and its steps run through process_packet of
// tuz_dhcpd one after the other.
//
// The target keeps its own model of the leases the daemon has given: who
// holds which address until when, and which addresses are held back after a
// DECLINE.  After every step it checks, besides the checks of a message on
// its own (fuzz_service.h):
// - no address is given to a client while another client holds it;
// - a declined address goes to nobody for one lease time;
// - a holder asking again, with its address or with none, gets its lease;
// - at most one entry of the range names a client;
// - a client that names another server holds nothing of the range after it;
// - a reserved client is given its address, whatever it asks for, and a
//   REQUEST of it for another address gets a NAK; nobody else gets a
//   reserved address, and one outside the range goes to nobody else;
// - an exhausted range gives a DISCOVER no reply;
// - a free address asked for by name is given;
// - a REQUEST asking for nothing (no option 50, ciaddr 0) gets a NAK;
// - an INIT-REBOOT (option 50 without this server's option 54) for an
//   address of the network outside the range, not reserved, gets no reply;
// - a RELEASE of the client's running lease naming this server frees it,
//   and gets no reply, as do messages other than DISCOVER, REQUEST and
//   INFORM, a REQUEST for another server and an option 50 of another length
//   than 4; a DISCOVER gets an OFFER, a REQUEST an ACK or a NAK, an INFORM
//   an ACK that leases nothing.
//
// Decoding, a byte past the input's end reading as 0:
//   0xf0..0xf7 S      the clocks go on by S seconds (leases run out)
//   0xf8..0xff S      the wall clock alone is set by (int8_t)S hours
//   H R C X L         a message: client H % 8, type by H / 8 (message_type);
//                     option 50 by X bits 0-1 (0: none, 1 and 2: the
//                     address R, 3: L bytes of it), ciaddr C; X bit 2:
//                     option 54, naming another server when bit 3 is set;
//                     bit 4: giaddr set; bit 5: trace on.  R and C are
//                     decoded by address().
#include <arpa/inet.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_service.h"
#include "net/tuz_profile.h"
#include "tests/common/fake_clock.h"
#include "tuz_config.h"

namespace {

const int clients = 8;
const int zero_client = 7;  // hardware address 00:00:00:00:00:00
const int nobody = -1;
const int held_back = -2;           // declined: given to nobody until it expires
const int reserved_elsewhere = -3;  // reserved for a client not among ours
const size_t max_steps = 4096;

// ---- Decoder ----

struct step {
    bool clock;
    bool wall_only;
    int64_t seconds;
    int client;
    uint8_t type;
    bool option_50;
    uint8_t option_50_len;
    uint32_t requested;
    uint32_t ciaddr;
    bool option_54;
    bool other_server;
    bool relayed;
    bool trace;
};

uint32_t network;  // the server's network, host number 0
uint32_t foreign[5];

uint32_t in_network(uint8_t host) {
    uint32_t a = network;
    reinterpret_cast<uint8_t *>(&a)[3] = host;
    return a;
}

uint8_t host_of(uint32_t a) {
    return reinterpret_cast<const uint8_t *>(&a)[3];
}

bool same_network(uint32_t a) {
    return (a & tuz_dhcpd.netmask) == network;
}

// 0: none; 1..0x3f: one of the first 8 hosts of the range, where a handful
// of clients live; 0x40..0xef: host a + 16 (80 to 255); the rest: hosts
// outside the range and other networks.
uint32_t address(uint8_t a) {
    static const uint8_t odd_hosts[] = {9, 0, 1, 7, 11, 99, 100, 200, 254, 255, 199};
    const size_t odd = sizeof odd_hosts;
    if (a == 0) {
        return 0;
    }
    if (a < 0x40) {
        return in_network(tuz_dhcpd.pool_first + (a & 7));
    }
    if (a < 0xf0) {
        return in_network(a + 16);
    }
    return a - 0xf0u < odd ? in_network(odd_hosts[a - 0xf0]) : foreign[a - 0xf0 - odd];
}

// Message types by H / 8: mostly DISCOVER and REQUEST, some DECLINE, and
// each of the others, 9 among them.
uint8_t message_type(uint8_t h) {
    static const uint8_t others[] = {DHCP_RELEASE, DHCP_INFORM, DHCP_OFFER, DHCP_ACK, DHCP_NAK, 9};
    unsigned k = h >> 3;
    return k < 10 ? DHCP_DISCOVER : k < 20 ? DHCP_REQUEST : k < 24 ? DHCP_DECLINE : others[k - 24];
}

// Decodes the step at data[at], returning where the next one starts.
size_t decode(const uint8_t *data, size_t size, size_t at, step &s) {
    auto byte = [&](size_t i) -> uint8_t { return at + i < size ? data[at + i] : 0; };
    uint8_t h = byte(0);
    s = step{};
    if (h >= 0xf0) {
        s.clock = true;
        s.wall_only = h >= 0xf8;
        s.seconds = s.wall_only ? int64_t(int8_t(byte(1))) * 3600 : byte(1);
        return at + 2;
    }
    uint8_t x = byte(3);
    s.client = h % clients;
    s.type = message_type(h);
    s.option_50 = (x & 3) != 0;
    s.option_50_len = (x & 3) == 3 ? byte(4) : 4;
    s.requested = address(byte(1));
    s.ciaddr = address(byte(2));
    s.option_54 = x & 4;
    s.other_server = x & 8;
    s.relayed = x & 16;
    s.trace = x & 32;
    return at + 5;
}

void client_mac(int client, uint8_t *mac) {
    static const uint8_t others[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
    if (client == 0) {
        memcpy(mac, tuz_reserved_mac, 6);
    } else if (client == zero_client) {
        memset(mac, 0, 6);
    } else {
        memcpy(mac, others, 6);
        mac[5] = client;
    }
}

// The reservation of a client, or nullptr.
const tuz_reservation *reservation(int client) {
    uint8_t mac[6];
    client_mac(client, mac);
    return client == zero_client ? nullptr : tuz_reservation_of(mac);
}

// Writes the datagram of a message step into m, returning its length.
size_t build(const step &s, uint32_t xid, uint8_t *out) {
    memset(out, 0, sizeof(dhcp_packet));
    dhcp_packet *p = reinterpret_cast<dhcp_packet *>(out);
    p->op = 1;
    p->htype = 1;
    p->hlen = 6;
    p->xid = xid;
    p->ciaddr = s.ciaddr;
    p->giaddr = s.relayed ? in_network(1) : 0;
    client_mac(s.client, p->chaddr);
    static const uint8_t cookie[4] = {99, 130, 83, 99};
    memcpy(p->magic_cookie, cookie, 4);
    uint8_t type_option[3] = {DHCP_PAR_MESSAGE_TYPE, 1, s.type};
    memcpy(p->options, type_option, 3);
    size_t n = sizeof(dhcp_packet);
    if (s.option_50) {
        out[n++] = DHCP_PAR_REQUESTED_IP;
        out[n++] = s.option_50_len;
        memset(out + n, 0, s.option_50_len);
        memcpy(out + n, &s.requested, s.option_50_len < 4 ? s.option_50_len : 4);
        n += s.option_50_len;
    }
    if (s.option_54) {
        uint32_t id = s.other_server ? in_network(8) : tuz_dhcpd.server_ip;
        out[n++] = DHCP_PAR_SERVER_ID;
        out[n++] = 4;
        memcpy(out + n, &id, 4);
        n += 4;
    }
    out[n++] = DHCP_PAR_END;
    return n;
}

// ---- Model ----

struct lease {
    int holder;  // a client, nobody or held_back
    int64_t until;
};

struct lease_model {
    int64_t now;            // seconds since the input's start
    lease hosts[256];       // by host number
    uint8_t last[clients];  // host given last to each client, 0: none
} model;

int holder(uint8_t host) {
    const lease &l = model.hosts[host];
    return model.now < l.until ? l.holder : nobody;
}

// The client's lease: the address given last, while it runs.
uint8_t lease_of(int client) {
    uint8_t h = model.last[client];
    return h != 0 && holder(h) == client ? h : 0;
}

bool in_range(uint8_t host) {
    return host >= tuz_dhcpd.pool_first && host <= tuz_dhcpd.pool_last;
}

bool exhausted_for(int client) {
    for (unsigned h = tuz_dhcpd.pool_first; h <= tuz_dhcpd.pool_last; h++) {
        if (holder(h) == nobody || holder(h) == client) {
            return false;
        }
    }
    return true;
}

// A reply gives its address to the client, which lets go of the one before.
void model_give(int client, uint8_t host) {
    uint8_t before = model.last[client];
    if (before != 0 && before != host && model.hosts[before].holder == client) {
        model.hosts[before] = lease{nobody, 0};
    }
    model.hosts[host] = lease{client, model.now + tuz_dhcpd.lease_time};
    model.last[client] = host;
}

// A DECLINE of the client's own running lease holds the address back.
void model_decline(const step &s) {
    uint8_t h = host_of(s.requested);
    if (s.option_50 && s.option_50_len == 4 && same_network(s.requested) && in_range(h) &&
        holder(h) == s.client && reservation(s.client) == nullptr) {
        model.hosts[h] = lease{held_back, model.now + tuz_dhcpd.lease_time};
        model.last[s.client] = 0;
    }
}

// A REQUEST naming another server: the client has taken that server's offer
// and lets go of what it had of the range.  Only one whose option 50 is
// sound gets that far.
bool names_another_server(const step &s) {
    return s.type == DHCP_REQUEST && s.option_54 && s.other_server &&
           !(s.option_50 && s.option_50_len != 4);
}

// A RELEASE of the client's running lease of the range, naming this server
// by its ciaddr, ends it.
void model_release(const step &s) {
    uint8_t h = host_of(s.ciaddr);
    if (s.option_54 && !s.other_server && same_network(s.ciaddr) && in_range(h) &&
        holder(h) == s.client && reservation(s.client) == nullptr &&
        model.hosts[h].until != INT64_MAX) {
        model.hosts[h] = lease{nobody, 0};
    }
}
// An INIT-REBOOT for an address of the network that this server leaves to
// another: outside the checked range and reserved to nobody.
bool another_servers(const step &s) {
    uint8_t h = host_of(s.requested);
    return s.type == DHCP_REQUEST && s.option_50 && s.option_50_len == 4 && !s.option_54 &&
           same_network(s.requested) && tuz_dhcpd.pool_range_check == 1 && !in_range(h) &&
           model.hosts[h].until != INT64_MAX;
}
void model_elsewhere(int client) {
    uint8_t h = model.last[client];
    if (h != 0 && in_range(h) && model.hosts[h].holder == client) {
        model.hosts[h] = lease{nobody, 0};
        model.last[client] = 0;
    }
}

// ---- Checks ----

struct expectation {
    bool silent;         // no reply may go out
    uint32_t given;      // when not 0, the reply must give this address
    const char *why;     // the promise broken otherwise
    bool nak = false;    // the reply must be a NAK
    bool reply = false;  // a reply must go out
};

// What the model promises for a message step before it is delivered.
expectation expect(const step &s) {
    bool asks = s.type == DHCP_DISCOVER || s.type == DHCP_REQUEST;
    bool bad_50 = s.option_50 && s.option_50_len != 4;
    bool elsewhere = names_another_server(s);
    if (s.client == zero_client) {
        return {true, 0, "a reply to a hardware address of all zeros"};
    }
    const tuz_reservation *reserved = reservation(s.client);
    if (reserved == nullptr && TUZ_KNOWN_ONLY == 1) {
        return {true, 0, "a reply to an unknown client of a build that answers known ones only"};
    }
    if (s.type == DHCP_INFORM) {
        return {false, 0, "an INFORM got no ACK", false, true};
    }
    if (!asks || bad_50 || elsewhere) {
        return {true, 0, "a reply to a message that gets none"};
    }
    if (another_servers(s)) {
        return {true, 0, "a reply to an INIT-REBOOT for another server's address"};
    }
    const bool asked = s.option_50 && s.requested != 0;  // option 50 of 0.0.0.0 asks for nothing
    if (s.type == DHCP_REQUEST && !asked && s.ciaddr == 0) {
        return {false, 0, "a REQUEST asking for nothing got no NAK", true};
    }
    if (reserved != nullptr) {
        uint32_t wants = asked ? s.requested : s.ciaddr;
        uint32_t own = in_network(reserved->host);
        if (s.type == DHCP_REQUEST && wants != 0 && wants != own) {
            return {false, 0, "a reserved client asking for another address got no NAK", true};
        }
        return {false, own, "a reserved client was not given its address"};
    }
    if (s.type == DHCP_DISCOVER && exhausted_for(s.client)) {
        return {true, 0, "a reply from an exhausted range"};
    }
    uint32_t r = asked ? s.requested : s.ciaddr;
    uint8_t own = lease_of(s.client);
    if (own != 0 && (r == 0 || r == in_network(own))) {
        return {false, in_network(own), "a holder asking again did not get its lease"};
    }
    int h = holder(host_of(r));
    if (r != 0 && same_network(r) && in_range(host_of(r)) && (h == nobody || h == s.client)) {
        return {false, r, "a free address asked for by name was not given"};
    }
    return {false, 0, nullptr};
}

void check_expected(const step &s, const expectation &e, const fuzz_sent &sent) {
    fuzz_check(!e.silent || sent.calls == 0, e.why);
    fuzz_check((e.given == 0 && !e.nak && !e.reply) || sent.calls == 1, e.why);
    if (sent.calls == 0) {
        return;
    }
    uint8_t type = sent.reply->options[2];
    fuzz_check(s.type == DHCP_DISCOVER  ? type == DHCP_OFFER
               : s.type == DHCP_REQUEST ? type == DHCP_ACK || type == DHCP_NAK
                                        : s.type == DHCP_INFORM && type == DHCP_ACK,
               "a DISCOVER not answered by an OFFER, a REQUEST by an ACK or a NAK, or an INFORM "
               "by an ACK");
    fuzz_check(e.given == 0 || (type != DHCP_NAK && sent.reply->yiaddr == e.given), e.why);
    fuzz_check(!e.nak || type == DHCP_NAK, e.why);
}

// A reply that leases its address to the client (an OFFER, an ACK but an
// INFORM's): it must be its to take.
bool leases(const step &s, const dhcp_packet *r) {
    return r->options[2] != DHCP_NAK && s.type != DHCP_INFORM;
}
// Every reply that leases gives its address to the client: it must be its
// to take.
void check_given(const step &s, const dhcp_packet *r) {
    uint8_t h = host_of(r->yiaddr);
    const tuz_reservation *own = reservation(s.client);
    fuzz_check(own != nullptr ? h == own->host : in_range(h),
               "a reserved client was given another address than its own, or another client "
               "one outside the range");
    fuzz_check(holder(h) != held_back, "a declined address was given within its lease time");
    fuzz_check(holder(h) == nobody || holder(h) == s.client,
               "an address was given while another client holds it");
}

uint64_t client_key[clients];  // hardware addresses as numbers, for speed

// The client an entry names, or nobody when it names none of ours.  All
// zeros is what an entry naming nobody holds.
int named_client(const lease_entry &e) {
    uint64_t key = 0;
    memcpy(&key, e.chaddr, 6);
    for (int c = 0; c < clients; c++) {
        if (c == zero_client) {
            continue;
        }
        if (key == client_key[c]) {
            return c;
        }
    }
    return nobody;
}

// Returns the entries of the range that name each client, in named.
void check_one_entry_each(int named[clients]) {
    for (unsigned h = tuz_dhcpd.pool_first; h <= tuz_dhcpd.pool_last; h++) {
        int c = named_client(tuz_dhcpd.pool[h]);
        if (c != nobody) {
            fuzz_check(++named[c] <= 1, "more than one entry of the range names a client");
        }
    }
}

// ---- Driver ----

struct input {
    const uint8_t *data;
    size_t size;
    size_t steps;
    uint32_t replies[max_steps];  // per message step: the reply's type << 24 | host
} in;

uint64_t sequences, steps_run;

const char *type_name(unsigned type) {
    static const char *const names[] = {"unknown", "DISCOVER", "OFFER",   "REQUEST", "DECLINE",
                                        "ACK",     "NAK",      "RELEASE", "INFORM"};
    return type < 9 ? names[type] : "type 9";
}

void print_step(size_t i, const step &s) {
    if (s.clock) {
        fprintf(stderr, "   #%zu %s %+lld s\n", i, s.wall_only ? "wall clock" : "clocks",
                static_cast<long long>(s.seconds));
        return;
    }
    char ci[16], req[16];
    snprintf(ci, sizeof ci, "%s", inet_ntoa(in_addr{s.ciaddr}));
    snprintf(req, sizeof req, "%s", inet_ntoa(in_addr{s.requested}));
    fprintf(stderr, "   #%zu client %d %s ciaddr %s", i, s.client, type_name(s.type), ci);
    if (s.option_50) {
        fprintf(stderr, " option 50 (len %u) %s", s.option_50_len, req);
    }
    if (s.option_54) {
        fprintf(stderr, " option 54 %s", s.other_server ? "other" : "ours");
    }
    fprintf(stderr, "%s ->", s.relayed ? " relayed" : "");
    uint32_t r = in.replies[i];
    if (r == 0) {
        fprintf(stderr, " no reply\n");
    } else {
        fprintf(stderr, " %s %s\n", type_name(r >> 24), inet_ntoa(in_addr{in_network(r & 0xff)}));
    }
}

// Prints the steps up to the failing one, and the model's view of its client.
void explain() {
    fprintf(stderr, "   the sequence, up to the failing step (model time %lld s):\n",
            static_cast<long long>(model.now));
    step s{};
    size_t at = 0;
    for (size_t i = 0; i <= in.steps && at < in.size; i++) {
        at = decode(in.data, in.size, at, s);
        print_step(i, s);
    }
    if (in.size != 0 && !s.clock) {
        uint8_t h = lease_of(s.client);
        fprintf(stderr, "   before it, the model has client %d holding %s\n", s.client,
                h != 0 ? inet_ntoa(in_addr{in_network(h)}) : "nothing");
    }
}

void run_message(const step &s, uint32_t xid) {
    static uint8_t datagram[600];
    expectation e = expect(s);
    fuzz_deliver(datagram, build(s, xid, datagram), s.trace);
    const fuzz_sent &sent = fuzz_last_send();
    if (sent.calls != 0) {
        in.replies[in.steps] = uint32_t(sent.reply->options[2]) << 24 | host_of(sent.reply->yiaddr);
    }
    check_expected(s, e, sent);
    if (sent.calls != 0 && leases(s, sent.reply)) {
        check_given(s, sent.reply);
    }
    int named[clients] = {};
    check_one_entry_each(named);
    fuzz_check_delivery();
    if (sent.calls != 0) {
        // A NAK and an INFORM's ACK give nothing; a reserved client's
        // address is its own for good.
        if (leases(s, sent.reply) && reservation(s.client) == nullptr) {
            model_give(s.client, host_of(sent.reply->yiaddr));
        }
    } else if (s.type == DHCP_DECLINE) {
        model_decline(s);
    } else if (s.type == DHCP_RELEASE) {
        model_release(s);
    } else if (names_another_server(s) && s.client != zero_client &&
               reservation(s.client) == nullptr) {
        fuzz_check(named[s.client] == 0,
                   "the entry of a client that named another server was kept");
        model_elsewhere(s.client);
    }
}

void run_clock(const step &s) {
    if (s.wall_only) {
        tuz_test::clock_step_wall(s.seconds);
        return;
    }
    tuz_test::clock_pass(s.seconds);
    model.now += s.seconds;
}

// libFuzzer times each input on the wall clock, which this target stops and
// moves: its alarm is held off while an input runs, and an alarm on the CPU
// time, which no clock step moves, stands in for it (5 s, as scripts/fuzz's
// -timeout).
void hold_alarm(int how) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(how, &alarm, nullptr);
}

void arm_cpu_alarm(time_t seconds) {
    itimerval t{};
    t.it_value.tv_sec = seconds;
    setitimer(ITIMER_VIRTUAL, &t, nullptr);
}

void on_cpu_alarm(int) {
    static const char text[] = "!! pool_sequence_fuzz: an input ran for 5 s of CPU time\n";
    (void)!write(2, text, sizeof text - 1);
    __builtin_trap();
}

// At exit, for the figures of a campaign; a process that ran no input (the
// parent of -fork) prints nothing.
void print_counts() {
    if (sequences == 0) {
        return;
    }
    fprintf(stderr, "pool_sequence_fuzz: %llu sequences, %llu steps\n",
            static_cast<unsigned long long>(sequences), static_cast<unsigned long long>(steps_run));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_service_init("pool_sequence_fuzz");
    network = tuz_dhcpd.server_ip & tuz_dhcpd.netmask;
    static const char *const others[] = {"10.0.0.5", "255.255.255.255", "192.168.193.101",
                                         "0.0.0.101", "224.0.0.1"};
    for (size_t i = 0; i < sizeof others / sizeof others[0]; i++) {
        foreign[i] = inet_addr(others[i]);
    }
    for (int c = 0; c < clients; c++) {
        client_mac(c, reinterpret_cast<uint8_t *>(&client_key[c]));
    }
    fuzz_explain = explain;
    signal(SIGVTALRM, on_cpu_alarm);
    atexit(print_counts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    hold_alarm(SIG_BLOCK);
    arm_cpu_alarm(5);
    tuz_test::clock_stop();
    fuzz_service_reset();
    model = lease_model{};
    for (const tuz_reservation &r : tuz_reservations) {
        model.hosts[r.host] = lease{reserved_elsewhere, INT64_MAX};
    }
    for (int c = 0; c < clients; c++) {
        if (const tuz_reservation *r = reservation(c)) {
            model.hosts[r->host] = lease{c, INT64_MAX};
        }
    }
    in.data = data;
    in.size = size;
    size_t at = 0;
    for (in.steps = 0; at < size && in.steps < max_steps; in.steps++) {
        step s;
        at = decode(data, size, at, s);
        in.replies[in.steps] = 0;
        if (s.clock) {
            run_clock(s);
        } else {
            run_message(s, uint32_t(in.steps));
        }
    }
    sequences++;
    steps_run += in.steps;
    tuz_test::clock_release();
    arm_cpu_alarm(0);
    hold_alarm(SIG_UNBLOCK);
    return 0;
}
