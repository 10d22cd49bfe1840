// Fuzzes tuz_dhcpd.process_packet with one datagram per input, placed as the
// worker receives it: at the start of a 4096-byte buffer, at most 4095 bytes
// of data, the rest of the buffer left as the previous message left it.  The
// pool keeps its state from input to input, so that sequences of messages
// are explored.  Replies go out on a UDP socket of a network namespace made
// for this process alone, with nothing in it but loopback.
//
// Checked after every input: nothing written past the buffer, the result 0
// or -1, the settings and the pool intact (entries outside the range never
// touched, the permanent entry never changed, without a reply nothing changed
// but an entry the client held being held back), and every reply sent exactly
// as the service must build it: from this datagram's own bytes, with the
// fixed options, broadcast or to the client's own address, no longer than
// the buffer.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dhcp/tuz_dhcp_server.h"
#include "net/tuz_profile.h"
#include "support/tuz_clock.h"
#include "tuz_config.h"

namespace {

const size_t buffer_size = 4096;
const size_t guard_size = 64;
const uint8_t guard_byte = 0xa5;
alignas(64) char region[buffer_size + guard_size];

// What the service handed to sendto during one input.
struct sent_reply {
    int calls;
    int fd;
    const void *buf;
    size_t len;
    int flags;
    sockaddr_in to;
    socklen_t to_len;
} sent;

using sendto_fn = ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t);
sendto_fn real_sendto;

// The settings as the listener writes them, kept to see that none changes.
tuz_dhcp_server settings;

// The options every reply carries after option 53, derived here from the
// settings independently of the option writer.
uint8_t reply_options[128];
size_t reply_options_len;

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "!! process_packet_fuzz: %s\n", what);
    abort();
}

void check(bool ok, const char *what) {
    if (!ok) {
        fail(what);
    }
}

void put(const void *p, size_t n) {
    memcpy(reply_options + reply_options_len, p, n);
    reply_options_len += n;
}

void put_option(uint8_t code, const void *value, uint8_t len) {
    uint8_t head[2] = {code, len};
    put(head, 2);
    put(value, len);
}

void derive_reply_options() {
    uint32_t lease = htonl(settings.lease_time);
    put_option(DHCP_PAR_SUBNET_MASK, &settings.netmask, 4);
    put_option(DHCP_PAR_SERVER_ID, &settings.server_ip, 4);
    put_option(DHCP_PAR_LEASE_TIME, &lease, 4);
    put_option(DHCP_PAR_ROUTERS, settings.routers, 4);
    put_option(DHCP_PAR_DNS_SERVERS, settings.dns_servers, 8);
    put_option(DHCP_PAR_NETBIOS_NAME_SERVERS, settings.netbios_name_servers, 4);
    put_option(DHCP_PAR_DOMAIN_NAME, settings.domain_name, strlen(settings.domain_name) + 1);
    uint8_t end = DHCP_PAR_END;
    put(&end, 1);
}

// A namespace of our own, so that no reply can reach a real network; the
// limited broadcast and the pool's network are routed to loopback there, so
// that sending succeeds.
void enter_private_network() {
    if (unshare(CLONE_NEWNET) != 0) {
        fail("unshare(CLONE_NEWNET) failed: run as root");
    }
    uint32_t net = inet_addr(TUZ_SERVER_IP) & inet_addr(TUZ_NETMASK);
    char command[160];
    snprintf(command, sizeof command,
             "ip link set lo up && ip route add 255.255.255.255 dev lo && "
             "ip route add %s/%d dev lo",
             inet_ntoa(in_addr{net}), __builtin_popcount(inet_addr(TUZ_NETMASK)));
    if (system(command) != 0) {
        fail("cannot route the limited broadcast and the pool's network to loopback");
    }
}

