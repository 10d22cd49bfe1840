// Runs in a network namespace of its own (NETNS): the listener's start-up
// and sockets never touch the machine's network.
#include "net/TUZ_SOCKET.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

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
    const std::string unknown = tuz_test::bound_device_unknown();
    if (!unknown.empty()) {
        GTEST_SKIP() << unknown;
    }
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
