#include "net/TUZ_SOCKET.h"

#include <arpa/inet.h>
#include <errno.h>
#include <locale.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_lease_file.h"
#include "net/tuz_interface_watch.h"
#include "net/tuz_prober.h"
#include "net/tuz_profile.h"
#include "support/tuz_clock.h"
#include "support/tuz_console.h"
#include "support/tuz_sink.h"
#include "sync/tuz_atomic.h"

namespace {

// Platform stand-ins, all in this one place.  An option listed here is not
// attempted on this platform and counts as set in socket_configure's result.
//  - SO_NOSIGPIPE does not exist on Linux; the one send passes MSG_NOSIGNAL.
//    macOS has both, and both are used there.
//  - SO_REUSEADDR and SO_REUSEPORT would let a second daemon bind this port
//    beside the first, on Linux and on macOS alike.  Both would then receive
//    every broadcast DISCOVER and answer it from a pool of their own,
//    handing one address to two clients.  Without them the second daemon
//    fails at bind.

// 0 when the option was set, else -1.
int set_option(int so, int name, int value) {
    return setsockopt(so, SOL_SOCKET, name, &value, sizeof(value)) == 0 ? 0 : -1;
}

// no_sigpipe: 0 when a send on a broken socket raises no SIGPIPE, else -1.
#ifdef __APPLE__
int no_sigpipe(int so) {
    return set_option(so, SO_NOSIGPIPE, 1);
}
#else
int no_sigpipe(int) {
    return 0;
}
#endif

// How often the main thread looks at the served interface.
const unsigned kWatchMs = 1000;

void pause_ms(unsigned ms) {
    const timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

}  // namespace

TUZ_SOCKET::TUZ_SOCKET() {
    ready = 0;
    if (config() != 0) {
        return;
    }
    ready = 1;
    setlocale(LC_ALL, "bg_BG.utf8");
    page_size = 4096;
    if (packet_length_r == 0 || packet_length_r > 4096) {
        packet_length_r = 4096;
    }
    const uint64_t slot = (packet_length_r + page_size - 1) / page_size * page_size;
    const uint64_t pages = (connections * slot + page_size - 1) / page_size;
    mem.trace = 1;
    mem.allocate_ram(pages);
    if (mem.block == nullptr) {
        exit(1);
    }
    TUZ_SO_TASK::stack_size = mem.granularity;

    tuz_profile_write(tuz_dhcpd, print);
    // The daemon never serves without the persistence it was built for.
    if (sizeof TUZ_LEASE_FILE > 1) {
        lease_file *file = lease_file_open(TUZ_LEASE_FILE, tuz_dhcpd);
        if (file == nullptr) {
            exit(1);
        }
        flusher.start(file);
    } else {
        tuz_dhcpd.leases_unknown_until = tuz_clock_now() + tuz_dhcpd.lease_time;
    }
    sink_count_untraced(&tuz_dhcpd.counters->count[DHCP_COUNT_UNTRACED]);

    for (unsigned i = 0; i < connections; i++) {
        TUZ_SO_TASK &task = tasks[i];
        task.progress = progress;
        task.print = print;
        task.verbose = verbose;
        task.buffer_length = packet_length_r;
        task.buffer = reinterpret_cast<char *>(mem.block) + i * slot;
        task.init_task();
    }
}

// The block is freed by the destructor of mem, which is declared before tasks
// and so outlives them: every task has ended its worker before the memory it
// receives into goes.
TUZ_SOCKET::~TUZ_SOCKET() {
    ready = 0;
}

int TUZ_SOCKET::config() {
    progress = 1;
    print = TUZ_PRINT;
    verbose = 1;
    memset(ip_local, 0, sizeof(ip_local));
    static_assert(sizeof(TUZ_INTERFACE) <= sizeof(interface), "TUZ_INTERFACE is too long");
    memset(interface, 0, sizeof(interface));
    memcpy(interface, TUZ_INTERFACE, sizeof(TUZ_INTERFACE));
    port = TUZ_PORT;
    connections = TUZ_CONNECTIONS;
    packet_length_r = 4096;
    cso_type = SOCK_DGRAM;
    cso_protocol = IPPROTO_UDP;

    sink_print(L":: config ::\n");
    sink_print(L"  print:%u, connections:%u, packet_length_r:%llu\n", print, connections,
               static_cast<unsigned long long>(packet_length_r));
    sink_print(L"  verbose:%u, quiet:%u\n", verbose, progress ^ 1);
    sink_print(L"  so_type:%u, so_protocol:%u, addr_local  %s:%u\n", cso_type, cso_protocol,
               ip_local, port);
    if (interface[0] != 0) {
        sink_print(L"  interface:%s\n", interface);
    }
    sink_print(L":: ------ ::\n");
    return port == 0 ? -1 : 0;
}

int TUZ_SOCKET::init() {
    memset(&addr_local, 0, sizeof(addr_local));
    addr_local.sin_family = AF_INET;
    addr_local.sin_addr.s_addr = ip_local[0] != 0 ? inet_addr(ip_local) : INADDR_ANY;
    addr_local.sin_port = htons(port);
    return start_server();
}

int TUZ_SOCKET::start_server() {
    so = socket(AF_INET, cso_type, cso_protocol);
    if (so == -1) {
        print_format_inline(errno, L"socket(AF_INET, cso_type, cso_protocol)");
        return -1;
    }
    if (socket_configure(so) != 0 && interface[0] != 0 && wait_for_interface() != 0) {
        close(so);
        return -1;
    }
    sink_print(L":: bind(%s:%u) ", ip_local[0] != 0 ? ip_local : "0.0.0.0", port);
    if (bind(so, reinterpret_cast<sockaddr *>(&addr_local), sizeof(addr_local)) == -1) {
        print_format_inline(errno, L"\nbind(so, (sockaddr *) &addr_local, sizeof(addr_local))");
        close(so);
        return -1;
    }
    TUZ_SO_TASK::so_listen = so;
    TUZ_SO_TASK *task = get_free_server();
    if (task == nullptr) {
        sink_print(L"get_free_server()  ERROR: no servers are available\n");
        return -1;
    }
    tuz_dhcpd.so = so;
    if constexpr (TUZ_PROBE == 1) {
        sink_print(L"\n");
        tuz_prober_start(tuz_dhcpd, interface);
    }
    // The bind line is unfinished: the worker's first line continues it.
    sink_flush();
    task->resume();
    if (interface[0] == 0) {
        task->thread.wait();
        return 0;
    }
    return follow_interface();
}

int TUZ_SOCKET::wait_for_interface() {
    // Unlike a buffer size, the device is not optional: a socket bound to
    // none would serve every link.  Asked again for the cause.
    int status = tuz_interface_watch::bind_device(so, interface, if_nametoindex(interface));
    if (status == ENODEV) {
        sink_print(L":: interface %s is not there yet; waiting for it\n", interface);
    }
    while (status == ENODEV) {
        pause_ms(kWatchMs);
        status = tuz_interface_watch::bind_device(so, interface, if_nametoindex(interface));
    }
    if (status != 0) {
        print_format_inline(status, tuz_interface_watch::bind_device_call);
    }
    return status;
}

int TUZ_SOCKET::follow_interface() {
    // The serving worker never ends, so the main thread has nothing to join
    // and only looks at the interface.  It sleeps between two looks rather
    // than waiting in a timed join of the worker: that would start and cancel
    // a joiner thread every second, which costs more than the look itself,
    // and a join cancelled halfway is more than ThreadSanitizer can follow.
    tuz_interface_watch watch(
        interface, if_nametoindex(interface),
        [](void *listener, unsigned index) {
            const int status = static_cast<TUZ_SOCKET *>(listener)->move_to_interface(index);
            if (status == 0) {
                tuz_dhcpd.count(DHCP_COUNT_INTERFACE_MOVES);
            }
            return status;
        },
        this);
    for (;;) {
        pause_ms(kWatchMs);
        if (watch.check() != 0) {
            return -1;
        }
    }
}

// Moving the served socket, the one place where the platforms differ in it.
#ifdef __APPLE__
// macOS binds a socket to another device whenever it is asked: so moves.
int TUZ_SOCKET::move_to_interface(unsigned index) {
    const int status = tuz_interface_watch::bind_device(so, interface, index);
    if (status != 0 && status != ENODEV) {
        print_format_inline(status, tuz_interface_watch::bind_device_call);
    }
    return status;
}
#else
// Linux binds a socket to a device once: binding it again takes CAP_NET_RAW,
// which the service does not have.  So a new socket is bound to the new
// device and to the port, which is free there as the old socket is bound to
// another device, and then takes the served socket's descriptor.
namespace {

// Makes descriptor so name socket fresh, in one step (dup2): the worker's
// next receive and every reply after it use fresh.  The socket so named
// before is shut for reading, which ends a receive blocked in it with 0
// (Linux does that for a socket with no peer too, though shutdown answers
// ENOTCONN).  What it still held came by a device that is gone, where no
// reply can go.  0, or the status after its report.
int take_descriptor(int so, int fresh) {
    const int old = dup(so);
    if (old == -1) {
        return print_format_inline(errno, L"dup(so)");
    }
    int status = 0;
    if (dup2(fresh, so) == -1) {
        status = print_format_inline(errno, L"dup2(fresh, so)");
    } else {
        shutdown(old, SHUT_RD);
    }
    close(old);
    return status;
}

}  // namespace

int TUZ_SOCKET::move_to_interface(unsigned index) {
    const int fresh = socket(AF_INET, cso_type, cso_protocol);
    if (fresh == -1) {
        return print_format_inline(errno, L"socket(AF_INET, cso_type, cso_protocol)");
    }
    // Asked again for the cause, as at start-up.
    int status = socket_configure(fresh) == 0
                     ? 0
                     : tuz_interface_watch::bind_device(fresh, interface, index);
    if (status != 0) {
        if (status != ENODEV) {
            print_format_inline(status, tuz_interface_watch::bind_device_call);
        }
    } else if (bind(fresh, reinterpret_cast<sockaddr *>(&addr_local), sizeof(addr_local)) == -1) {
        status = print_format_inline(errno,
                                     L"bind(fresh, (sockaddr *) &addr_local, sizeof(addr_local))");
    } else {
        status = take_descriptor(so, fresh);
    }
    close(fresh);
    return status;
}
#endif

int TUZ_SOCKET::socket_configure(int so) {
    int result = set_option(so, SO_RCVBUF, TUZ_RCVBUF);
    result |= set_option(so, SO_SNDBUF, static_cast<int>(packet_length_r));
    set_option(so, SO_BROADCAST, 1);
    // SO_REUSEADDR and SO_REUSEPORT stand counted as set (above).
    result |= no_sigpipe(so);
    if (interface[0] != 0) {
        const unsigned index = if_nametoindex(interface);
        result |= tuz_interface_watch::bind_device(so, interface, index) == 0 ? 0 : -1;
    }
    return result;
}

TUZ_SO_TASK *TUZ_SOCKET::get_free_server() {
    for (unsigned i = 0; i < connections; i++) {
        if (tuz_load(tasks[i].busy) != 1) {
            tuz_store(tasks[i].busy, true);
            return &tasks[i];
        }
    }
    return nullptr;
}
