#include "dhcp/tuz_dhcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "dhcp/tuz_probe_marks.h"
#include "dhcp/tuz_reservations.h"
#include "support/tuz_clock.h"
#include "support/tuz_sink.h"
#include "sync/tuz_atomic.h"
#include "tuz_config.h"

tuz_dhcp_server tuz_dhcpd;

namespace {

const char *const dhcp_message_type_str[] = {
    "unknown", "discover", "offer", "request", "decline", "ACK", "NAK", "release", "inform",
};

const uint8_t magic_cookie[4] = {99, 130, 83, 99};

// The fixed part and option 53: the least a message can be.
const long min_message = sizeof(dhcp_packet);
const long first_option = offsetof(dhcp_packet, options);

const int64_t permanent = INT64_MAX;

// The count of a reply sent, by its type: one load, where a choice among the
// three would take a dozen instructions on the path of every reply.
constexpr dhcp_count sent_count[] = {
    DHCP_COUNT_SENT_OFFER, DHCP_COUNT_SENT_OFFER, DHCP_COUNT_SENT_OFFER, DHCP_COUNT_SENT_OFFER,
    DHCP_COUNT_SENT_OFFER, DHCP_COUNT_SENT_ACK,   DHCP_COUNT_SENT_NAK,
};
static_assert(sent_count[DHCP_OFFER] == DHCP_COUNT_SENT_OFFER &&
              sent_count[DHCP_ACK] == DHCP_COUNT_SENT_ACK &&
              sent_count[DHCP_NAK] == DHCP_COUNT_SENT_NAK);

// Each boot file as the file field carries it: the name, then zeros.
const char boot_file_bios[128] = TUZ_BOOT_FILE_BIOS;
const char boot_file_efi64[128] = TUZ_BOOT_FILE_EFI64;
const char boot_file_arm64[128] = TUZ_BOOT_FILE_ARM64;
const char boot_file_ipxe[128] = TUZ_BOOT_FILE_IPXE;
// Without a boot file, nothing of network boot is compiled in: the walk and
// the reply leave it out, and the functions it would call, marked
// [[maybe_unused]], are not emitted.
constexpr bool boot_files = sizeof TUZ_BOOT_FILE_BIOS > 1 || sizeof TUZ_BOOT_FILE_EFI64 > 1 ||
                            sizeof TUZ_BOOT_FILE_ARM64 > 1 || sizeof TUZ_BOOT_FILE_IPXE > 1;

// What the options walk notes of a client that may ask to boot.
struct boot_request {
    bool asks;  // option 60 "PXEClient...", option 93 or user class iPXE
    bool ipxe;  // user class iPXE
    int arch;   // option 93's first type: 0 when absent, -1 when it has none
};

constexpr bool known_only = TUZ_KNOWN_ONLY == 1;

// Without the prober, nothing of the marks is compiled in: the pool is as
// it was, to the instruction.
constexpr bool probe = TUZ_PROBE == 1;

// Where each option given on request starts in tuz_asked_options, plus one;
// 0: the build does not give it.
struct asked_index {
    uint16_t at[256];
    int count;  // options in tuz_asked_options
};

constexpr asked_index make_asked_index() {
    asked_index index{};
    for (unsigned i = 0; tuz_asked_options[i] != DHCP_PAR_END; i += 2 + tuz_asked_options[i + 1]) {
        index.at[tuz_asked_options[i]] = i + 1;
        index.count++;
    }
    return index;
}

constexpr asked_index asked = make_asked_index();

constexpr bool any_host_name() {
    for (const tuz_reservation &r : tuz_reservations) {
        if (r.host_name_option[0] != 0) {
            return true;
        }
    }
    return false;
}

// Without an option to give on request, option 55 is not read and replies
// are as they were: the code for it is not compiled in.
constexpr bool asked_options = asked.count > 0 || any_host_name();

// The options that a client asks for and the build gives it, in the order
// of its option 55, each once.
struct asked_list {
    uint8_t codes[asked.count + 1];  // the host name too
    int count;
    uint32_t seen[8];  // one bit for each code
};

bool on(uint8_t flag) {
    return flag == 1;
}

uint8_t octet(uint32_t addr, int i) {
    return reinterpret_cast<const uint8_t *>(&addr)[i];
}

// Compares two 6-byte hardware addresses as one 4-byte and one 2-byte word.
bool same_chaddr(const uint8_t *a, const uint8_t *b) {
    uint32_t a4, b4;
    uint16_t a2, b2;
    memcpy(&a4, a, 4);
    memcpy(&b4, b, 4);
    memcpy(&a2, a + 4, 2);
    memcpy(&b2, b + 4, 2);
    return a4 == b4 && a2 == b2;
}

// Returns the first option among those from p up to end for which
// match(option) holds, or nullptr.  Only options lying wholly before end
// count.
template <typename Match>
const uint8_t *find_option(const uint8_t *p, const uint8_t *end, Match match) {
    while (p < end && *p != DHCP_PAR_END) {
        if (*p == DHCP_PAR_PAD) {
            p++;
            continue;
        }
        if (end - p < 2 || end - p < 2 + p[1]) {
            return nullptr;
        }
        if (match(p)) {
            return p;
        }
        p += 2 + p[1];
    }
    return nullptr;
}

// Returns option 53 of length 1 among the options from p up to end, or
// nullptr.  It is nearly always the first option, but clients need not put it
// there (some send option 50 first).
const uint8_t *find_message_type(const uint8_t *p, const uint8_t *end) {
    return find_option(p, end,
                       [](const uint8_t *o) { return o[0] == DHCP_PAR_MESSAGE_TYPE && o[1] == 1; });
}

// True when a user class value of len bytes names iPXE: the 4 bytes "iPXE"
// as iPXE sends them, or an entry "iPXE" of RFC 3004's list of
// length-prefixed entries.
bool names_ipxe(const uint8_t *v, size_t len) {
    if (len == 4 && memcmp(v, "iPXE", 4) == 0) {
        return true;
    }
    for (size_t i = 0; i < len; i += 1 + v[i]) {
        if (v[i] == 4 && len - i >= 5 && memcmp(v + i + 1, "iPXE", 4) == 0) {
            return true;
        }
    }
    return false;
}

// Traces a user class as text: printable ASCII as it is, any other byte as
// \xNN, which the console shows under any locale.
void print_user_class(const uint8_t *v, size_t len) {
    char text[4 * 255 + 1];
    char *t = text;
    for (size_t i = 0; i < len; i++) {
        if (v[i] >= 0x20 && v[i] < 0x7f) {
            *t++ = v[i];
        } else {
            t += snprintf(t, 5, "\\x%02x", v[i]);
        }
    }
    *t = 0;
    sink_print(L"<user class %s> ", text);
}

// The first type of an option 93, or -1 when it has none: its types are
// 2 bytes each.
int client_arch(const uint8_t *option) {
    uint8_t len = option[1];
    if (len == 0 || len % 2 != 0) {
        return -1;
    }
    return option[2] << 8 | option[3];
}

// Notes option o, of the walk's bounded data, when it tells about booting.
[[maybe_unused]] void note_boot_option(boot_request &b, const uint8_t *o, bool print) {
    uint8_t len = o[1];
    switch (o[0]) {
        case DHCP_PAR_VENDOR_CLASS:
            if (len >= 9 && memcmp(o + 2, "PXEClient", 9) == 0) {
                b.asks = true;
            }
            break;
        case DHCP_PAR_USER_CLASS:
            if (names_ipxe(o + 2, len)) {
                b.asks = b.ipxe = true;
            }
            if (print) {
                print_user_class(o + 2, len);
            }
            break;
        case DHCP_PAR_CLIENT_ARCH:
            b.asks = true;
            b.arch = client_arch(o);
            if (print) {
                if (b.arch < 0) {
                    sink_print(L"<arch ?> ");
                } else {
                    sink_print(L"<arch %d> ", b.arch);
                }
            }
            break;
        default:
            break;
    }
}

// The file field of the reply to b, or nullptr when b does not ask to boot
// or its kind has no file.
[[maybe_unused]] const char *boot_file(const boot_request &b) {
    if (!b.asks) {
        return nullptr;
    }
    if (b.ipxe && boot_file_ipxe[0] != 0) {
        return boot_file_ipxe;
    }
    const char *file;
    switch (b.arch) {
        case 0:
            file = boot_file_bios;
            break;
        case 7:
        case 9:
            file = boot_file_efi64;
            break;
        case 11:
            file = boot_file_arm64;
            break;
        default:
            return nullptr;
    }
    return file[0] != 0 ? file : nullptr;
}

// Notes the codes of option 55 at o (of the walk's bounded data) that the
// build gives to this client: an option of the profile, or its host name.
[[maybe_unused]] void note_asked(asked_list &list, const uint8_t *o,
                                 const tuz_reservation *reserved) {
    bool named = reserved != nullptr && reserved->host_name_option[0] != 0;
    for (int i = 0; i < o[1]; i++) {
        uint8_t code = o[2 + i];
        uint32_t bit = 1u << (code % 32);
        if ((asked.at[code] == 0 && !(code == DHCP_PAR_HOST_NAME && named)) ||
            (list.seen[code / 32] & bit) != 0) {
            continue;
        }
        list.seen[code / 32] |= bit;
        list.codes[list.count++] = code;
    }
}

// Appends the options of list at cursor, each whole or not at all, writing
// nothing at or past end.
[[maybe_unused]] void append_asked(dhcp_par *&cursor, const char *end, const asked_list &list,
                                   const tuz_reservation *reserved) {
    for (int i = 0; i < list.count; i++) {
        uint8_t code = list.codes[i];
        const uint8_t *option = code == DHCP_PAR_HOST_NAME
                                    ? reinterpret_cast<const uint8_t *>(reserved->host_name_option)
                                    : tuz_asked_options + asked.at[code] - 1;
        uint8_t *p = reinterpret_cast<uint8_t *>(cursor);
        long size = 2 + option[1];
        if (end - reinterpret_cast<const char *>(p) < size) {
            continue;
        }
        memcpy(p, option, size);
        cursor = reinterpret_cast<dhcp_par *>(p + size);
    }
}

// True when mark m, at now, says that the free entry e is in use by a host
// other than the client chaddr: seen within a lease time, by another than
// the client itself or the entry's last client while its lease ran, whose
// address it was.
[[maybe_unused]] bool in_conflict(const probe_mark &m, const lease_entry &e, int64_t now,
                                  uint32_t lease_time, const uint8_t *chaddr) {
    return probe_mark_holds(m, now, lease_time) && !same_chaddr(m.mac, chaddr) &&
           !(same_chaddr(m.mac, e.chaddr) && m.seen < e.expires);
}

// Where a reply goes.  An ACK of the address a client already holds, asked
// for without a relay, goes to that address: a renewing client listens on a
// socket bound to it, which a broadcast never reaches.  Everything else is
// broadcast, a NAK included, since its client may not have the address it
// asked about.
uint32_t reply_destination(const dhcp_packet *reply, DHCP_VALUE_MESSAGE_TYPE type) {
    if (type == DHCP_ACK && reply->ciaddr != 0 && reply->giaddr == 0 &&
        reply->yiaddr == reply->ciaddr) {
        return reply->ciaddr;
    }
    return htonl(INADDR_BROADCAST);
}

}  // namespace

