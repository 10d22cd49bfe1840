#include "dhcp/tuz_dhcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "dhcp/tuz_dhcp_options.h"
#include "dhcp/tuz_dhcp_reply.h"
#include "dhcp/tuz_dhcp_service.h"
#include "dhcp/tuz_dhcp_trace.h"
#include "dhcp/tuz_probe_marks.h"
#include "dhcp/tuz_reservations.h"
#include "support/tuz_clock.h"
#include "support/tuz_sink.h"
#include "sync/tuz_atomic.h"
#include "tuz_config.h"

tuz_dhcp_server tuz_dhcpd;

namespace {

const uint8_t magic_cookie[4] = {99, 130, 83, 99};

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
constexpr bool boot_files = tuz_boot_files;

constexpr bool known_only = TUZ_KNOWN_ONLY == 1;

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

// Notes option o, of the walk's bounded data, when it tells about booting.
[[maybe_unused]] void note_boot_option(boot_request &b, const uint8_t *o) {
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
            break;
        case DHCP_PAR_CLIENT_ARCH:
            b.asks = true;
            b.arch = dhcp_client_arch(o);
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

// Where an OFFER or ACK goes.  An ACK of the address a client already
// holds, asked for without a relay, goes to that address: a renewing client
// listens on a socket bound to it, which a broadcast never reaches.
// Everything else is broadcast.
uint32_t reply_destination(const dhcp_packet *reply, DHCP_VALUE_MESSAGE_TYPE type) {
    if (type == DHCP_ACK && reply->ciaddr != 0 && reply->giaddr == 0 &&
        reply->yiaddr == reply->ciaddr) {
        return reply->ciaddr;
    }
    return htonl(INADDR_BROADCAST);
}

// Where the ACK of the INFORM m goes: to the address that the host has,
// unless it gives none or asks for a broadcast (the flag's top bit).
uint32_t inform_destination(const dhcp_packet *m) {
    if (m->ciaddr != 0 && (m->flags & htons(0x8000)) == 0) {
        return m->ciaddr;
    }
    return htonl(INADDR_BROADCAST);
}

// Notes option o, of the walk's bounded data, when it is a server
// identifier: this server's, or the first that names another.
void note_server_id(const tuz_dhcp_server &s, const uint8_t *o, dhcp_request &r) {
    if (o[1] != 4) {
        return;
    }
    if (memcmp(o + 2, &s.server_ip, 4) == 0) {
        r.server_id = true;
    } else if (r.other == nullptr) {
        r.other = o;
    }
}

// Walks the options of the request m once into r.  Of a request that asks
// for an address (asks_address), the walk stops early, at r.stop, on an
// option 50 that is not an address (4 bytes), which leaves the request
// unanswered; of an INFORM, which asks for none, it reads on past it for
// the options asked for and the identifier.
template <bool asks_address>
[[gnu::always_inline]] inline void read_request(const tuz_dhcp_server &s, const dhcp_packet *m,
                                                const char *data_end,
                                                const tuz_reservation *reserved, dhcp_request &r) {
    r.requested = m->ciaddr;
    dhcp_option_walk w = dhcp_walk_request(m, data_end);
    for (dhcp_position k; (k = w.position()) != DHCP_AT_DONE && k != DHCP_AT_CUT; w.next()) {
        const uint8_t *o = w.at;
        if (k == DHCP_AT_PAD) {
            continue;
        }
        if constexpr (boot_files) {
            note_boot_option(r.boot, o);
        }
        if constexpr (asked_options) {
            if (o[0] == DHCP_PAR_PARAMETER_LIST) {
                note_asked(r.asked, o, reserved);
            }
        }
        if (o[0] == DHCP_PAR_REQUESTED_IP && asks_address) {
            if (o[1] != 4) {
                r.stop = o;
                return;
            }
            // 0.0.0.0 asks for nothing: the client's ciaddr stands.
            uint32_t asked;
            memcpy(&asked, o + 2, 4);
            if (asked != 0) {
                r.requested = asked;
                r.requested_ip = true;
            }
        } else if (o[0] == DHCP_PAR_HOST_NAME) {
            r.host_name = reinterpret_cast<const dhcp_par *>(o);
        } else if (o[0] == DHCP_PAR_SERVER_ID) {
            note_server_id(s, o, r);
        } else if (o[0] == DHCP_PAR_CLIENT_ID && r.client_option == nullptr &&
                   dhcp_is_client_id(o)) {
            r.client_option = o;
            r.client_id = dhcp_client_digest(o);
        }
    }
}

bool in_network(const tuz_dhcp_server &s, uint32_t addr) {
    return ((addr ^ s.server_ip) & s.netmask) == 0;
}

// True when addr is an address of the range, whether checked or not: the
// entries that the pool leases.
bool in_range(const tuz_dhcp_server &s, uint32_t addr) {
    return in_network(s, addr) && octet(addr, 3) >= s.pool_first && octet(addr, 3) <= s.pool_last;
}

// The address of the reserved client, or the one that the pool would give
// the client m of identifier digest client_id (0: none is free).
uint32_t own_address(tuz_dhcp_server &s, const dhcp_packet *m, uint64_t client_id,
                     const tuz_reservation *reserved) {
    uint32_t own = s.pool_search(m->chaddr, client_id);
    if (reserved != nullptr) {
        own = s.server_ip & s.netmask;
        reinterpret_cast<uint8_t *>(&own)[3] = reserved->host;
    }
    return own;
}

// True when the client m of identifier digest client_id may have the
// address requested.  A reserved client: its own address (own) and no
// other.  Any other client: an address of the network that the pool would
// give it, free or its own.
bool may_have(tuz_dhcp_server &s, const dhcp_packet *m, uint64_t client_id, uint32_t requested,
              const tuz_reservation *reserved, uint32_t own) {
    if (reserved != nullptr) {
        return requested == own;
    }
    return in_network(s, requested) && s.pool_ack(octet(requested, 3), m->chaddr, client_id);
}

dhcp_answer ack(uint32_t addr) {
    return {addr, octet(addr, 3), DHCP_ACK};
}

dhcp_answer nak() {
    return {0, 0, DHCP_NAK};
}

// Decides the OFFER for the DISCOVER m: the address asked for when the
// client may have it, else the reserved client's or the pool's.  yiaddr 0:
// no address to give.
dhcp_answer decide_discover(tuz_dhcp_server &s, const dhcp_packet *m, const dhcp_request &r,
                            const tuz_reservation *reserved) {
    const uint32_t own = own_address(s, m, r.client_id, reserved);
    const uint32_t requested = r.requested;
    const uint32_t given =
        requested != 0 && may_have(s, m, r.client_id, requested, reserved, own) ? requested : own;
    return {given, octet(given, 3), DHCP_OFFER};
}

// SELECTING: the client takes this server's offer of the address in its
// option 50, ACKed when it may have it.
dhcp_answer selecting(tuz_dhcp_server &s, const dhcp_packet *m, const dhcp_request &r,
                      const tuz_reservation *reserved, uint32_t own) {
    return may_have(s, m, r.client_id, r.requested, reserved, own) ? ack(r.requested) : nak();
}

// True when host is another server's to give: outside the checked range,
// and not reserved here.
bool another_servers(const tuz_dhcp_server &s, uint8_t host) {
    return on(s.pool_range_check) && (host < s.pool_first || host > s.pool_last) &&
           s.pool[host].expires != permanent;
}

// INIT-REBOOT: a client that restarted asks to keep the address of its
// option 50.  One of the network that is another server's gets no reply,
// so that servers of split ranges on one segment leave each other's clients
// alone; one of another network a NAK, since the client has moved.  Inside
// the range, an address that nobody holds is ACKed: the server speaks for
// its whole range, so that clients keep their addresses across a start
// that lost the leases.
dhcp_answer init_reboot(tuz_dhcp_server &s, const dhcp_packet *m, const dhcp_request &r,
                        const tuz_reservation *reserved, uint32_t own) {
    const uint32_t requested = r.requested;
    // A reserved client's own address is this server's, its entry or not.
    if (in_network(s, requested) && requested != own && another_servers(s, octet(requested, 3))) {
        return {0, 0, DHCP_UNKNOWN};
    }
    return selecting(s, m, r, reserved, own);
}

// Whether the client may keep its ciaddr: as it may have any address, or,
// while the pool may have forgotten leases, an address held back by a
// DECLINE, of which this client is the user whose lease the pool lost.
dhcp_answer keep_ciaddr(tuz_dhcp_server &s, const dhcp_packet *m, const dhcp_request &r,
                        const tuz_reservation *reserved, uint32_t own) {
    const uint32_t held = m->ciaddr;
    if (may_have(s, m, r.client_id, held, reserved, own) ||
        (reserved == nullptr && in_network(s, held) && s.declined_by_its_holder(octet(held, 3)))) {
        return ack(held);
    }
    return nak();
}

// RENEWING: the client asks the server that leased its ciaddr to extend it.
dhcp_answer renewing(tuz_dhcp_server &s, const dhcp_packet *m, const dhcp_request &r,
                     const tuz_reservation *reserved, uint32_t own) {
    return keep_ciaddr(s, m, r, reserved, own);
}

// REBINDING: the client's server has not answered, and it asks any server
// to extend its ciaddr.  An address that is not this server's to give gets
// a NAK, so that the client of a server that has gone starts again here.
dhcp_answer rebinding(tuz_dhcp_server &s, const dhcp_packet *m, const dhcp_request &r,
                      const tuz_reservation *reserved, uint32_t own) {
    return keep_ciaddr(s, m, r, reserved, own);
}

// How the REQUEST m came: a relay (giaddr) forwards only what a client
// broadcast.  One received straight from the client is taken as sent to
// this server, since the receive does not show the datagram's destination.
bool came_broadcast(const dhcp_packet *m) {
    return m->giaddr != 0;
}

// Decides the reply to the REQUEST m, read into r, by its client state.  A
// REQUEST in none asks for nothing that this server could confirm: a NAK.
dhcp_answer decide_request(tuz_dhcp_server &s, const dhcp_packet *m, const dhcp_request &r,
                           const tuz_reservation *reserved) {
    const uint32_t own = own_address(s, m, r.client_id, reserved);
    switch (dhcp_request_state_of(r.server_id, r.requested_ip, m->ciaddr, came_broadcast(m))) {
        case DHCP_REQUEST_SELECTING:
            return selecting(s, m, r, reserved, own);
        case DHCP_REQUEST_INIT_REBOOT:
            return init_reboot(s, m, r, reserved, own);
        case DHCP_REQUEST_RENEWING:
            return renewing(s, m, r, reserved, own);
        case DHCP_REQUEST_REBINDING:
            return rebinding(s, m, r, reserved, own);
        default:
            return nak();
    }
}

// Leases the answer's address to the client of the request r as offered or
// leased.  Returns when the lease ends on the pool's clock.
int64_t record_lease(tuz_dhcp_server &s, const dhcp_answer &a, const uint8_t *chaddr,
                     const dhcp_request &r) {
    return s.pool_assign(a.host, chaddr, a.type == DHCP_ACK ? LEASE_ACKED : LEASE_OFFERED,
                         r.host_name, r.client_id);
}

// The boot file of the reply, or nullptr.
const char *reply_boot_file(const dhcp_request &r) {
    if constexpr (boot_files) {
        return boot_file(r.boot);
    }
    return nullptr;
}

// Sends the reply m of size bytes to port 68 at to and counts it, noting
// the send for the trace.
inline void send_reply(tuz_dhcp_server &s, const dhcp_packet *m, size_t size,
                       DHCP_VALUE_MESSAGE_TYPE type, uint32_t to, tuz_dhcp_trace &trace) {
    sockaddr_in dest;
    memset(&dest, 0, sizeof dest);
    dest.sin_family = AF_INET;
    dest.sin_port = htons(68);
    dest.sin_addr.s_addr = to;
    const ssize_t sent =
        sendto(s.so, m, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&dest), sizeof dest);
    trace.reply_size = static_cast<int64_t>(size);
    trace.sent = sent;
    if (sent <= 0) {
        trace.send_errno = errno;
        s.count(DHCP_COUNT_SEND_ERRORS);
    } else {
        s.count(sent_count[type]);
    }
}

// False, noted in trace, for a client that a build answering reserved
// clients only does not know.
bool known(const tuz_reservation *reserved, tuz_dhcp_trace &trace) {
    if (known_only && reserved == nullptr) {
        trace.outcome = DHCP_TRACE_UNKNOWN_CLIENT;
        return false;
    }
    return true;
}

// Notes in trace the reply sent, of type giving yiaddr, with the reserved
// client's name.
void note_reply(tuz_dhcp_trace &trace, DHCP_VALUE_MESSAGE_TYPE type, uint32_t yiaddr,
                const tuz_reservation *reserved) {
    trace.outcome = DHCP_TRACE_REPLIED;
    trace.reply = type;
    trace.yiaddr = yiaddr;
    if (reserved != nullptr && reserved->host_name_option[0] != 0) {
        trace.host_name = reserved->host_name_option + 2;
    }
}

// Sends a NAK to the request m, read into r, broadcast, since its client
// may not have the address it asked about.
void refuse_with_nak(tuz_dhcp_server &s, dhcp_packet *m, char *buffer_end, const dhcp_request &r,
                     tuz_dhcp_trace &trace) {
    const size_t size = write_nak(s, m, buffer_end, r);
    send_reply(s, m, size, DHCP_NAK, htonl(INADDR_BROADCAST), trace);
    note_reply(trace, DHCP_NAK, 0, nullptr);
}

// Sends the OFFER or ACK a to the request m, read into r, its address
// leased first.  Inlined into both its callers: called, it would cost each
// message some 30 instructions more, a twentieth of the whole, for its
// arguments and the registers it saves.
[[gnu::always_inline]] inline void answer(tuz_dhcp_server &s, dhcp_packet *m, char *buffer_end,
                                          const dhcp_answer &a, const dhcp_request &r,
                                          const tuz_reservation *reserved, tuz_dhcp_trace &trace) {
    trace.lease_end = record_lease(s, a, m->chaddr, r);
    trace.leased = 1;
    trace.boot_file = reply_boot_file(r);
    const size_t size = write_reply(s, m, buffer_end, a, r, reserved, trace.boot_file);
    send_reply(s, m, size, a.type, reply_destination(m, a.type), trace);
    note_reply(trace, a.type, a.yiaddr, reserved);
}

// The room that a probing build's record keeps after the datagram for the
// addresses held back while the message is handled.
#if TUZ_PROBE
constexpr size_t conflicts_room = sizeof(tuz_dhcp_server::conflicts);
#else
constexpr size_t conflicts_room = 0;
#endif

// The bytes of the datagram that its trace keeps: all of it, up to what a
// record of the console holds.
size_t traced_bytes(const char *packet, const char *buffer_end, const char *data_end) {
    const size_t most = sink_record_most - sizeof(tuz_dhcp_trace) - conflicts_room;
    if (data_end < packet || data_end > buffer_end) {
        return 0;
    }
    const size_t n = static_cast<size_t>(data_end - packet);
    return n < most ? n : most;
}

}  // namespace