int open_reply_socket() {
    int so = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int one = 1;
    check(so >= 0, "socket");
    check(setsockopt(so, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0, "SO_BROADCAST");
    return so;
}

// The start-up profile, as the listener writes it into tuz_dhcpd.
void apply_profile(tuz_dhcp_server &s, int so) {
    tuz_profile_write(s, 0);
    s.so = so;
}

bool same_settings(const tuz_dhcp_server &a, const tuz_dhcp_server &b) {
    return memcmp(a.domain_name, b.domain_name, sizeof a.domain_name) == 0 &&
           a.addr_any == b.addr_any && a.addr_broadcast == b.addr_broadcast &&
           a.netmask == b.netmask && a.server_ip == b.server_ip &&
           memcmp(a.routers, b.routers, sizeof a.routers) == 0 &&
           memcmp(a.dns_servers, b.dns_servers, sizeof a.dns_servers) == 0 &&
           memcmp(a.netbios_name_servers, b.netbios_name_servers, sizeof a.netbios_name_servers) ==
               0 &&
           a.lease_time == b.lease_time && a.pool_first == b.pool_first &&
           a.pool_last == b.pool_last && a.pool_range_check == b.pool_range_check && a.so == b.so;
}

bool same_entry(const lease_entry &a, const lease_entry &b) {
    return a.expires == b.expires && memcmp(a.chaddr, b.chaddr, sizeof a.chaddr) == 0;
}

bool in_range(unsigned host) {
    return host >= settings.pool_first && host <= settings.pool_last;
}

// Every entry where it belongs: the reservation as made, entries outside the
// range as constructed, entries of the range leased for at most lease_time.
void check_pool(int64_t now) {
    static const lease_entry zero{};
    for (unsigned h = 0; h < 256; h++) {
        const lease_entry &e = tuz_dhcpd.pool[h];
        if (h == tuz_reserved_host) {
            check(e.expires == INT64_MAX && memcmp(e.chaddr, tuz_reserved_mac, 6) == 0,
                  "the permanent entry changed");
        } else if (!in_range(h)) {
            check(e.expires == 0 && memcmp(e.chaddr, zero.chaddr, 6) == 0,
                  "an entry outside the range changed");
        } else {
            check(e.expires <= now + 1 + int64_t(settings.lease_time),
                  "a lease runs longer than lease_time");
        }
    }
}

// The reply must be the request's own first 243 bytes, changed only in op,
// flags, yiaddr, siaddr and the type byte, followed by the fixed options.
void check_reply(const uint8_t *request, size_t size, int64_t before, int64_t after) {
    const uint8_t *reply = reinterpret_cast<const uint8_t *>(region);
    const dhcp_packet *r = reinterpret_cast<const dhcp_packet *>(region);
    check(sent.calls == 1, "more than one send for one datagram");
    check(sent.fd == settings.so, "reply sent on another socket");
    check(sent.buf == region, "reply sent from outside the buffer");
    check(size >= sizeof(dhcp_packet), "reply to a datagram shorter than the fixed part");
    check(sent.len == sizeof(dhcp_packet) + reply_options_len, "reply of the wrong length");
    check(sent.len <= buffer_size, "reply longer than the buffer");
    check(sent.flags == MSG_NOSIGNAL, "sendto flags");
    // An ACK of the address the client holds, asked for without a relay,
    // goes to that address; every other reply is broadcast.
    bool renewal =
        r->options[2] == DHCP_ACK && r->ciaddr != 0 && r->giaddr == 0 && r->yiaddr == r->ciaddr;
    uint32_t to = renewal ? r->ciaddr : INADDR_BROADCAST;
    check(sent.to_len == sizeof(sockaddr_in) && sent.to.sin_family == AF_INET &&
              sent.to.sin_port == htons(68) && sent.to.sin_addr.s_addr == to,
          "reply not sent to ciaddr:68 for a renewal, to 255.255.255.255:68 else");
    check(r->op == 2 && r->flags == 0 && r->siaddr == settings.server_ip, "op, flags or siaddr");
    check(
        r->options[0] == DHCP_PAR_MESSAGE_TYPE && r->options[1] == 1 &&
            (r->options[2] == DHCP_OFFER || r->options[2] == DHCP_ACK || r->options[2] == DHCP_NAK),
        "reply type");
    static const struct { size_t from, to; } kept[] = {{1, 10}, {12, 16}, {24, 240}};
    for (const auto &k : kept) {
        check(memcmp(reply + k.from, request + k.from, k.to - k.from) == 0,
              "reply changed a field of the request that it must keep");
    }
    check(memcmp(reply + sizeof(dhcp_packet), reply_options, reply_options_len) == 0,
          "reply options");
    uint32_t net = settings.server_ip & settings.netmask;
    uint8_t host = reinterpret_cast<const uint8_t *>(&r->yiaddr)[3];
    uint32_t yiaddr = r->yiaddr;
    reinterpret_cast<uint8_t *>(&yiaddr)[3] = 0;
    check((yiaddr & settings.netmask) == (net & settings.netmask) && in_range(host),
          "yiaddr outside the pool");
    const lease_entry &e = tuz_dhcpd.pool[host];
    check(memcmp(e.chaddr, r->chaddr, 6) == 0, "yiaddr is not leased to the client");
    check(e.expires >= before + int64_t(settings.lease_time) &&
              e.expires <= after + int64_t(settings.lease_time),
          "the lease of yiaddr is not lease_time long");
}

// Without a reply the pool stays as it was, but for a DECLINE: it may hold
// back one entry of the range that was leased to this client, which then
// names no client and stays unavailable for lease_time.
void check_declined(const uint8_t *request, size_t size, const lease_entry *pool_before,
                    int64_t before, int64_t after) {
    static const lease_entry zero{};
    int changed = 0;
    for (unsigned h = 0; h < 256; h++) {
        const lease_entry &was = pool_before[h];
        const lease_entry &e = tuz_dhcpd.pool[h];
        if (same_entry(was, e)) {
            continue;
        }
        changed++;
        check(size >= sizeof(dhcp_packet) && in_range(h) && was.expires != INT64_MAX &&
                  was.expires > before &&
                  memcmp(was.chaddr, request + offsetof(dhcp_packet, chaddr), 6) == 0,
              "the pool changed without a reply, beyond the client's own lease");
        check(memcmp(e.chaddr, zero.chaddr, 6) == 0 &&
                  e.expires >= before + int64_t(settings.lease_time) &&
                  e.expires <= after + int64_t(settings.lease_time),
              "a declined entry is not held back for lease_time, free of its client");
    }
    check(changed <= 1, "more than one entry changed without a reply");
}

}  // namespace