DHCP_VALUE_MESSAGE_TYPE dhcp_value_message_type(uint8_t value) {
    return value < 9 ? static_cast<DHCP_VALUE_MESSAGE_TYPE>(value) : DHCP_UNKNOWN;
}

tuz_dhcp_server::tuz_dhcp_server() {
    static const char domain_name[] = TUZ_DOMAIN_NAME;
    static_assert(sizeof domain_name <= sizeof this->domain_name);

    memset(static_cast<void *>(this), 0, sizeof *this);
    memcpy(this->domain_name, domain_name, sizeof domain_name);
    if (sizeof TUZ_BOOT_SERVER > 1) {
        boot_server = inet_addr(TUZ_BOOT_SERVER);
    }
    addr_any = inet_addr("0.0.0.0");
    addr_broadcast = inet_addr("255.255.255.255");
    netmask = inet_addr("255.255.255.0");
    lease_time = 3600;
    pool_first = 101;
    pool_last = 199;
    pool_range_check = 1;
    pool_held = -1;
    pool_attach(&own_leases);
    counters = &own_counters;
}

tuz_dhcp_server::tuz_dhcp_server(const tuz_dhcp_server &other) {
    *this = other;
}

tuz_dhcp_server &tuz_dhcp_server::operator=(const tuz_dhcp_server &other) {
    if (this != &other) {
        const lease_table *table = other.leases;
        const dhcp_counters *counts = other.counters;
        memcpy(static_cast<void *>(this), &other, sizeof *this);
        own_leases = *table;
        pool_attach(&own_leases);
        own_counters = *counts;
        counters = &own_counters;
    }
    return *this;
}