dhcp_request_state dhcp_request_state_of(bool server_id, bool requested_ip, uint32_t ciaddr,
                                         bool broadcast) {
    if (requested_ip) {
        return server_id ? DHCP_REQUEST_SELECTING : DHCP_REQUEST_INIT_REBOOT;
    }
    if (ciaddr != 0) {
        return broadcast ? DHCP_REQUEST_REBINDING : DHCP_REQUEST_RENEWING;
    }
    return DHCP_REQUEST_NO_STATE;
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
    tuz_dhcp_trace trace{};
#if TUZ_PROBE
    conflict_count = 0;
    conflict_asked = 0;
#endif
    char *record = trace_begin(packet, buffer_end, data_end);
    const int result = handle(packet, buffer_end, data_end, trace);
    trace_end(record, traced_bytes(packet, buffer_end, data_end), trace);
    return result;
}

const uint8_t *tuz_dhcp_server::check_request(const char *packet, const char *buffer_end,
                                              const char *data_end) {
    const dhcp_packet *m = reinterpret_cast<const dhcp_packet *>(packet);
    if (data_end - packet < min_message || data_end > buffer_end) {
        count(DHCP_COUNT_DROPPED_SHORT);
        return nullptr;
    }
    if (memcmp(m->magic_cookie, magic_cookie, 4) != 0) {
        count(DHCP_COUNT_DROPPED_BAD_COOKIE);
        return nullptr;
    }
    if (m->op != 1) {
        count(DHCP_COUNT_DROPPED_NOT_REQUEST);
        return nullptr;
    }
    const uint8_t *type_option = dhcp_find_message_type(m, data_end);
    if (type_option == nullptr) {
        count(DHCP_COUNT_DROPPED_NO_MESSAGE_TYPE);
    }
    return type_option;
}

