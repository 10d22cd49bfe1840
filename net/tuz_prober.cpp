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

// How often the interface is looked up, and the longest wait for a packet
// between two looks at the pool.
const int64_t look_ms = 1000;
const int tick_ms = 100;

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The prober of the one daemon, on its thread.
struct prober {
    prober_view view;
    uint32_t server_ip;
    uint32_t lease_time;
    char interface[IF_NAMESIZE];   // empty: the one holding server_ip
    unsigned index;                // the interface probed on; 0: none
    uint8_t chosen[prober_ahead];  // the addresses checked at the last look
    unsigned chosen_count;
    int so;         // -1: none
    bool reported;  // the socket's failure was reported
    tuz_thread thread;
};

prober the_prober;

// Moves the socket to the interface when it is another than the one probed
// on: the same look-up as the served socket's, once a second.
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

// Moves each chosen address's check on, sending its probes.
void check(prober &p, int64_t ms) {
    uint8_t next[prober_ahead];
    const unsigned n = prober_choose(tuz_marks.lease_end, tuz_marks, p.view.first, p.view.last,
                                     tuz_clock_now(), p.lease_time, next, prober_ahead);
    keep_chosen(p, next, n);
    for (unsigned i = 0; i < n; i++) {
        probe_check &c = p.view.checks[next[i]];
        switch (prober_step(c, ms)) {
            case PROBE_STEP_SEND: {
                if (c.sent == 0) {
                    c.started_ms = ms;
                }
                c.sent++;
                uint32_t target = p.view.network;
                reinterpret_cast<uint8_t *>(&target)[3] = next[i];
                uint8_t probe[arp_packet_size];
                arp_probe_write(probe, sizeof probe, p.view.mac, target);
                arp_socket_send(p.so, p.index, probe, sizeof probe);
                break;
            }
            case PROBE_STEP_FREE:
                c.done_ms = ms;
                c.sent = 0;
                break;
            case PROBE_STEP_WAIT:
                break;
        }
    }
}

// Takes every packet waiting; a claim ends the check of its address, with
// that result.
void receive(prober &p, int64_t ms) {
    alignas(8) uint8_t buffer[1500];
    long n;
    while ((n = arp_socket_receive(p.so, buffer, sizeof buffer)) > 0) {
        arp_packet packet;
        if (arp_packet_parse(buffer, static_cast<size_t>(n), packet) != 0) {
            continue;
        }
        const int host = prober_see(p.view, packet, tuz_clock_now(), tuz_marks);
        if (host >= 0) {
            probe_check &c = p.view.checks[host];
            c.sent = 0;
            c.done_ms = ms;
        }
    }
}

void *prober_r(void *arg) {
    prober &p = *static_cast<prober *>(arg);
    int64_t next_look = 0;
    for (;;) {
        int64_t ms = now_ms();
        if (ms >= next_look) {
            follow(p);
            next_look = ms + look_ms;
        }
        if (p.so == -1) {
            const timespec pause = {0, static_cast<long>(look_ms) * 1000000 - 1};
            nanosleep(&pause, nullptr);
            continue;
        }
        check(p, ms);
        arp_socket_wait(p.so, tick_ms);
        receive(p, now_ms());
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
    for (probe_check &c : p.view.checks) {
        c = probe_check{0, -1, 0};
    }
    p.server_ip = server.server_ip;
    p.lease_time = server.lease_time;
    strncpy(p.interface, interface, sizeof p.interface - 1);
    p.index = 0;
    p.chosen_count = 0;
    p.so = -1;
    p.reported = false;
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
