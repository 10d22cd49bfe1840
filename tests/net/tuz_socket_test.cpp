// Runs in a network namespace of its own (NETNS): the listener's start-up
// and sockets never touch the machine's network.
#include "net/TUZ_SOCKET.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "sync/tuz_atomic.h"
#include "tests/common/capture.h"
#include "tests/common/platform.h"

namespace {

int int_option(int so, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    getsockopt(so, SOL_SOCKET, name, &value, &length);
    return value;
}

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(TuzSocketTest, ConfiguresTheSocketSoThatItOwnsItsPort) {
    long rmem_max = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmem_max;
    ASSERT_GT(rmem_max, 0);
    auto r = tuz_test::capture([&] {
        TUZ_SOCKET listener;
        const int so = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (listener.socket_configure(so) != 0) {
            exit(10);
        }
        // No address reuse: a second daemon must fail at bind.
        if (int_option(so, SO_REUSEADDR) != 0 || int_option(so, SO_REUSEPORT) != 0) {
            exit(11);
        }
        if (int_option(so, SO_BROADCAST) != 1) {
            exit(12);
        }
        // The kernel doubles what it is given, and caps the receive queue.
        if (int_option(so, SO_RCVBUF) != 2 * std::min<long>(TUZ_RCVBUF, rmem_max)) {
            exit(13);
        }
        if (int_option(so, SO_SNDBUF) != 2 * 4096) {
            exit(14);
        }
        close(so);
        if (listener.socket_configure(so) != -1) {
            exit(15);
        }
    });
    EXPECT_EQ(r.status, 0);
}

// With an interface set, the device is one more counted option: the socket
// is bound to it, and a device that does not exist fails the result.
TEST(TuzSocketTest, ConfiguresTheDeviceWhenAnInterfaceIsSet) {
    auto r = tuz_test::capture([] {
        TUZ_SOCKET listener;
        const int so = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        strcpy(listener.interface, "tzs0");
        if (listener.socket_configure(so) != 0) {
            exit(10);
        }
        if (tuz_test::bound_device(so) != "tzs0") {
            exit(11);
        }
        strcpy(listener.interface, "tznone0");
        if (listener.socket_configure(so) != -1) {
            exit(12);
        }
        close(so);
    });
    EXPECT_EQ(r.status, 0);
}

// The served socket moved from tzc0 to tzs0, as when its interface is made
// again with a new index: the descriptor keeps its number and its options,
// and a receive that was blocked in it (the worker's) gets the next datagram
// of the new device.  A move refused (the port is taken there, here by the
// served socket itself) or an interface gone again leaves it serving.
TEST(TuzSocketTest, MoveToInterfaceKeepsTheDescriptorServing) {
    auto r = tuz_test::capture([] {
        TUZ_SOCKET listener;
        strcpy(listener.interface, "tzc0");
        listener.addr_local.sin_family = AF_INET;
        listener.addr_local.sin_addr.s_addr = INADDR_ANY;
        listener.addr_local.sin_port = htons(67);
        const int so = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        listener.so = so;
        if (listener.socket_configure(so) != 0 ||
            bind(so, reinterpret_cast<sockaddr *>(&listener.addr_local),
                 sizeof(listener.addr_local)) != 0) {
            exit(10);
        }
        const int options[] = {SO_RCVBUF, SO_SNDBUF, SO_BROADCAST, SO_REUSEADDR, SO_REUSEPORT};
        std::vector<int> before;
        for (int option : options) {
            before.push_back(int_option(so, option));
        }
        std::atomic<ssize_t> got(-2);
        std::thread worker([&] {
            char text[16];
            ssize_t n;
            do {
                n = recv(so, text, sizeof(text), 0);
            } while (n == 0);
            got = n;
        });
        // Time for the worker to wait in the old socket.  Should it come
        // later, it waits in the new one, which the test allows too.
        usleep(100 * 1000);
        strcpy(listener.interface, "tzs0");
        if (listener.move_to_interface(if_nametoindex("tzs0")) != 0 || listener.so != so ||
            tuz_test::bound_device(so) != "tzs0") {
            exit(11);
        }
        std::vector<int> after;
        for (int option : options) {
            after.push_back(int_option(so, option));
        }
        if (after != before) {
            exit(12);
        }
        if (listener.move_to_interface(if_nametoindex("tzs0")) != EADDRINUSE) {
            exit(13);
        }
        strcpy(listener.interface, "tznone0");
        if (listener.move_to_interface(if_nametoindex("tzs0") + 100) != ENODEV ||
            tuz_test::bound_device(so) != "tzs0") {
            exit(14);
        }
        // Broadcast out of tzs0, whose looped-back copy comes in by tzs0.
        const int client = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        int on = 1;
        setsockopt(client, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        sockaddr_in to = listener.addr_local;
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        if (sendto(client, "moved", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 5) {
            exit(15);
        }
        for (int i = 0; i < 200 && got == -2; i++) {
            usleep(10 * 1000);
        }
        if (got != 5) {
            _exit(16);  // the worker still waits where nothing comes
        }
        worker.join();
        close(client);
        close(so);
    });
    EXPECT_EQ(r.status, 0);
    const std::string refused = std::string(
                                    "bind(fresh, (sockaddr *) &addr_local, sizeof(addr_local))\n"
                                    "   ^ERROR: ") +
                                std::to_string(EADDRINUSE) + ", " + strerror(EADDRINUSE) + "\n\n";
    EXPECT_TRUE(ends_with(r.out, refused)) << r.out;
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
}

// The claimed task's worker was never woken: destroying the listener
// releases and joins it, with no kill and no kill line.
TEST(TuzSocketTest, GetFreeServerClaimsTheFreeTaskOnce) {
    auto r = tuz_test::capture([] {
        TUZ_SOCKET listener;
        if (listener.get_free_server() != &listener.tasks[0] || !listener.tasks[0].busy) {
            exit(10);
        }
        if (listener.get_free_server() != nullptr) {
            exit(11);
        }
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("terminate_r"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
}

TUZ_SOCKET *g_listener;

// The serving worker's kill, caught here on the worker's thread: whether the
// receive block is still held at that moment.
void on_kill(int) {
    _exit(g_listener->mem.block != nullptr ? 0 : 20);
}

// Destroying a listener whose worker serves kills that worker before the
// receive block it receives into is freed.  The test catches the SIGTERM
// that would end the process, to look at the block.
TEST(TuzSocketTest, DestroyingAServingListenerKillsItsWorkerBeforeFreeingTheBlock) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    auto r = tuz_test::capture([&] {
        g_listener = new TUZ_SOCKET;
        signal(SIGTERM, on_kill);
        TUZ_SO_TASK::so_listen = fds[0];
        TUZ_SO_TASK *task = g_listener->get_free_server();
        task->progress = false;  // its working line would race the kill line
        task->resume();
        while (!tuz_load(task->serving)) {
            sched_yield();
        }
        delete g_listener;
        exit(10);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, ":: server 00  terminate_r\n")) << r.out;
    close(fds[0]);
    close(fds[1]);
}

// Start-ups that cannot serve report why and return -1, leaving tuz_dhcpd
// without a socket.
TEST(TuzSocketTest, StartServerReportsWhatIsMissing) {
    struct Case {
        const char *name;
        bool bad_type;  // socket() fails
        bool claimed;   // no free task
        const char *tail;
    } cases[] = {
        {"socket", true, false,
         "socket(AF_INET, cso_type, cso_protocol)\n   ^ERROR: 22, Invalid argument\n\n"},
        {"no free task", false, true,
         ":: bind(0.0.0.0:67) get_free_server()  ERROR: no servers are available\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = tuz_test::capture([&] {
            TUZ_SOCKET listener;
            if (c.bad_type) {
                listener.cso_type = -1;
            }
            listener.tasks[0].busy = c.claimed;
            const int result = listener.init();
            fflush(stdout);
            _exit(result == -1 && tuz_dhcpd.so == 0 ? 0 : 10);
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
    }
}

}  // namespace