int tuz_dhcp_server::handle(char *packet, char *buffer_end, char *data_end, tuz_dhcp_trace &trace) {
    const uint8_t *type_option = check_request(packet, buffer_end, data_end);
    if (type_option == nullptr) {
        return 0;
    }
    dhcp_packet *m = reinterpret_cast<dhcp_packet *>(packet);
    // An all-zero hardware address is no client's: the pool writes it into
    // entries that name nobody, declined ones among them, which such a
    // sender would otherwise find as its own.  A sender known by its client
    // identifier is served all the same, and finds only entries of that
    // identifier (lease_names_client).
    static const uint8_t nobody[6] = {};
    if (same_chaddr(m->chaddr, nobody) && dhcp_request_client_id(m, data_end) == 0) {
        count(DHCP_COUNT_DROPPED_ZERO_HARDWARE_ADDRESS);
        trace.outcome = DHCP_TRACE_NOBODY;
        return 0;
    }
    trace.outcome = DHCP_TRACE_NOT_ANSWERED;
    switch (type_option[2]) {
        case DHCP_DISCOVER:
            count(DHCP_COUNT_RECEIVED_DISCOVER);
            return offer(m, buffer_end, data_end, trace);
        case DHCP_REQUEST:
            count(DHCP_COUNT_RECEIVED_REQUEST);
            return acknowledge(m, buffer_end, data_end, trace);
        case DHCP_DECLINE:
            count(DHCP_COUNT_RECEIVED_DECLINE);
            decline(m, data_end);
            return 0;
        case DHCP_RELEASE:
            count(DHCP_COUNT_RECEIVED_RELEASE);
            trace.released = release(m, data_end);
            return 0;
        case DHCP_INFORM:
            count(DHCP_COUNT_RECEIVED_INFORM);
            return inform(m, buffer_end, data_end, trace);
        default:
            count(DHCP_COUNT_RECEIVED_OTHER);
            return 0;
    }
}

