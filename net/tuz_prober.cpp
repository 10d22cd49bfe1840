#include "net/tuz_prober.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "dhcp/tuz_dhcp_server.h"
#include "net/tuz_arp_socket.h"
#include "support/tuz_clock.h"
#include "support/tuz_console.h"
#include "support/tuz_sink.h"
#include "sync/tuz_thread.h"

namespace {

// How often the pool's lease ends and marks are looked at while nothing
// else wakes the prober, and how often the interface is looked up while
// no kernel watch tells of its changes or its socket is refused.
const int64_t look_ms = 5000;
const int64_t retry_ms = 1000;
const int64_t never = INT64_MAX;

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const unsigned chosen_most = prober_ahead + prober_rechecks_most;

// The prober of the one daemon, on its thread.
struct prober {
    prober_view view;
    uint32_t server_ip;
    char interface[IF_NAMESIZE];  // empty: the one holding server_ip
    unsigned index;               // the interface probed on; 0: none
    uint8_t chosen[chosen_most];  // the addresses checked at the last look
    unsigned chosen_count;
    int so;         // -1: none
    int watch;      // the kernel's news of links and addresses; -1: none
    bool reported;  // the socket's failure was reported
    tuz_counter *ignored;
    tuz_thread thread;
};

prober the_prober;

// Moves the socket to the interface when it is another than the one probed
// on: the same look-up as the served socket's.
void follow(prober &p) {
    char name[IF_NAMESIZE] = "?";
    const unsigned index = arp_socket_interface(p.interface, p.server_ip, name);
    if (index == p.index && (p.so != -1 || index == 0)) {
        return;
    }
    if (p.so != -1) {
        close(p.so);
        p.so = -1;
    }
    p.index = index;
    if (index == 0) {
        return;
    }
    const int status = arp_socket_open(index, &p.so, p.view.mac);
    if (status != 0) {
        if (!p.reported) {
            print_format_inline(status, arp_socket_open_call);
            sink_print(
                L"!! probe: serving without checking addresses by ARP; trying again "
                L"every second\n");
            p.reported = true;
        }
        p.so = -1;
        return;
    }
    sink_print(L":: probe: checking %u addresses ahead by ARP on %s (index %u)\n", prober_ahead,
               name, index);
    p.reported = false;
}

// When the interface is looked up next after a look at ms: never while the
// kernel tells of its changes and the socket is open or has no interface.
int64_t next_follow(const prober &p, int64_t ms) {
    return p.watch != -1 && (p.so != -1 || p.index == 0) ? never : ms + retry_ms;
}

// Makes the n addresses at next the ones checked.  A check of an address
// that left the list, handed out, ends unfinished: taken up again, it
// starts from its first probe.
void keep_chosen(prober &p, const uint8_t *next, unsigned n) {
    for (unsigned i = 0; i < p.chosen_count; i++) {
        if (memchr(next, p.chosen[i], n) == nullptr) {
            p.view.checks[p.chosen[i]].sent = 0;
        }
    }
    memcpy(p.chosen, next, n);
    p.chosen_count = n;
}

// Sends the next probe of the check of host.
void probe(prober &p, uint8_t host, int64_t ms) {
    probe_check &c = p.view.checks[host];
    if (c.sent == 0) {
        c.started_ms = ms;
    }
    c.sent++;
    uint32_t target = p.view.network;
    reinterpret_cast<uint8_t *>(&target)[3] = host;
    uint8_t packet[arp_packet_size];
    arp_probe_write(packet, sizeof packet, p.view.mac, target);
    arp_socket_send(p.so, p.index, packet, sizeof packet);
}

// Moves on the check of each address ahead and of each marked one due a
// check again, sending its probes; an address that no host answered is
// free, its mark with it.  Returns when a check asks for something next.
int64_t check(prober &p, int64_t ms) {
    uint8_t next[chosen_most];
    const int64_t now = tuz_clock_now();
    unsigned n = prober_choose(tuz_marks.lease_end, tuz_marks, p.view.first, p.view.last, now,
                               p.view.lease_time, next, prober_ahead);
    n += prober_rechecks(tuz_marks.lease_end, tuz_marks, p.view.first, p.view.last, now,
                         p.view.lease_time, next + n, prober_rechecks_most);
    keep_chosen(p, next, n);
    int64_t due = never;
    for (unsigned i = 0; i < n; i++) {
        probe_check &c = p.view.checks[next[i]];
        switch (prober_step(c, ms)) {
            case PROBE_STEP_SEND:
                probe(p, next[i], ms);
                break;
            case PROBE_STEP_FREE:
                c.done_ms = ms;
                c.sent = 0;
                tuz_marks.clear(next[i]);
                break;
            case PROBE_STEP_WAIT:
                break;
        }
        const int64_t at = prober_due(c);
        due = at < due ? at : due;
    }
    return due;
}

// Says once, when it happens, that the host of mac is not believed.
void report_doubted(const uint8_t *mac) {
    sink_print(
        L":: probe: %02x:%02x:%02x:%02x:%02x:%02x claims more than %u addresses: its ARP is "
        L"ignored for a lease time, and the addresses it marked are free\n",
        mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], prober_claims_most);
}

