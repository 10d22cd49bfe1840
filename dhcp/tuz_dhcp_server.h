// The DHCP service: the server record with its network profile and address
// pool, the lease table's layout and counters, and the handling of one
// received message (its layout: tuz_dhcp_packet.h).
//
// One instance, tuz_dhcpd, serves the whole process.  It has no lock: the
// listener writes its settings before the worker starts, and from then on
// only the one serving worker touches it.
#ifndef TUZ_DHCP_TUZ_DHCP_SERVER_H_
#define TUZ_DHCP_TUZ_DHCP_SERVER_H_

#include <cstddef>
#include <cstdint>

#include "dhcp/tuz_dhcp_packet.h"
#include "dhcp/tuz_probe_marks.h"
#include "support/tuz_counter.h"
#include "tuz_config.h"

struct tuz_dhcp_trace;

// The client states of RFC 2131 in which a client sends a REQUEST, as the
// server tells them apart.
enum dhcp_request_state : uint8_t {
    DHCP_REQUEST_NO_STATE = 0,  // none: nothing asked for, no address held
    DHCP_REQUEST_SELECTING,     // taking this server's offer: option 54 and option 50
    DHCP_REQUEST_INIT_REBOOT,   // restarted, asking to keep its address: option 50 alone
    DHCP_REQUEST_RENEWING,      // ciaddr, sent to this server
    DHCP_REQUEST_REBINDING,     // ciaddr, broadcast to any server
};

// The state of a REQUEST that carries this server's identifier (server_id),
// an option 50 (requested_ip) and ciaddr, and that came broadcast or not.
// Option 50 decides between SELECTING and INIT-REBOOT by the server
// identifier; without it, a ciaddr is a client renewing (sent to this
// server) or rebinding (broadcast), whether it names a server or not, since
// some clients name the server that they renew with.
dhcp_request_state dhcp_request_state_of(bool server_id, bool requested_ip, uint32_t ciaddr,
                                         bool broadcast);

// How an entry was last given.  While its lease runs the entry is offered,
// leased (acknowledged), declined, held back as in use by a host that
// claimed it by ARP (a probing build's) or reserved; once it has ended the
// entry is free whatever this says.
enum lease_state : uint8_t {
    LEASE_FREE = 0,
    LEASE_OFFERED = 1,
    LEASE_ACKED = 2,
    LEASE_DECLINED = 3,
    LEASE_RESERVED = 4,
    LEASE_IN_USE = 5,
};

// The lease of one host number.
struct lease_entry {
    int64_t expires;        // free from this tuz_clock_now() on; INT64_MAX: permanent
    uint8_t chaddr[6];      // client it was last given or reserved to
    uint8_t state;          // lease_state
    uint8_t host_name_len;  // bytes of host_name in use, at most 32
    char host_name[32];     // the client's option 12 as sent, cut; not terminated
    uint64_t client_id;     // digest of the client's option 61 (dhcp_client_digest); 0: none
    uint8_t unused[8];      // room for what the entry may later keep; zero
};

// 64 bytes, which divide any page: an entry that the lease file holds at a
// multiple of 64 lies within one page, which a power cut never tears.
static_assert(sizeof(lease_entry) == 64);

// The pool with what keeps each entry whole while it changes.  It lives in
// the server's own memory or in the lease file's mapping, and the service
// stores into it the same way in both.
//  - A process killed while it changes entry n leaves undo_host at n + 1
//    and the entry as it was in undo: whoever maps the table next puts it
//    back (tuz_lease_file.h).  So an entry is only ever as it was or as it
//    became.
//  - A reader in another process copies entry n while seq[n] is even and
//    the same before and after its copy; the one writer makes it odd for
//    the time of the change.  The lease file's header, which only a start
//    changes, is kept so by header_seq.
struct lease_table {
    uint32_t seq[256];
    uint32_t undo_host;   // host number + 1 of the entry being changed; 0: none
    uint32_t header_seq;  // the lease file's header's, kept as seq[n] is for entry n
    uint8_t unused[24];   // puts undo and the entries at multiples of 64 in the lease file
    lease_entry undo;
    lease_entry entries[256];  // indexed by host number
};