int tuz_dhcp_server::offer(dhcp_packet *packet, char *buffer_end, char *data_end,
                           tuz_dhcp_trace &trace) {
    const tuz_reservation *reserved = tuz_reservation_of(packet->chaddr);
    if (!known(reserved, trace)) {
        return -1;
    }
    dhcp_request r{};
    read_request<true>(*this, packet, data_end, reserved, r);
    if (r.stop != nullptr) {
        // The walk may have stopped before the identifier.
        return refuse(packet, r.stop, dhcp_request_client_id(packet, data_end), trace);
    }
    trace.requested = r.requested;
    const dhcp_answer a = decide_discover(*this, packet, r, reserved);
    if (a.yiaddr == 0) {
        count(DHCP_COUNT_UNANSWERED_RANGE_EXHAUSTED);
        trace.outcome = DHCP_TRACE_EXHAUSTED;
        return -1;
    }
    answer(*this, packet, buffer_end, a, r, reserved, trace);
    return 0;
}

int tuz_dhcp_server::acknowledge(dhcp_packet *packet, char *buffer_end, char *data_end,
                                 tuz_dhcp_trace &trace) {
    const tuz_reservation *reserved = tuz_reservation_of(packet->chaddr);
    if (!known(reserved, trace)) {
        return -1;
    }
    dhcp_request r{};
    read_request<true>(*this, packet, data_end, reserved, r);
    // Naming another server, the client takes that server's offer: the
    // request is not this server's.  The walk stops at no option after it.
    const uint8_t *stop = r.other != nullptr ? r.other : r.stop;
    if (stop != nullptr) {
        return refuse(packet, stop, dhcp_request_client_id(packet, data_end), trace);
    }
    trace.requested = r.requested;
    const dhcp_answer a = decide_request(*this, packet, r, reserved);
    if (a.type == DHCP_UNKNOWN) {
        count(DHCP_COUNT_UNANSWERED_OUTSIDE_RANGE);
        trace.outcome = DHCP_TRACE_OUTSIDE_RANGE;
        return -1;
    }
    if (a.type == DHCP_NAK) {
        refuse_with_nak(*this, packet, buffer_end, r, trace);
        return 0;
    }
    answer(*this, packet, buffer_end, a, r, reserved, trace);
    return 0;
}