int tuz_dhcp_server::process_packet(char *packet, char *buffer_end, char *data_end) {
    if (on(print)) {
        sink_print(L":: tuz_dhcp_server::process_packet()\n");
    }
    const dhcp_packet *m = reinterpret_cast<const dhcp_packet *>(packet);
    if (data_end - packet < min_message || data_end > buffer_end) {
        count(DHCP_COUNT_DROPPED_SHORT);
        return 0;
    }
    if (memcmp(m->magic_cookie, magic_cookie, 4) != 0) {
        count(DHCP_COUNT_DROPPED_BAD_COOKIE);
        return 0;
    }
    if (m->op != 1) {
        count(DHCP_COUNT_DROPPED_NOT_REQUEST);
        return 0;
    }
    const uint8_t *type_option =
        find_message_type(reinterpret_cast<const uint8_t *>(packet) + first_option,
                          reinterpret_cast<const uint8_t *>(data_end));
    if (type_option == nullptr) {
        count(DHCP_COUNT_DROPPED_NO_MESSAGE_TYPE);
        return 0;
    }
    uint8_t type = type_option[2];
    if (on(print)) {
        const uint8_t *c = m->chaddr;
        sink_print(L"%02x:%02x:%02x:%02x:%02x:%02x  DHCP %s  ", c[0], c[1], c[2], c[3], c[4], c[5],
                   dhcp_message_type_str[dhcp_value_message_type(type)]);
    }
    // An all-zero hardware address is no client's: the pool writes it into
    // entries that name nobody, declined ones among them, which such a
    // sender would otherwise find as its own.
    static const uint8_t nobody[6] = {};
    if (same_chaddr(m->chaddr, nobody)) {
        count(DHCP_COUNT_DROPPED_ZERO_HARDWARE_ADDRESS);
        if (on(print)) {
            sink_print(L"\n");
        }
        return 0;
    }
    switch (type) {
        case DHCP_DISCOVER:
            count(DHCP_COUNT_RECEIVED_DISCOVER);
            return offer(reinterpret_cast<dhcp_packet *>(packet), buffer_end, data_end, DHCP_OFFER);
        case DHCP_REQUEST:
            count(DHCP_COUNT_RECEIVED_REQUEST);
            return offer(reinterpret_cast<dhcp_packet *>(packet), buffer_end, data_end, DHCP_ACK);
        case DHCP_DECLINE:
            count(DHCP_COUNT_RECEIVED_DECLINE);
            decline(reinterpret_cast<const dhcp_packet *>(packet), data_end);
            break;
        case DHCP_OFFER:
        case DHCP_ACK:
        case DHCP_NAK:
        case DHCP_RELEASE:
        case DHCP_INFORM:
            count(DHCP_COUNT_RECEIVED_OTHER);
            break;
        default:
            count(DHCP_COUNT_RECEIVED_OTHER);
            if (on(print)) {
                sink_print(L"DHCP unknown:%u", type);
            }
            break;
    }
    if (on(print)) {
        sink_print(L"\n");
    }
    return 0;
}