// What the service counts: indexes of dhcp_counters::count.  Every datagram
// handed to process_packet is counted once, as received or dropped; every
// DISCOVER, REQUEST and INFORM received once more, as sent, unanswered or a
// send error.
enum dhcp_count : uint8_t {
    // Received, by the value of option 53 (other: any type but these five).
    DHCP_COUNT_RECEIVED_DISCOVER,
    DHCP_COUNT_RECEIVED_REQUEST,
    DHCP_COUNT_RECEIVED_DECLINE,
    DHCP_COUNT_RECEIVED_RELEASE,
    DHCP_COUNT_RECEIVED_INFORM,
    DHCP_COUNT_RECEIVED_OTHER,
    // Dropped unread, by the check it failed: shorter than the fixed part
    // and option 53, a wrong magic cookie, op other than 1 (a reply), no
    // option 53 of length 1 before the end option or before an option that
    // runs past the data, a hardware address of zeros.
    DHCP_COUNT_DROPPED_SHORT,
    DHCP_COUNT_DROPPED_BAD_COOKIE,
    DHCP_COUNT_DROPPED_NOT_REQUEST,
    DHCP_COUNT_DROPPED_NO_MESSAGE_TYPE,
    DHCP_COUNT_DROPPED_ZERO_HARDWARE_ADDRESS,
    // Replies sent, by type (an INFORM's ACK among the ACKs).
    DHCP_COUNT_SENT_OFFER,
    DHCP_COUNT_SENT_ACK,
    DHCP_COUNT_SENT_NAK,
    // A DISCOVER or REQUEST given no reply: no address was free, the
    // REQUEST named another server, option 50 was not 4 bytes long, an
    // INIT-REBOOT asked for an address of the network outside the range.
    DHCP_COUNT_UNANSWERED_RANGE_EXHAUSTED,
    DHCP_COUNT_UNANSWERED_OTHER_SERVER,
    DHCP_COUNT_UNANSWERED_BAD_REQUESTED_ADDRESS,
    DHCP_COUNT_UNANSWERED_OUTSIDE_RANGE,
    // RELEASEs that freed nothing: not from the holder of a running lease
    // of the range, or not naming this server.
    DHCP_COUNT_RELEASES_IGNORED,
    // A reply whose send failed.
    DHCP_COUNT_SEND_ERRORS,
    // Messages whose trace the console did not take (support/tuz_sink.h).
    DHCP_COUNT_UNTRACED,
    // Moves of the socket to an interface made again (written by the main
    // thread, which follows the interface, and by no other).
    DHCP_COUNT_INTERFACE_MOVES,
    // Starts that found the lease file trusted, and kept its leases.
    DHCP_COUNT_STARTS_WITH_LEASES,
    // The Unix time of the last start: set, not counted.
    DHCP_COUNT_START_TIME,
#if TUZ_PROBE
    // Addresses held back as in use, by how the prober found them: an
    // answer to its probe, or a host's own ARP.
    DHCP_COUNT_CONFLICTS_PROBE,
    DHCP_COUNT_CONFLICTS_PASSIVE,
    // ARP claims not believed, from a host that claims more addresses than
    // any one host uses (written by the prober's thread, and by no other).
    DHCP_COUNT_CONFLICTS_IGNORED,
#endif
    DHCP_COUNTS,
};

// The counts, in the server's own memory or in the lease file's mapping,
// kept like the pool.  Each is written by one thread, the serving worker
// unless said otherwise, with plain stores (support/tuz_counter.h), and
// read by --metrics in another process.
struct dhcp_counters {
    tuz_counter count[DHCP_COUNTS];
};

class tuz_dhcp_server {
  public:
    // Defaults: empty address lists, server_ip 0.0.0.0, boot_server
    // TUZ_BOOT_SERVER (0 when empty), netmask 255.255.255.0, lease 3600 s,
    // range 101..199 checked, trace off.
    tuz_dhcp_server();
    // A copy holds a copy of the pool and the counters in its own memory,
    // wherever the original's live.
    tuz_dhcp_server(const tuz_dhcp_server &other);
    tuz_dhcp_server &operator=(const tuz_dhcp_server &other);

    // Handles the datagram at packet, received data up to data_end, in a
    // buffer that ends at buffer_end, in stages that each do one thing:
    // check_request, then by type offer, acknowledge, decline, release or
    // inform.  With print on, the datagram and what was decided go to the
    // console as one record (tuz_dhcp_trace.h), which the console's writer
    // renders; this thread only copies.  A DISCOVER is answered with an
    // OFFER, a REQUEST with an ACK or a NAK by its client state, an INFORM
    // with an ACK that leases nothing; the reply is built in place and sent
    // to port 68 on so: to the client's ciaddr for an ACK of that very
    // address asked for without a relay (giaddr 0) and for an INFORM's ACK,
    // else broadcast.  A DECLINE and a RELEASE get no reply (see decline and
    // release).  Returns 0 when the message was dropped or a reply was sent
    // (even if the send failed), -1 when a DISCOVER, REQUEST or INFORM gets
    // no reply.  A REQUEST naming another server (option 54) gets none
    // either, and frees the client's entry (see pool_release).
    int process_packet(char *packet, char *buffer_end, char *data_end);