int tuz_dhcp_server::inform(dhcp_packet *packet, char *buffer_end, char *data_end,
                            tuz_dhcp_trace &trace) {
    const tuz_reservation *reserved = tuz_reservation_of(packet->chaddr);
    if (!known(reserved, trace)) {
        return -1;
    }
    // Read for the options it asks for; it asks for no address.
    dhcp_request r{};
    read_request<false>(*this, packet, data_end, reserved, r);
    const uint32_t to = inform_destination(packet);
    const size_t size = write_informed(*this, packet, buffer_end, r, reserved);
    send_reply(*this, packet, size, DHCP_ACK, to, trace);
    note_reply(trace, DHCP_ACK, 0, reserved);
    return 0;
}

int tuz_dhcp_server::refuse(const dhcp_packet *packet, const uint8_t *stop, uint64_t client_id,
                            tuz_dhcp_trace &trace) {
    trace.outcome = DHCP_TRACE_STOPPED;
    trace.walk_stop = static_cast<uint16_t>(stop - reinterpret_cast<const uint8_t *>(packet));
    if (stop[0] == DHCP_PAR_REQUESTED_IP) {
        count(DHCP_COUNT_UNANSWERED_BAD_REQUESTED_ADDRESS);
        return -1;
    }
    // The client has chosen another server's offer: whatever it was offered
    // or held here is no longer in use.
    trace.released = pool_release(packet->chaddr, client_id);
    count(DHCP_COUNT_UNANSWERED_OTHER_SERVER);
    return -1;
}