int tuz_dhcp_server::offer(dhcp_packet *packet, char *buffer_end, char *data_end,
                           DHCP_VALUE_MESSAGE_TYPE type) {
    uint8_t *start = reinterpret_cast<uint8_t *>(packet);
    const uint8_t *end = reinterpret_cast<const uint8_t *>(data_end);
    uint32_t requested = packet->ciaddr;
    const dhcp_par *host_name = nullptr;
    boot_request boot{};
    asked_list asked_for{};
    if (on(print)) {
        sink_print(L"\n");
    }
    const tuz_reservation *reserved = tuz_reservation_of(packet->chaddr);
    if constexpr (known_only) {
        if (reserved == nullptr) {
            if (on(print)) {
                sink_print(L"unknown client: ignored\n");
            }
            return -1;
        }
    }

    // Option 53 in its usual place is skipped; found later on, it is walked
    // over like any other option.
    const uint8_t *p = start + first_option;
    if (p[0] == DHCP_PAR_MESSAGE_TYPE && p[1] == 1) {
        p += 3;
    }
    // A position is looked at only while its code and length byte are data.
    while (end - p >= 2 && *p != DHCP_PAR_END) {
        if (on(print)) {
            sink_print(L"[%2u, len:%u] ", p[0], p[1]);
        }
        if (*p == DHCP_PAR_PAD) {
            p++;
            continue;
        }
        uint8_t len = p[1];
        // An option counts only when at least one byte of data follows it.
        if (end - p <= 2 + len) {
            break;
        }
        if constexpr (boot_files) {
            note_boot_option(boot, p, on(print));
        }
        if constexpr (asked_options) {
            if (*p == DHCP_PAR_PARAMETER_LIST) {
                note_asked(asked_for, p, reserved);
            }
        }
        if (*p == DHCP_PAR_PARAMETER_LIST && on(print)) {
            sink_print(L"<");
            for (int i = 0; i < len; i++) {
                sink_print(L"%u, ", p[2 + i]);
            }
            sink_print(L">\n");
        } else if (*p == DHCP_PAR_REQUESTED_IP) {
            if (len != 4) {
                count(DHCP_COUNT_UNANSWERED_BAD_REQUESTED_ADDRESS);
                return -1;
            }
            memcpy(&requested, p + 2, 4);
        } else if (*p == DHCP_PAR_HOST_NAME) {
            host_name = reinterpret_cast<const dhcp_par *>(p);
        } else if (*p == DHCP_PAR_SERVER_ID && type == DHCP_ACK && len == 4 &&
                   memcmp(p + 2, &server_ip, 4) != 0) {
            // The client has chosen another server's offer: whatever it was
            // offered or held here is no longer in use.
            pool_release(packet->chaddr);
            count(DHCP_COUNT_UNANSWERED_OTHER_SERVER);
            return -1;
        }
        p += 2 + len;
    }

    packet->op = 2;
    packet->flags = 0;
    packet->yiaddr = pool_search(packet->chaddr);
    if (reserved != nullptr) {
        // Its address, inside the range or not, and no other.
        packet->yiaddr = server_ip & netmask;
        reinterpret_cast<uint8_t *>(&packet->yiaddr)[3] = reserved->host;
    }
    packet->siaddr = server_ip;
    uint8_t host = octet(packet->yiaddr, 3);
    if (requested != 0) {
        if (on(print)) {
            sink_print(L"IP %s: %u.%u.%u.%u, ", packet->ciaddr != 0 ? "keep     " : "requested",
                       octet(requested, 0), octet(requested, 1), octet(requested, 2),
                       octet(requested, 3));
        }
        if (reserved != nullptr ? requested == packet->yiaddr
                                : ((requested ^ packet->yiaddr) & netmask) == 0 &&
                                      (pool_ack(octet(requested, 3), packet->chaddr) ||
                                       (type == DHCP_ACK && requested == packet->ciaddr &&
                                        declined_by_its_holder(octet(requested, 3))))) {
            packet->yiaddr = requested;
            host = octet(requested, 3);
        } else if (type == DHCP_ACK) {
            // A refused DISCOVER is still offered the pool's address: a
            // client that is selecting ignores a NAK.
            type = DHCP_NAK;
        }
    }
    if (packet->yiaddr == 0) {
        count(DHCP_COUNT_UNANSWERED_RANGE_EXHAUSTED);
        return -1;
    }
    packet->options[0] = DHCP_PAR_MESSAGE_TYPE;
    packet->options[1] = 1;
    packet->options[2] = type;
    // A NAK gives nothing: its yiaddr only tells what the pool would offer.
    if (type != DHCP_NAK) {
        pool_assign(host, packet->chaddr, type == DHCP_ACK ? LEASE_ACKED : LEASE_OFFERED,
                    host_name);
    }
    if constexpr (boot_files) {
        const char *file = type == DHCP_NAK ? nullptr : boot_file(boot);
        if (file != nullptr) {
            memcpy(packet->file, file, sizeof packet->file);
            packet->siaddr = boot_server != 0 ? boot_server : server_ip;
            if (on(print)) {
                sink_print(L" file %s", file);
            }
        }
    }

    dhcp_par *cursor = reinterpret_cast<dhcp_par *>(start + min_message);
    static const DHCP_PAR reply_options[] = {
        DHCP_PAR_SUBNET_MASK, DHCP_PAR_SERVER_ID,   DHCP_PAR_LEASE_TIME,
        DHCP_PAR_ROUTERS,     DHCP_PAR_DNS_SERVERS, DHCP_PAR_NETBIOS_NAME_SERVERS,
        DHCP_PAR_DOMAIN_NAME,
    };
    for (DHCP_PAR code : reply_options) {
        append_par(cursor, buffer_end, code);
    }
    // A NAK configures nothing.
    if constexpr (asked_options) {
        if (type != DHCP_NAK) {
            append_asked(cursor, buffer_end, asked_for, reserved);
        }
    }
    append_par(cursor, buffer_end, DHCP_PAR_END);

    size_t size = reinterpret_cast<uint8_t *>(cursor) - start;
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(68);
    to.sin_addr.s_addr = reply_destination(packet, type);
    ssize_t sent =
        sendto(so, start, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (sent <= 0) {
        count(DHCP_COUNT_SEND_ERRORS);
        sink_print(L">> send err(size:%zd|0x%zx, %u)\n", static_cast<ssize_t>(size),
                   static_cast<size_t>(sent), errno);
    } else {
        count(sent_count[type]);
    }
    if (on(print)) {
        sink_print(L" ::   DHCP %s ", dhcp_message_type_str[type]);
        if (reserved != nullptr && reserved->host_name_option[0] != 0) {
            sink_print(L"%u.%u.%u.%u (%s)\n\n", octet(packet->yiaddr, 0), octet(packet->yiaddr, 1),
                       octet(packet->yiaddr, 2), octet(packet->yiaddr, 3),
                       reserved->host_name_option + 2);
        } else {
            sink_print(L"%u.%u.%u.%u\n\n", octet(packet->yiaddr, 0), octet(packet->yiaddr, 1),
                       octet(packet->yiaddr, 2), octet(packet->yiaddr, 3));
        }
    }
    return 0;
}

void tuz_dhcp_server::decline(const dhcp_packet *packet, const char *data_end) {
    const uint8_t *option =
        find_option(packet->options, reinterpret_cast<const uint8_t *>(data_end),
                    [](const uint8_t *o) { return o[0] == DHCP_PAR_REQUESTED_IP; });
    if (option == nullptr || option[1] != 4) {
        return;
    }
    uint32_t declined;
    memcpy(&declined, option + 2, 4);
    uint8_t host = octet(declined, 3);
    if (((declined ^ server_ip) & netmask) != 0 || host < pool_first || host > pool_last) {
        return;
    }
    const lease_entry &e = pool[host];
    int64_t now = tuz_clock_now();
    if (e.expires == permanent || e.expires <= now || !same_chaddr(e.chaddr, packet->chaddr)) {
        return;
    }
    lease_entry held{};
    held.expires = now + lease_time;
    held.state = LEASE_DECLINED;
    pool_store(host, held);
}

int tuz_dhcp_server::append_par(dhcp_par *&cursor, char *end, DHCP_PAR code) {
    uint8_t *p = reinterpret_cast<uint8_t *>(cursor);
    if (end - reinterpret_cast<char *>(p) < 2) {
        return -1;
    }
    long room = end - reinterpret_cast<char *>(p) - 2;
    p[0] = code;
    const uint32_t *list;
    switch (code) {
        case DHCP_PAR_PAD:
        case DHCP_PAR_END:
            cursor = reinterpret_cast<dhcp_par *>(p + 1);
            return 0;
        case DHCP_PAR_SUBNET_MASK:
        case DHCP_PAR_SERVER_ID:
        case DHCP_PAR_LEASE_TIME: {
            p[1] = 4;
            if (room < 4) {
                return -1;
            }
            uint32_t value = code == DHCP_PAR_SUBNET_MASK ? netmask
                             : code == DHCP_PAR_SERVER_ID ? server_ip
                                                          : htonl(lease_time);
            memcpy(p + 2, &value, 4);
            cursor = reinterpret_cast<dhcp_par *>(p + 6);
            return 0;
        }
        case DHCP_PAR_ROUTERS:
            list = routers;
            break;
        case DHCP_PAR_DNS_SERVERS:
            list = dns_servers;
            break;
        case DHCP_PAR_NETBIOS_NAME_SERVERS:
            list = netbios_name_servers;
            break;
        case DHCP_PAR_DOMAIN_NAME: {
            // Bounded, so that a name filling all 64 bytes is still sent
            // with a terminator instead of reading past the field.
            size_t n = strnlen(domain_name, sizeof domain_name - 1);
            p[1] = n + 1;
            if (room < p[1]) {
                return -1;
            }
            memcpy(p + 2, domain_name, n);
            p[2 + n] = 0;
            cursor = reinterpret_cast<dhcp_par *>(p + 2 + p[1]);
            return 0;
        }
        default:
            return 0;
    }
    // An address list is written whole or not at all.
    p[1] = 0;
    for (int i = 0; i < 8 && list[i] != 0; i++) {
        p[1] += 4;
        if (room < p[1]) {
            return -1;
        }
        memcpy(p + 2 + 4 * i, &list[i], 4);
    }
    cursor = reinterpret_cast<dhcp_par *>(p + 2 + p[1]);
    return 0;
}

uint32_t tuz_dhcp_server::pool_search(const uint8_t *chaddr) {
    unsigned candidate = pool_first;
    int64_t oldest = pool[pool_first].expires;
    pool_held = -1;
    // The counter is wider than a host number so that a range ending at 255
    // still ends.
    for (unsigned n = pool_first; n <= pool_last; n++) {
        if (same_chaddr(pool[n].chaddr, chaddr)) {
            candidate = n;
            pool_held = n;
            break;
        }
        if (pool[n].expires < oldest) {
            candidate = n;
            oldest = pool[n].expires;
        }
    }
    if constexpr (probe) {
        if (pool_held < 0) {
            const int64_t now = tuz_clock_now();
            if (now < oldest) {
                return 0;
            }
            // Searched again without it: the marks are few.
            if (pool_hold_back(candidate, now, chaddr)) {
                return pool_search(chaddr);
            }
        }
    } else if (pool_held < 0 && tuz_clock_now() < oldest) {
        return 0;
    }
    uint32_t addr = server_ip & netmask;
    reinterpret_cast<uint8_t *>(&addr)[3] = candidate;
    return addr;
}

bool tuz_dhcp_server::pool_ack(uint8_t host, const uint8_t *chaddr) {
    if (on(pool_range_check) && (host < pool_first || host > pool_last)) {
        return false;
    }
    if constexpr (probe) {
        const int64_t now = tuz_clock_now();
        if (now >= pool[host].expires) {
            return !pool_hold_back(host, now, chaddr);
        }
    } else if (tuz_clock_now() >= pool[host].expires) {
        return true;
    }
    return same_chaddr(pool[host].chaddr, chaddr);
}

#if TUZ_PROBE
bool tuz_dhcp_server::pool_hold_back(uint8_t host, int64_t now, const uint8_t *chaddr) {
    const probe_mark m = tuz_marks.get(host);
    if (!in_conflict(m, pool[host], now, lease_time, chaddr)) {
        return false;
    }
    lease_entry held{};
    held.expires = now + lease_time;
    memcpy(held.chaddr, m.mac, 6);
    held.state = LEASE_IN_USE;
    pool_store(host, held);
    count(m.how == PROBE_FOUND_PASSIVE ? DHCP_COUNT_CONFLICTS_PASSIVE : DHCP_COUNT_CONFLICTS_PROBE);
    if (on(print)) {
        // Within the line of the message being answered, as the lease's
        // own text is.
        sink_print(L"in use by %02x:%02x:%02x:%02x:%02x:%02x (%s): %u.%u.%u.%u held back, ",
                   m.mac[0], m.mac[1], m.mac[2], m.mac[3], m.mac[4], m.mac[5],
                   m.how == PROBE_FOUND_PASSIVE ? "seen" : "probed", octet(server_ip, 0),
                   octet(server_ip, 1), octet(server_ip, 2), host);
    }
    return true;
}
#endif

void tuz_dhcp_server::pool_assign(uint8_t host, const uint8_t *chaddr, lease_state state,
                                  const dhcp_par *host_name) {
    const lease_entry &e = pool[host];
    int64_t now = tuz_clock_now();
    if (e.expires != permanent) {
        lease_entry given = e;
        if (host_name != nullptr) {
            given.host_name_len =
                host_name->len < sizeof given.host_name ? host_name->len : sizeof given.host_name;
            memcpy(given.host_name, host_name->value, given.host_name_len);
        } else if (!same_chaddr(e.chaddr, chaddr)) {
            given.host_name_len = 0;
        }
        memcpy(given.chaddr, chaddr, 6);
        given.expires = now + lease_time;
        given.state = state;
        pool_store(host, given);
    }
    // The client's entry found by the search is left behind when another
    // address is given: kept, it would win the client's next search.
    if (pool_held >= 0 && pool_held != host && pool[pool_held].expires != permanent &&
        same_chaddr(pool[pool_held].chaddr, chaddr)) {
        pool_reservation_delete(pool_held);
    }
    if (on(print)) {
        // Shown as the Unix time the lease ends, which readers can compare
        // with their own clock.
        int64_t shown = e.expires == permanent ? permanent : tuz_clock_wall(e.expires, now);
        sink_print(L"expires:%llx [%s]", static_cast<unsigned long long>(shown),
                   e.expires == permanent ? "permanent" : "lease");
    }
}

void tuz_dhcp_server::pool_release(const uint8_t *chaddr) {
    uint32_t addr = pool_search(chaddr);
    if (pool_held < 0 || pool[pool_held].expires == permanent) {
        return;
    }
    pool_reservation_delete(pool_held);
    if (on(print)) {
        sink_print(L"offer declined: %u.%u.%u.%u free\n", octet(addr, 0), octet(addr, 1),
                   octet(addr, 2), octet(addr, 3));
    }
}

void tuz_dhcp_server::pool_reservation_add(uint8_t host, const uint8_t *chaddr) {
    lease_entry reserved{};
    reserved.expires = permanent;
    memcpy(reserved.chaddr, chaddr, 6);
    reserved.state = LEASE_RESERVED;
    pool_store(host, reserved);
    if (on(print)) {
        const uint8_t *c = chaddr;
        sink_print(L"tuz_dhcp_server::pool_static()  %u.%u.%u.%u  %02x:%02x:%02x:%02x:%02x:%02x\n",
                   octet(server_ip, 0), octet(server_ip, 1), octet(server_ip, 2), host, c[0], c[1],
                   c[2], c[3], c[4], c[5]);
    }
}

void tuz_dhcp_server::pool_reservation_delete(uint8_t host) {
    pool_store(host, lease_entry{});
}

void tuz_dhcp_server::pool_reset() {
    for (unsigned n = 0; n < 256; n++) {
        pool_store(n, lease_entry{});
    }
}

void tuz_dhcp_server::pool_attach(lease_table *table) {
    leases = table;
    pool = table->entries;
}

// The stores of one change are ordered for two onlookers.
//  - Whoever maps the table after a kill: the kernel keeps every store the
//    process made, in program order as far as this one process is
//    concerned, so keeping the compiler from reordering them (a signal
//    fence, which emits no instruction) is enough for the undo copy to be
//    whole before it is armed, and for it to stay armed until the entry is.
//  - A reader in another process on another CPU while the daemon runs: on
//    a weakly ordered CPU it could see the entry's new bytes before seq
//    turns odd, so the odd seq is fenced off from the entry's stores, and
//    the even one is a release store: plain moves on x86-64, one barrier
//    instruction each on Arm.
void tuz_dhcp_server::pool_store(uint8_t host, const lease_entry &e) {
    lease_table &t = *leases;
    t.undo = t.entries[host];
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    t.undo_host = host + 1u;
    uint32_t seq = t.seq[host];
    __atomic_store_n(&t.seq[host], seq + 1, __ATOMIC_RELAXED);
    tuz_fence_release();
    t.entries[host] = e;
    __atomic_store_n(&t.seq[host], seq + 2, __ATOMIC_RELEASE);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    t.undo_host = 0;
    if constexpr (probe) {
        tuz_marks.note_expires(host, e.expires);
    }
}

bool tuz_dhcp_server::declined_by_its_holder(uint8_t host) {
    const lease_entry &e = pool[host];
    int64_t now = tuz_clock_now();
    return now < leases_unknown_until && e.state == LEASE_DECLINED && now < e.expires;
}