    // The option 53 of a datagram that is a request to handle; nullptr, with
    // the reason counted, for one too short, with a bad cookie, a reply, or
    // without option 53.
    const uint8_t *check_request(const char *packet, const char *buffer_end, const char *data_end);
    // Handles a datagram by its type, noting in trace what was decided.
    int handle(char *packet, char *buffer_end, char *data_end, tuz_dhcp_trace &trace);
    // Answers a validated DISCOVER with an OFFER, as its stages: the
    // options read once, the address decided, the lease recorded, the reply
    // written and sent.  A DISCOVER that asks for an address it may not have
    // is offered the pool's all the same, since a selecting client ignores a
    // NAK.
    int offer(dhcp_packet *packet, char *buffer_end, char *data_end, tuz_dhcp_trace &trace);
    // Answers a validated REQUEST by its client state (dhcp_request_state_of),
    // in the same stages as offer: an ACK of the address that the client
    // may have, a NAK, or, for an INIT-REBOOT to keep an address of the
    // network outside the range that is not reserved here, no reply, since
    // that client is another server's.  A NAK leases nothing.
    int acknowledge(dhcp_packet *packet, char *buffer_end, char *data_end, tuz_dhcp_trace &trace);
    // Answers a validated INFORM from a host that has its address already
    // (ciaddr) with an ACK that gives it no address (yiaddr 0) and no lease
    // time, but the other options of an ACK and those it asks for.  The pool
    // is not touched.
    int inform(dhcp_packet *packet, char *buffer_end, char *data_end, tuz_dhcp_trace &trace);
    // Leaves unanswered a request whose option walk stopped at stop: an
    // option 50 that is no address, or an option 54 naming another server,
    // which frees the entry of the client (client_id: its identifier's
    // digest, or 0).  Returns -1.
    int refuse(const dhcp_packet *packet, const uint8_t *stop, uint64_t client_id,
               tuz_dhcp_trace &trace);
    // With print on, room for the trace's record of the datagram in the
    // console's message, the datagram copied into it before the reply is
    // built over it; nullptr with print off or when the console drops the
    // message.
    char *trace_begin(const char *packet, const char *buffer_end, const char *data_end);
    // Hands the record begun (n bytes of datagram) to the console with
    // trace; with print off, a failed send alone gets a record.
    void trace_end(char *record, size_t n, tuz_dhcp_trace &trace);

    // Handles a validated DECLINE: when its option 50 (length 4) names an
    // address of the range leased to this very client, that entry is held
    // back from everyone for lease_time seconds and forgets the client, so
    // that the client's next DISCOVER gets another address.  Any other
    // DECLINE changes nothing, so that no client can block another's address.
    // The client is known as a DISCOVER's is (lease_names_client).
    void decline(const dhcp_packet *packet, const char *data_end);
    // Handles a validated RELEASE: when it names this server (option 54) and
    // its ciaddr is an address of the range whose lease runs for this very
    // client (pool_holds), that entry is free at once and keeps its client,
    // so that the client is given it again first.  Returns the address
    // freed; 0, with the RELEASE counted as ignored, when it frees nothing.
    uint32_t release(const dhcp_packet *packet, const char *data_end);

    // Appends option code at cursor from the settings, writing nothing at or
    // past end.  Returns 0 and moves cursor past the option (codes it does not
    // know append nothing), or -1 with cursor unchanged when it does not fit.
    int append_par(dhcp_par *&cursor, char *end, DHCP_PAR code);
    // Appends the options of every OFFER and ACK, in their order, each as
    // append_par writes it: subnet mask, server identifier, lease time,
    // routers, DNS servers, NetBIOS name servers, domain name.
    void append_standard(dhcp_par *&cursor, char *end);
    // The same but for the lease time, which the ACK of an INFORM must not
    // carry: it gives no lease.
    void append_informed(dhcp_par *&cursor, char *end);