char *tuz_dhcp_server::trace_begin(const char *packet, const char *buffer_end,
                                   const char *data_end) {
    if (!on(print)) {
        return nullptr;
    }
    const size_t n = traced_bytes(packet, buffer_end, data_end);
    char *record =
        static_cast<char *>(sink_record_begin(sizeof(tuz_dhcp_trace) + n + conflicts_room));
    if (record != nullptr) {
        memcpy(record + sizeof(tuz_dhcp_trace), packet, n);
    }
    return record;
}

void tuz_dhcp_server::trace_end(char *record, size_t n, tuz_dhcp_trace &trace) {
    if (record != nullptr) {
        trace.traced = 1;
#if TUZ_PROBE
        // After the datagram, which the record holds whole.
        trace.server_ip = server_ip;
        trace.conflicts = conflict_count;
        trace.conflict_asked = conflict_asked;
        memcpy(record + sizeof trace + n, conflicts, conflict_count * sizeof conflicts[0]);
        n += conflict_count * sizeof conflicts[0];
#endif
    } else if (trace.outcome == DHCP_TRACE_REPLIED && trace.sent <= 0 && !on(print)) {
        // A failed send is reported with the trace off too.
        record = static_cast<char *>(sink_record_begin(sizeof trace));
        n = 0;
    }
    if (record == nullptr) {
        return;
    }
    if (trace.leased && trace.lease_end != permanent) {
        // Shown as the Unix time the lease ends, which readers can compare
        // with their own clock.
        trace.lease_end = tuz_clock_wall(trace.lease_end, tuz_clock_now());
    }
    memcpy(record, &trace, sizeof trace);
    sink_record_end(sizeof trace + n, tuz_dhcp_trace_render);
}

void tuz_dhcp_server::decline(const dhcp_packet *packet, const char *data_end) {
    const uint8_t *option = dhcp_find_option(
        packet, data_end, [](const uint8_t *o) { return o[0] == DHCP_PAR_REQUESTED_IP; });
    if (option == nullptr || option[1] != 4) {
        return;
    }
    uint32_t declined;
    memcpy(&declined, option + 2, 4);
    uint8_t host = octet(declined, 3);
    if (!in_range(*this, declined) ||
        !pool_holds(host, packet->chaddr, dhcp_request_client_id(packet, data_end))) {
        return;
    }
    lease_entry held{};
    held.expires = tuz_clock_now() + lease_time;
    held.state = LEASE_DECLINED;
    pool_store(host, held);
}

uint32_t tuz_dhcp_server::release(const dhcp_packet *packet, const char *data_end) {
    const uint8_t *id = dhcp_find_option(
        packet, data_end, [](const uint8_t *o) { return o[0] == DHCP_PAR_SERVER_ID; });
    const uint32_t held = packet->ciaddr;
    const uint8_t host = octet(held, 3);
    if (id == nullptr || id[1] != 4 || memcmp(id + 2, &server_ip, 4) != 0 ||
        !in_range(*this, held) ||
        !pool_holds(host, packet->chaddr, dhcp_request_client_id(packet, data_end))) {
        count(DHCP_COUNT_RELEASES_IGNORED);
        return 0;
    }
    // Ended now, it is the free entry given last to any other client, and
    // its own client, which it still names, finds it first.
    lease_entry freed = pool[host];
    freed.expires = tuz_clock_now();
    freed.state = LEASE_FREE;
    pool_store(host, freed);
    return held;
}