// Replies are caught here on their way to the kernel: the service links
// against this definition, which records the call and then sends for real.
extern "C" ssize_t sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to,
                          socklen_t to_len) {
    sent.calls++;
    sent.fd = fd;
    sent.buf = buf;
    sent.len = len;
    sent.flags = flags;
    sent.to_len = to_len;
    memset(&sent.to, 0, sizeof sent.to);
    if (to != nullptr && to_len >= sizeof sent.to) {
        memcpy(&sent.to, to, sizeof sent.to);
    }
    return real_sendto(fd, buf, len, flags, to, to_len);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    real_sendto = reinterpret_cast<sendto_fn>(dlsym(RTLD_NEXT, "sendto"));
    check(real_sendto != nullptr, "no sendto to forward to");
    enter_private_network();
    // The trace and the send-error line go to stdout; libFuzzer reports on stderr.
    int null = open("/dev/null", O_WRONLY);
    check(null >= 0 && dup2(null, 1) == 1, "stdout to /dev/null");
    close(null);
    apply_profile(tuz_dhcpd, open_reply_socket());
    apply_profile(settings, tuz_dhcpd.so);
    derive_reply_options();
    memset(region + buffer_size, guard_byte, guard_size);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size = size < buffer_size - 1 ? size : buffer_size - 1;
    memcpy(region, data, size);
    // The trace runs for a sliver of the inputs (hops, a byte the service
    // never reads, set to 0xa5), so that its reads are covered too.
    tuz_dhcpd.print = size > 3 && data[3] == 0xa5;
    memset(&sent, 0, sizeof sent);

    static lease_entry pool_before[256];
    memcpy(pool_before, tuz_dhcpd.pool, sizeof pool_before);
    int64_t before = tuz_clock_now();
    int result = tuz_dhcpd.process_packet(region, region + buffer_size, region + size);
    int64_t after = tuz_clock_now();
    tuz_dhcpd.print = 0;

    check(result == 0 || result == -1, "result neither 0 nor -1");
    for (size_t i = 0; i < guard_size; i++) {
        check(uint8_t(region[buffer_size + i]) == guard_byte, "write past the buffer end");
    }
    check(same_settings(tuz_dhcpd, settings), "a setting changed");
    check_pool(after);
    if (sent.calls == 0) {
        check_declined(data, size, pool_before, before, after);
        return 0;
    }
    check(result == 0, "result -1 after a reply was sent");
    check_reply(data, size, before, after);
    // The entry leased, and the client's earlier entry, which is freed and
    // names no client from then on: at most two.
    static const lease_entry zero{};
    const uint8_t *client = data + offsetof(dhcp_packet, chaddr);
    uint8_t host =
        reinterpret_cast<const uint8_t *>(&reinterpret_cast<dhcp_packet *>(region)->yiaddr)[3];
    int changed = 0;
    for (unsigned h = 0; h < 256; h++) {
        if (same_entry(pool_before[h], tuz_dhcpd.pool[h])) {
            continue;
        }
        changed++;
        check(h == host || (memcmp(pool_before[h].chaddr, client, 6) == 0 &&
                            same_entry(tuz_dhcpd.pool[h], zero)),
              "a reply changed an entry other than the client's");
    }
    check(changed <= 2, "a reply changed more than two entries");
    return 0;
}