// Takes every packet waiting; a claim believed ends the check of its
// address, with that result.
void receive(prober &p, int64_t ms) {
    alignas(8) uint8_t buffer[1500];
    long n;
    while ((n = arp_socket_receive(p.so, buffer, sizeof buffer)) > 0) {
        arp_packet packet;
        if (arp_packet_parse(buffer, static_cast<size_t>(n), packet) != 0) {
            continue;
        }
        int host = -1;
        switch (prober_see(p.view, packet, tuz_clock_now(), tuz_marks, &host)) {
            case PROBE_SEEN_MARKED:
                p.view.checks[host].sent = 0;
                p.view.checks[host].done_ms = ms;
                break;
            case PROBE_SEEN_DOUBTED:
                report_doubted(packet.sender_mac);
                (*p.ignored)++;
                break;
            case PROBE_SEEN_IGNORED:
                (*p.ignored)++;
                break;
            case PROBE_SEEN_NOTHING:
                break;
        }
    }
}

// The prober sleeps until a packet or the kernel's news of an interface
// comes, or a check asks for its next step: idle, it wakes for the checks
// ahead and to look at the pool every look_ms.
void *prober_r(void *arg) {
    prober &p = *static_cast<prober *>(arg);
    if (arp_socket_watch_open(&p.watch) != 0) {
        p.watch = -1;  // then the interface is looked up every second
    }
    bool changed = true;
    unsigned waiting = 0;
    int64_t follow_at = 0;
    for (;;) {
        const int64_t ms = now_ms();
        if (changed || ms >= follow_at) {
            follow(p);
            follow_at = next_follow(p, ms);
        }
        int64_t wake = follow_at;
        if (p.so != -1) {
            if ((waiting & ARP_WAITING_PACKET) != 0) {
                receive(p, ms);
            }
            const int64_t due = check(p, ms);
            wake = due < ms + look_ms ? due : ms + look_ms;
            wake = wake < follow_at ? wake : follow_at;
        }
        const int64_t wait = wake == never ? -1 : wake > ms ? wake - ms : 0;
        waiting = arp_socket_wait(p.so, p.watch, static_cast<int>(wait));
        changed = (waiting & ARP_WAITING_CHANGE) != 0 && arp_socket_watch_take(p.watch);
    }
    return nullptr;
}

}  // namespace

int tuz_prober_start(tuz_dhcp_server &server, const char *interface) {
    prober &p = the_prober;
    p.view.network = server.server_ip & server.netmask;
    p.view.netmask = server.netmask;
    p.view.first = server.pool_first;
    p.view.last = server.pool_last;
    p.view.lease_time = server.lease_time;
    for (probe_check &c : p.view.checks) {
        c = probe_check{0, -1, 0};
    }
    memset(p.view.doubted, 0, sizeof p.view.doubted);
    p.server_ip = server.server_ip;
    strncpy(p.interface, interface, sizeof p.interface - 1);
    p.index = 0;
    p.chosen_count = 0;
    p.so = -1;
    p.watch = -1;
    p.reported = false;
    p.ignored = &server.counters->count[DHCP_COUNT_CONFLICTS_IGNORED];
    // The worker notes every change from now on; the lease file's entries
    // came in before it serves.
    for (unsigned n = 0; n < 256; n++) {
        tuz_marks.note_expires(static_cast<uint8_t>(n), server.pool[n].expires);
    }
    // Its thread lives as long as the process, which exits with it running.
    p.thread.no_kill = true;
    const int status = p.thread.create(prober_r, &p);
    if (status != 0) {
        print_format_inline(status, L"pthread_create(&thread, NULL, prober_r, &prober)");
    }
    return status;
}
