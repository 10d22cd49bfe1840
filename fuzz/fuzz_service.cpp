#include "fuzz/fuzz_service.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dhcp/tuz_dhcp_options.h"
#include "dhcp/tuz_dhcp_trace.h"
#include "net/tuz_profile.h"
#include "support/tuz_clock.h"
#include "tuz_config.h"

void (*fuzz_explain)() = nullptr;

namespace {

const size_t buffer_size = 4096;
const size_t guard_size = 64;
const uint8_t guard_byte = 0xa5;
alignas(64) char region[buffer_size + guard_size];

const char *target_name = "fuzz";

// What the service handed to sendto during one delivery.
struct sent_call {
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

// The last delivery: the datagram, the pool and the clock around the call.
struct delivery {
    uint8_t data[buffer_size];
    size_t size;
    int result;
    lease_entry pool_before[256];
    int64_t before;
    int64_t after;
    const uint8_t *client_option;  // its first client identifier, in data; nullptr: none
    uint64_t client_id;            // that identifier's digest; 0: none
} last;

// The settings as the listener writes them, kept to see that none changes.
tuz_dhcp_server settings;

// The options every OFFER and ACK carries after option 53, and those of an
// INFORM's ACK (the same but for the lease time), derived here from the
// settings independently of the option writer, without the end option.
struct option_list {
    uint8_t bytes[128];
    size_t len;
} reply_options, informed_options;

void put_option(option_list &list, uint8_t code, const void *value, uint8_t len) {
    list.bytes[list.len] = code;
    list.bytes[list.len + 1] = len;
    memcpy(list.bytes + list.len + 2, value, len);
    list.len += 2 + len;
}

void derive_reply_options() {
    uint32_t lease = htonl(settings.lease_time);
    for (option_list *list : {&reply_options, &informed_options}) {
        put_option(*list, DHCP_PAR_SUBNET_MASK, &settings.netmask, 4);
        put_option(*list, DHCP_PAR_SERVER_ID, &settings.server_ip, 4);
        if (list == &reply_options) {
            put_option(*list, DHCP_PAR_LEASE_TIME, &lease, 4);
        }
        put_option(*list, DHCP_PAR_ROUTERS, settings.routers, 4);
        put_option(*list, DHCP_PAR_DNS_SERVERS, settings.dns_servers, 8);
        put_option(*list, DHCP_PAR_NETBIOS_NAME_SERVERS, settings.netbios_name_servers, 4);
        put_option(*list, DHCP_PAR_DOMAIN_NAME, settings.domain_name,
                   strlen(settings.domain_name) + 1);
    }
}

// The type of the last datagram, as its option 53 gives it; 0: none.
uint8_t request_type() {
    const uint8_t *o =
        dhcp_find_message_type(reinterpret_cast<const dhcp_packet *>(last.data),
                               reinterpret_cast<const char *>(last.data) + last.size);
    return o != nullptr ? o[2] : 0;
}

// The first option 61 of 2 bytes or more of the last datagram, as the
// service's walk must read it (past the option 53 that starts the options,
// an option counting only when a byte of data follows it), or nullptr.
const uint8_t *first_client_option() {
    const uint8_t *p = last.data + offsetof(dhcp_packet, options);
    const uint8_t *end = last.data + last.size;
    if (last.size < sizeof(dhcp_packet)) {
        return nullptr;
    }
    if (p[0] == DHCP_PAR_MESSAGE_TYPE && p[1] == 1) {
        p += 3;
    }
    while (end - p >= 2 && *p != DHCP_PAR_END) {
        if (*p == DHCP_PAR_PAD) {
            p++;
            continue;
        }
        if (end - p <= 2 + p[1]) {
            break;
        }
        if (*p == DHCP_PAR_CLIENT_ID && p[1] >= 2) {
            return p;
        }
        p += 2 + p[1];
    }
    return nullptr;
}

// A namespace of our own, so that no reply can reach a real network; the
// limited broadcast and the pool's network are routed to loopback there, so
// that sending succeeds.
void enter_private_network() {
    fuzz_check(unshare(CLONE_NEWNET) == 0, "unshare(CLONE_NEWNET) failed: run as root");
    uint32_t net = inet_addr(TUZ_SERVER_IP) & inet_addr(TUZ_NETMASK);
    char command[160];
    snprintf(command, sizeof command,
             "ip link set lo up && ip route add 255.255.255.255 dev lo && "
             "ip route add %s/%d dev lo",
             inet_ntoa(in_addr{net}), __builtin_popcount(inet_addr(TUZ_NETMASK)));
    fuzz_check(system(command) == 0,
               "cannot route the limited broadcast and the pool's network to loopback");
}

int open_reply_socket() {
    int so = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int one = 1;
    fuzz_check(so >= 0, "socket");
    fuzz_check(setsockopt(so, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0, "SO_BROADCAST");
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
           a.netmask == b.netmask && a.server_ip == b.server_ip && a.boot_server == b.boot_server &&
           memcmp(a.routers, b.routers, sizeof a.routers) == 0 &&
           memcmp(a.dns_servers, b.dns_servers, sizeof a.dns_servers) == 0 &&
           memcmp(a.netbios_name_servers, b.netbios_name_servers, sizeof a.netbios_name_servers) ==
               0 &&
           a.lease_time == b.lease_time && a.pool_first == b.pool_first &&
           a.pool_last == b.pool_last && a.pool_range_check == b.pool_range_check && a.so == b.so;
}

// Hardware addresses compared as numbers: the checks run over the whole
// pool after every message, and memcmp there would be traced by libFuzzer
// at every call.
uint64_t mac_key(const uint8_t *mac) {
    uint64_t key = 0;
    memcpy(&key, mac, 6);
    return key;
}

// Every byte: its state and host name too.
bool same_entry(const lease_entry &a, const lease_entry &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

bool is_zero(const lease_entry &e) {
    return e.expires == 0 && mac_key(e.chaddr) == 0 && e.client_id == 0;
}

bool names(const lease_entry &e, const uint8_t *chaddr) {
    return mac_key(e.chaddr) == mac_key(chaddr);
}

const uint8_t *client_of(const uint8_t *datagram) {
    return datagram + offsetof(dhcp_packet, chaddr);
}

// True when the last datagram names no client: an all-zero hardware address
// and no identifier.
bool from_nobody() {
    return mac_key(client_of(last.data)) == 0 && last.client_id == 0;
}

// Whether e is the entry of the last datagram's client: of its identifier
// when it sent one and e has one, else of its hardware address, unless that
// is all zero and it has an identifier.  A datagram from nobody has none.
bool names_client(const lease_entry &e) {
    if (last.client_id != 0 && e.client_id != 0) {
        return e.client_id == last.client_id;
    }
    const uint8_t *chaddr = client_of(last.data);
    return names(e, chaddr) && mac_key(chaddr) != 0;
}

bool in_range(unsigned host) {
    return host >= settings.pool_first && host <= settings.pool_last;
}

// The reservation of host h, or nullptr.
const tuz_reservation *reservation_of_host(unsigned h) {
    for (const tuz_reservation &r : tuz_reservations) {
        if (r.host == h) {
            return &r;
        }
    }
    return nullptr;
}

// Every entry where it belongs: the reservations as made, entries outside
// the range as constructed, entries of the range leased for at most
// lease_time.
void check_pool(int64_t now) {
    for (unsigned h = 0; h < 256; h++) {
        const lease_entry &e = tuz_dhcpd.pool[h];
        if (const tuz_reservation *r = reservation_of_host(h)) {
            fuzz_check(e.expires == INT64_MAX && names(e, r->chaddr), "a permanent entry changed");
        } else if (!in_range(h)) {
            fuzz_check(is_zero(e), "an entry outside the range changed");
        } else {
            fuzz_check(e.expires <= now + 1 + int64_t(settings.lease_time),
                       "a lease runs longer than lease_time");
        }
    }
}

// True when a user class value names iPXE: the 4 bytes themselves, or an
// entry of a list of length-prefixed entries.
bool user_class_is_ipxe(const uint8_t *v, size_t len) {
    if (len == 4 && memcmp(v, "iPXE", 4) == 0) {
        return true;
    }
    for (size_t i = 0; i + 1 + v[i] <= len; i += 1 + v[i]) {
        if (v[i] == 4 && memcmp(v + i + 1, "iPXE", 4) == 0) {
            return true;
        }
    }
    return false;
}

// The file field that a reply of type `type` to the last datagram must
// carry, read from the datagram here as the service's walk must read it (an
// option counts only when a byte of data follows it): the boot file of the
// client's kind when it asks to boot and the build has one, padded with
// zeros; nullptr: the request's own.
const char *expected_boot_file(uint8_t type) {
    static const char bios[128] = TUZ_BOOT_FILE_BIOS;
    static const char efi64[128] = TUZ_BOOT_FILE_EFI64;
    static const char arm64[128] = TUZ_BOOT_FILE_ARM64;
    static const char ipxe_file[128] = TUZ_BOOT_FILE_IPXE;
    const uint8_t *p = last.data + offsetof(dhcp_packet, options);
    const uint8_t *end = last.data + last.size;
    bool asks = false, ipxe = false;
    int arch = 0;  // option 93 absent: BIOS; -1: of no valid length
    while (end - p >= 2 && *p != DHCP_PAR_END) {
        if (*p == DHCP_PAR_PAD) {
            p++;
            continue;
        }
        const uint8_t *v = p + 2;
        uint8_t len = p[1];
        if (end - p <= 2 + len) {
            break;
        }
        if (*p == DHCP_PAR_VENDOR_CLASS && len >= 9 && memcmp(v, "PXEClient", 9) == 0) {
            asks = true;
        } else if (*p == DHCP_PAR_USER_CLASS && user_class_is_ipxe(v, len)) {
            asks = ipxe = true;
        } else if (*p == DHCP_PAR_CLIENT_ARCH) {
            asks = true;
            arch = len >= 2 && len % 2 == 0 ? v[0] << 8 | v[1] : -1;
        }
        p += 2 + len;
    }
    if (!asks || type == DHCP_NAK) {
        return nullptr;
    }
    if (ipxe && ipxe_file[0] != 0) {
        return ipxe_file;
    }
    const char *file = arch == 0 ? bios : arch == 7 || arch == 9 ? efi64 : arch == 11 ? arm64 : "";
    return file[0] != 0 ? file : nullptr;
}

// The options given on request that a reply of type `type` to the last
// datagram must carry after the fixed ones, into want: those of the
// client's option 55 lists that the build gives it, in their order, each
// once; none in a NAK.  Read from the datagram here as the service's walk
// must read it, with the option 53 that starts the options skipped.
size_t expected_asked(uint8_t type, const tuz_reservation *reserved, uint8_t *want) {
    const uint8_t *p = last.data + offsetof(dhcp_packet, options);
    const uint8_t *end = last.data + last.size;
    size_t n = 0;
    bool seen[256] = {};
    if (p[0] == DHCP_PAR_MESSAGE_TYPE && p[1] == 1) {
        p += 3;
    }
    while (end - p >= 2 && *p != DHCP_PAR_END && type != DHCP_NAK) {
        if (*p == DHCP_PAR_PAD) {
            p++;
            continue;
        }
        uint8_t len = p[1];
        if (end - p <= 2 + len) {
            break;
        }
        for (int i = 0; *p == DHCP_PAR_PARAMETER_LIST && i < len; i++) {
            uint8_t code = p[2 + i];
            const uint8_t *option = nullptr;
            if (code == DHCP_PAR_HOST_NAME && reserved != nullptr) {
                option = reinterpret_cast<const uint8_t *>(reserved->host_name_option);
            }
            for (const uint8_t *o = tuz_asked_options; *o != DHCP_PAR_END; o += 2 + o[1]) {
                option = *o == code ? o : option;
            }
            if (option == nullptr || option[0] == 0 || seen[code]) {
                continue;
            }
            seen[code] = true;
            memcpy(want + n, option, 2 + option[1]);
            n += 2 + option[1];
        }
        p += 2 + len;
    }
    return n;
}

// A reply of `len` bytes but for the client identifier ends, from its byte
// len - 1, in the request's first option 61 as it came, while the reply
// with it fits 548 bytes, and the end option; the configure step allows no
// more than that identifier beyond its length.
void check_end(size_t len) {
    const uint8_t *reply = reinterpret_cast<const uint8_t *>(region);
    const uint8_t *o = last.client_option;
    const size_t echo = o != nullptr && len + 2 + o[1] <= 548 ? 2 + o[1] : 0;
    fuzz_check(sent.len == len + echo, "reply of the wrong length");
    fuzz_check((echo == 0 || memcmp(reply + len - 1, o, echo) == 0) &&
                   reply[len - 1 + echo] == DHCP_PAR_END,
               "the client identifier not carried back as it came, last before the end option");
    fuzz_check(sent.len <= TUZ_REPLY_MAX + echo && sent.len <= 548,
               "reply longer than the configure step allowed");
}

// What every reply must be: one send, from the buffer, on the socket, to
// port 68 at `to`, to a datagram that names a client, of length `len` and
// ending as check_end says, no longer than the buffer, with op 2 and flags
// 0, and keeping the request's fields but for ciaddr, yiaddr, siaddr and
// the file field.
void check_sent(uint32_t to, size_t len) {
    const uint8_t *request = last.data;
    const uint8_t *reply = reinterpret_cast<const uint8_t *>(region);
    const dhcp_packet *r = reinterpret_cast<const dhcp_packet *>(region);
    fuzz_check(sent.calls == 1, "more than one send for one datagram");
    fuzz_check(sent.fd == settings.so, "reply sent on another socket");
    fuzz_check(sent.buf == region, "reply sent from outside the buffer");
    fuzz_check(last.size >= sizeof(dhcp_packet), "reply to a datagram shorter than the fixed part");
    fuzz_check(!from_nobody(), "a reply to an all-zero hardware address without an identifier");
    fuzz_check(tuz_reservation_of(r->chaddr) != nullptr || TUZ_KNOWN_ONLY != 1,
               "a reply to an unknown client");
    check_end(len);
    fuzz_check(sent.len <= buffer_size, "reply longer than the buffer");
    fuzz_check(sent.flags == MSG_NOSIGNAL, "sendto flags");
    fuzz_check(sent.to_len == sizeof(sockaddr_in) && sent.to.sin_family == AF_INET &&
                   sent.to.sin_port == htons(68) && sent.to.sin_addr.s_addr == to,
               "reply not sent to port 68 where it goes");
    fuzz_check(r->op == 2 && r->flags == 0, "op or flags");
    static const struct { size_t from, to; } kept[] = {{1, 10}, {24, 108}, {236, 240}};
    for (const auto &k : kept) {
        fuzz_check(memcmp(reply + k.from, request + k.from, k.to - k.from) == 0,
                   "reply changed a field of the request that it must keep");
    }
}

// A NAK answers a REQUEST only, broadcast, and configures nothing: yiaddr,
// siaddr and ciaddr 0, the request's file field, and option 54 alone
// before the client identifier.
void check_nak() {
    const uint8_t *reply = reinterpret_cast<const uint8_t *>(region);
    const dhcp_packet *r = reinterpret_cast<const dhcp_packet *>(region);
    fuzz_check(request_type() == DHCP_REQUEST, "a NAK to a message other than a REQUEST");
    check_sent(INADDR_BROADCAST, sizeof(dhcp_packet) + 6 + 1);
    fuzz_check(r->yiaddr == 0 && r->siaddr == 0 && r->ciaddr == 0, "a NAK names an address");
    const size_t file_at = offsetof(dhcp_packet, file);
    fuzz_check(memcmp(reply + file_at, last.data + file_at, 128) == 0, "a NAK's file field");
    const uint8_t *o = reply + sizeof(dhcp_packet);
    fuzz_check(
        o[0] == DHCP_PAR_SERVER_ID && o[1] == 4 && memcmp(o + 2, &settings.server_ip, 4) == 0,
        "a NAK's options are other than the server identifier");
}

// An INFORM's ACK names no address and gives no lease: yiaddr 0, the
// host's ciaddr, to which it goes unless it is 0 or the host asks for a
// broadcast, the options of an ACK but the lease time, those asked for and
// the client identifier.
void check_informed() {
    const uint8_t *request = last.data;
    const uint8_t *reply = reinterpret_cast<const uint8_t *>(region);
    const dhcp_packet *r = reinterpret_cast<const dhcp_packet *>(region);
    const dhcp_packet *q = reinterpret_cast<const dhcp_packet *>(request);
    static uint8_t asked[548];
    size_t asked_len = expected_asked(DHCP_ACK, tuz_reservation_of(r->chaddr), asked);
    const bool unicast = q->ciaddr != 0 && (q->flags & htons(0x8000)) == 0;
    check_sent(unicast ? q->ciaddr : INADDR_BROADCAST,
               sizeof(dhcp_packet) + informed_options.len + asked_len + 1);
    fuzz_check(r->options[2] == DHCP_ACK, "an INFORM answered by other than an ACK");
    fuzz_check(r->yiaddr == 0 && r->ciaddr == q->ciaddr && r->siaddr == settings.server_ip,
               "an INFORM's ACK: yiaddr, ciaddr or siaddr");
    const size_t file_at = offsetof(dhcp_packet, file);
    fuzz_check(memcmp(reply + file_at, request + file_at, 128) == 0, "an INFORM's file field");
    const uint8_t *options = reply + sizeof(dhcp_packet);
    fuzz_check(memcmp(options, informed_options.bytes, informed_options.len) == 0 &&
                   memcmp(options + informed_options.len, asked, asked_len) == 0,
               "an INFORM's ACK options");
}

// The address of the OFFER or ACK r is the reserved client's, or one of the
// pool leased to the client for lease_time.
void check_lease(const dhcp_packet *r, const tuz_reservation *reserved) {
    uint32_t net = settings.server_ip & settings.netmask;
    uint8_t host = reinterpret_cast<const uint8_t *>(&r->yiaddr)[3];
    uint32_t yiaddr = r->yiaddr;
    reinterpret_cast<uint8_t *>(&yiaddr)[3] = 0;
    fuzz_check((yiaddr & settings.netmask) == (net & settings.netmask) &&
                   (reserved != nullptr ? host == reserved->host : in_range(host)),
               "yiaddr neither the client's reserved address nor one of the pool");
    const lease_entry &e = tuz_dhcpd.pool[host];
    fuzz_check(names(e, r->chaddr), "yiaddr is not leased to the client");
    if (reserved != nullptr) {
        return;
    }
    fuzz_check(e.client_id == last.client_id, "the lease does not keep the client's identifier");
    fuzz_check(e.expires >= last.before + int64_t(settings.lease_time) &&
                   e.expires <= last.after + int64_t(settings.lease_time),
               "the lease of yiaddr is not lease_time long");
}

// An OFFER or ACK must be the request's own first 243 bytes, changed only
// in op, flags, yiaddr, siaddr, an OFFER's ciaddr (0), the type byte and,
// giving a boot file, the file field, followed by the fixed options,
// those asked for and the client identifier.
void check_reply() {
    const uint8_t *request = last.data;
    const uint8_t *reply = reinterpret_cast<const uint8_t *>(region);
    const dhcp_packet *r = reinterpret_cast<const dhcp_packet *>(region);
    const dhcp_packet *q = reinterpret_cast<const dhcp_packet *>(request);
    if (r->options[2] == DHCP_NAK) {
        check_nak();
        return;
    }
    if (request_type() == DHCP_INFORM) {
        check_informed();
        return;
    }
    const tuz_reservation *reserved = tuz_reservation_of(r->chaddr);
    static uint8_t asked[548];
    size_t asked_len = expected_asked(r->options[2], reserved, asked);
    // An ACK of the address the client holds, asked for without a relay,
    // goes to that address; every other reply is broadcast.
    bool renewal =
        r->options[2] == DHCP_ACK && r->ciaddr != 0 && r->giaddr == 0 && r->yiaddr == r->ciaddr;
    check_sent(renewal ? r->ciaddr : INADDR_BROADCAST,
               sizeof(dhcp_packet) + reply_options.len + asked_len + 1);
    fuzz_check(r->options[0] == DHCP_PAR_MESSAGE_TYPE && r->options[1] == 1 &&
                   (r->options[2] == DHCP_OFFER || r->options[2] == DHCP_ACK),
               "reply type");
    fuzz_check(r->ciaddr == (r->options[2] == DHCP_ACK ? q->ciaddr : 0),
               "ciaddr neither 0 in an OFFER nor the request's in an ACK");
    const char *file = expected_boot_file(r->options[2]);
    uint32_t siaddr =
        file == nullptr || settings.boot_server == 0 ? settings.server_ip : settings.boot_server;
    fuzz_check(r->siaddr == siaddr, "siaddr");
    const size_t file_at = offsetof(dhcp_packet, file);
    const void *want_file = file != nullptr ? static_cast<const void *>(file) : request + file_at;
    fuzz_check(memcmp(reply + file_at, want_file, 128) == 0,
               "the file field is neither the request's nor the boot file of its kind");
    const uint8_t *options = reply + sizeof(dhcp_packet);
    fuzz_check(memcmp(options, reply_options.bytes, reply_options.len) == 0 &&
                   memcmp(options + reply_options.len, asked, asked_len) == 0,
               "reply options");
    check_lease(r, reserved);
}

// An OFFER or ACK leases yiaddr; besides that entry it may change only the
// client's earlier one, which it releases: all zero, naming no client.  A
// NAK and an INFORM's ACK change nothing.
void check_reply_entries() {
    const dhcp_packet *r = reinterpret_cast<const dhcp_packet *>(region);
    if (r->options[2] == DHCP_NAK || request_type() == DHCP_INFORM) {
        for (unsigned h = 0; h < 256; h++) {
            fuzz_check(same_entry(last.pool_before[h], tuz_dhcpd.pool[h]),
                       "a NAK or an INFORM's ACK changed the pool");
        }
        return;
    }
    unsigned leased = reinterpret_cast<const uint8_t *>(&r->yiaddr)[3];
    int released = 0;
    for (unsigned h = 0; h < 256; h++) {
        const lease_entry &was = last.pool_before[h];
        if (h == leased || same_entry(was, tuz_dhcpd.pool[h])) {
            continue;
        }
        released++;
        fuzz_check(names_client(was) && is_zero(tuz_dhcpd.pool[h]),
                   "a reply changed an entry other than its lease, beyond releasing the "
                   "client's earlier one");
    }
    fuzz_check(released <= 1, "a reply released more than one entry");
}

// A REQUEST whose option 54 names another server: its client has taken that
// server's offer.  Options are walked as far as they lie wholly in the data.
bool names_another_server() {
    const uint8_t *p = last.data + offsetof(dhcp_packet, options);
    const uint8_t *end = last.data + last.size;
    int type = -1;
    bool other = false;
    while (end - p >= 2 && *p != DHCP_PAR_END) {
        if (*p == DHCP_PAR_PAD) {
            p++;
            continue;
        }
        if (end - p < 2 + p[1]) {
            break;
        }
        if (*p == DHCP_PAR_MESSAGE_TYPE && p[1] == 1 && type < 0) {
            type = p[2];
        }
        other |=
            *p == DHCP_PAR_SERVER_ID && p[1] == 4 && memcmp(p + 2, &settings.server_ip, 4) != 0;
        p += 2 + p[1];
    }
    return type == DHCP_REQUEST && other;
}

// Without a reply the pool stays as it was, but for one entry of the range
// that names this client and is not permanent.  A DECLINE may hold back its
// running lease, which then names no client and stays unavailable for
// lease_time; a REQUEST naming another server may free it: all zero; a
// RELEASE may end it now, the entry still naming the client.
void check_unanswered() {
    int changed = 0;
    for (unsigned h = 0; h < 256; h++) {
        const lease_entry &was = last.pool_before[h];
        const lease_entry &e = tuz_dhcpd.pool[h];
        if (same_entry(was, e)) {
            continue;
        }
        changed++;
        fuzz_check(last.size >= sizeof(dhcp_packet) && in_range(h) && was.expires != INT64_MAX &&
                       names_client(was),
                   "the pool changed without a reply, beyond the client's own entry");
        if (names_another_server()) {
            fuzz_check(is_zero(e), "an entry freed for another server is not all zero");
            continue;
        }
        fuzz_check(was.expires > last.before,
                   "the pool changed without a reply, beyond the "
                   "client's own lease");
        if (request_type() == DHCP_RELEASE) {
            fuzz_check(names_client(e) && e.state == LEASE_FREE && e.expires >= last.before &&
                           e.expires <= last.after,
                       "a released entry is not free from now, naming its client");
            continue;
        }
        fuzz_check(mac_key(e.chaddr) == 0 && e.client_id == 0 &&
                       e.expires >= last.before + int64_t(settings.lease_time) &&
                       e.expires <= last.after + int64_t(settings.lease_time),
                   "a declined entry is not held back for lease_time, free of its client");
    }
    fuzz_check(changed <= 1, "more than one entry changed without a reply");
}

// Handles the datagram as process_packet does with the trace on, but with
// its record in memory of exactly the record's size, which the trace's
// renderer then reads: a read past the record is ASan's finding.
int handle_and_render() {
    const size_t n = sizeof(tuz_dhcp_trace) + last.size;
    char *record = static_cast<char *>(malloc(n));
    fuzz_check(record != nullptr, "malloc");
    memcpy(record + sizeof(tuz_dhcp_trace), region, last.size);
    tuz_dhcp_trace trace{};
    const int result = tuz_dhcpd.handle(region, region + buffer_size, region + last.size, trace);
    trace.traced = 1;
    memcpy(record, &trace, sizeof trace);
    tuz_dhcp_trace_render(record, n);
    free(record);
    return result;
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

void fuzz_check(bool ok, const char *what) {
    if (ok) {
        return;
    }
    fprintf(stderr, "!! %s: %s\n", target_name, what);
    if (fuzz_explain != nullptr) {
        fuzz_explain();
    }
    __builtin_trap();
}

void fuzz_service_init(const char *target) {
    target_name = target;
    real_sendto = reinterpret_cast<sendto_fn>(dlsym(RTLD_NEXT, "sendto"));
    fuzz_check(real_sendto != nullptr, "no sendto to forward to");
    enter_private_network();
    // The trace and the send-error line go to stdout; libFuzzer reports on stderr.
    int null = open("/dev/null", O_WRONLY);
    fuzz_check(null >= 0 && dup2(null, 1) == 1, "stdout to /dev/null");
    close(null);
    apply_profile(tuz_dhcpd, open_reply_socket());
    apply_profile(settings, tuz_dhcpd.so);
    derive_reply_options();
    memset(region + buffer_size, guard_byte, guard_size);
}

void fuzz_service_reset() {
    tuz_dhcpd.pool_reset();
    apply_profile(tuz_dhcpd, tuz_dhcpd.so);
}

int fuzz_deliver(const uint8_t *data, size_t size, uint8_t print) {
    last.size = size < buffer_size - 1 ? size : buffer_size - 1;
    memcpy(last.data, data, last.size);
    memcpy(region, data, last.size);
    last.client_option = first_client_option();
    last.client_id = last.client_option != nullptr ? dhcp_client_digest(last.client_option) : 0;
    memset(&sent, 0, sizeof sent);
    memcpy(last.pool_before, tuz_dhcpd.pool, sizeof last.pool_before);
    tuz_dhcpd.print = print;
    last.before = tuz_clock_now();
    last.result = print ? tuz_dhcpd.process_packet(region, region + buffer_size, region + last.size)
                        : handle_and_render();
    last.after = tuz_clock_now();
    tuz_dhcpd.print = 0;
    return last.result;
}

const fuzz_sent &fuzz_last_send() {
    static fuzz_sent view;
    view.calls = sent.calls;
    view.reply = reinterpret_cast<const dhcp_packet *>(region);
    return view;
}

void fuzz_check_delivery() {
    fuzz_check(last.result == 0 || last.result == -1, "result neither 0 nor -1");
    for (size_t i = 0; i < guard_size; i++) {
        fuzz_check(uint8_t(region[buffer_size + i]) == guard_byte, "write past the buffer end");
    }
    fuzz_check(same_settings(tuz_dhcpd, settings), "a setting changed");
    check_pool(last.after);
    if (sent.calls == 0) {
        check_unanswered();
        return;
    }
    fuzz_check(last.result == 0, "result -1 after a reply was sent");
    check_reply();
    check_reply_entries();
}