    // Returns the address for the client with hardware address chaddr (6
    // bytes) and identifier digest client_id (0: none; lease_names_client
    // says which entry is its own): its own entry of the range, else the
    // entry free longest.  0
    // when none is free.  It changes no entry: a search whose address is not
    // given leaves the pool as it was, but for a probing build's, which
    // holds back each free entry that it would pick and that another host
    // is using (pool_hold_back), and picks again.  It notes the client's own
    // entry in pool_held for the pool_assign or pool_release that follows.
    uint32_t pool_search(const uint8_t *chaddr, uint64_t client_id = 0);
    // True when host may be given to the client chaddr, client_id: inside the range (when
    // pool_range_check is on) and free or the client's own.  A probing
    // build holds back a free one that another host is using, and refuses
    // it.
    bool pool_ack(uint8_t host, const uint8_t *chaddr, uint64_t client_id = 0);
    // A probing build's: when the free entry host is marked in use
    // (tuz_probe_marks) by a host other than the client chaddr, and other
    // than the entry's own client seen while its lease ran, holds it back
    // until probe_hold_end as LEASE_IN_USE, naming the host that uses it
    // (which finds it as its own), counts the conflict by how it was found
    // (unless the entry was that host's hold already)
    // and returns true, noting it in conflicts, and in conflict_asked
    // whether it was the address asked for (asked: pool_ack's).  Else
    // false, changing nothing.  Defined in a probing build only.
    bool pool_hold_back(uint8_t host, int64_t now, const uint8_t *chaddr, uint8_t asked);
    // Leases host to the client chaddr, client_id for lease_time seconds as state (offered or
    // leased), unless it is permanent, with the client's option 12 (host_name,
    // nullptr when it sent none: a name the entry already holds for this
    // client is kept).  The client's entry that the last pool_search found,
    // when it is another and not permanent, is freed and forgets the client,
    // so that a client holds one entry of the range: the one given last.
    // Returns when host's lease ends now, on tuz_clock_now()'s clock
    // (INT64_MAX: permanent).
    int64_t pool_assign(uint8_t host, const uint8_t *chaddr, lease_state state,
                        const dhcp_par *host_name, uint64_t client_id = 0);
    // Frees the entry of the range that names the client, as
    // pool_reservation_delete does, unless it is permanent; the one pass of
    // pool_search finds it.  For a client that has taken another server's
    // offer: the address it was offered or held here is no longer in use.
    // Returns the address freed, or 0 when none was.
    uint32_t pool_release(const uint8_t *chaddr, uint64_t client_id);
    // True when the lease of host runs, not for good, and names the client
    // chaddr with identifier digest client_id (lease_names_client): the
    // client may give it up or decline it.
    bool pool_holds(uint8_t host, const uint8_t *chaddr, uint64_t client_id);
    // Gives host to the client for good.
    void pool_reservation_add(uint8_t host, const uint8_t *chaddr);
    // Frees host and forgets its client.
    void pool_reservation_delete(uint8_t host);
    // Frees every entry.
    void pool_reset();
    // True when host is held back by a DECLINE while leases from before the
    // start may be unknown (leases_unknown_until): the address was seen in
    // use, and the client renewing it is that user, whose lease the pool
    // forgot.
    bool declined_by_its_holder(uint8_t host);
    // Makes table the pool, as it is: the lease file's mapping, say.
    void pool_attach(lease_table *table);
    // Writes e into entry host so that a process killed at any point leaves
    // the entry as it was or as e, and a reader never copies half of it.
    // Every change of an entry goes through here.
    void pool_store(uint8_t host, const lease_entry &e);
    // Adds one to count c: the worker's plain store, no system call.
    void count(dhcp_count c) { counters->count[c]++; }

    // Address lists end at their first zero slot, or after 8 addresses.
    char domain_name[64];  // option 15, NUL-terminated
    uint32_t addr_any;
    uint32_t addr_broadcast;
    uint32_t netmask;
    uint32_t server_ip;
    uint32_t boot_server;  // siaddr of a reply that gives a boot file; 0: server_ip
    uint32_t routers[8];
    uint32_t dns_servers[8];
    uint32_t netbios_name_servers[8];
    uint32_t lease_time;      // seconds, host byte order
    lease_entry *pool;        // 256 entries, indexed by host number: leases->entries
    lease_table *leases;      // own_leases, or the lease file's
    dhcp_counters *counters;  // own_counters, or the lease file's
    uint8_t pool_first;
    uint8_t pool_last;         // inclusive
    uint8_t pool_range_check;  // flag: on only when 1
    int32_t so;
    uint8_t print;  // flag: on only when 1
    // The entry of the range naming the client of the last pool_search, as
    // its scan found it; -1: none.
    int16_t pool_held;
    // Until this tuz_clock_now() reading, addresses leased before the start
    // may still be in use unbeknown to the pool: a start that found no
    // leases sets it a lease time ahead.  0: the pool knows every lease.
    int64_t leases_unknown_until;
#if TUZ_PROBE
    // What pool_hold_back held back while the message in hand was handled,
    // in order, for its trace; process_packet empties it.  The range has
    // at most 256 entries, each held back once.
    pool_conflict conflicts[256];
    uint16_t conflict_count;
    uint8_t conflict_asked;  // 1: the last is the address asked for (pool_ack's)
#endif
    lease_table own_leases;
    dhcp_counters own_counters;
};

extern tuz_dhcp_server tuz_dhcpd;

#endif  // TUZ_DHCP_TUZ_DHCP_SERVER_H_
