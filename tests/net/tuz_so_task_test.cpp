#include "net/TUZ_SO_TASK.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "sync/tuz_atomic.h"
#include "tests/common/capture.h"

namespace {

TEST(TuzSoTaskTest, NumbersTasksByTheCountOfLiveOnes) {
    ASSERT_EQ(TUZ_SO_TASK::ref_count, 0);
    auto *first = new TUZ_SO_TASK;
    auto *second = new TUZ_SO_TASK;
    EXPECT_EQ(first->id, 0u);
    EXPECT_EQ(second->id, 1u);
    EXPECT_EQ(TUZ_SO_TASK::ref_count, 2);
    delete first;
    EXPECT_EQ(TUZ_SO_TASK::ref_count, 1);
    TUZ_SO_TASK third;  // takes the live count, the number of the live second
    EXPECT_EQ(third.id, 1u);
    delete second;
    EXPECT_EQ(TUZ_SO_TASK::ref_count, 1);
}

// A task whose worker was never woken, claimed or not, is destroyed without
// a kill: the close of its event releases the worker, which forgets its own
// thread record on the way out, and the destructor joins it before it
// returns.  Under TSan a race between the two, a write to the freed task or
// a worker left unjoined (a thread leak) fails this test.
TEST(TuzSoTaskTest, DestroyingATaskThatWasNotWokenJoinsItsWorker) {
    struct Case {
        const char *name;
        bool started;
        bool claimed;
    } cases[] = {
        {"never started", false, false},
        {"waiting", true, false},
        {"claimed, never woken", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = tuz_test::capture([&] {
            TUZ_SO_TASK::stack_size = 65536;
            for (int i = 0; i < 20; i++) {
                auto *task = new TUZ_SO_TASK;
                if (c.started && (task->init_task() != 0 || !task->active)) {
                    exit(10);
                }
                tuz_store(task->busy, c.claimed);
                delete task;
            }
            if (TUZ_SO_TASK::ref_count != 0) {
                exit(11);
            }
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// A woken worker serves until the process ends: destroying its task prints
// the kill line and sends the worker SIGTERM, which ends the process before
// the destructor returns.
TEST(TuzSoTaskTest, DestroyingAServingTaskKillsTheProcess) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    auto r = tuz_test::capture([&] {
        static char buffer[4096];
        TUZ_SO_TASK::stack_size = 65536;
        TUZ_SO_TASK::so_listen = fds[0];
        auto *task = new TUZ_SO_TASK;
        task->buffer = buffer;
        task->buffer_length = sizeof(buffer);
        task->init_task();
        tuz_store(task->busy, true);
        task->resume();
        while (!tuz_load(task->serving)) {
            sched_yield();
        }
        delete task;
        exit(10);
    });
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.out, ":: server 00  terminate_r\n");
    EXPECT_EQ(r.err, "");
    close(fds[0]);
    close(fds[1]);
}

TEST(TuzSoTaskTest, WorkerWhoseEventIsClosedEndsSilently) {
    auto r = tuz_test::capture([] {
        TUZ_SO_TASK::stack_size = 65536;
        TUZ_SO_TASK task;
        task.progress = true;
        task.init_task();
        const pthread_t worker = task.thread.handle;
        task.event.close();
        pthread_join(worker, nullptr);
        if (task.active || task.thread.valid) {
            exit(10);
        }
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// A woken worker serves the published socket; a datagram of length zero ends
// one pass of its serve loop, which goes straight on with the next.
TEST(TuzSoTaskTest, ServeLoopPrintsItsPassesAndServesOn) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    auto r = tuz_test::capture([&] {
        static char buffer[4096];
        TUZ_SO_TASK::stack_size = 65536;
        TUZ_SO_TASK::so_listen = fds[0];
        TUZ_SO_TASK task;
        task.progress = true;
        task.buffer = buffer;
        task.buffer_length = sizeof(buffer);
        task.init_task();
        task.resume();
        send(fds[1], "", 0, 0);
        usleep(200000);
        fflush(stdout);
        _exit(0);  // the worker serves on; the task is never destroyed
    });
    const std::string so = std::to_string(fds[0]);
    EXPECT_EQ(r.out, ":: server_00.working  so " + so + "\n\n:: server_00.fin  so " + so +
                         "\n:: server_00.working  so " + so + "\n\n");
    close(fds[0]);
    close(fds[1]);
}

// A serving worker hands each message's trace over as it ends, and never
// writes or flushes itself: 150 queued datagrams all come out, written by
// the console's writer in whole messages, while the worker waits in its
// receive with nothing held.
TEST(TuzSoTaskTest, WorkerHandsEachMessagesTraceOverAsItEnds) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    for (int i = 0; i < 150; i++) {
        ASSERT_EQ(send(fds[1], "x", 1, 0), 1);  // too short: traced and dropped
    }
    const std::string line = ":: tuz_dhcp_server::process_packet()\n";
    auto lines = [&](const std::string &w) { return w.size() / line.size(); };
    std::vector<std::string> writes = tuz_test::record_writes(
        [&] {
            static char buffer[4096];
            tuz_dhcpd.print = 1;
            TUZ_SO_TASK::stack_size = 65536;
            TUZ_SO_TASK::so_listen = fds[0];
            TUZ_SO_TASK task;
            task.buffer = buffer;
            task.buffer_length = sizeof(buffer);
            task.init_task();
            task.resume();
            for (;;) {
                pause();  // the worker serves on; the task is never destroyed
            }
        },
        [&](const std::vector<std::string> &w) {
            size_t n = 0;
            for (const std::string &s : w) {
                n += lines(s);
            }
            return n >= 150;
        });
    size_t traced = 0;
    for (const std::string &w : writes) {
        EXPECT_EQ(w.size() % line.size(), 0u);
        traced += lines(w);
    }
    EXPECT_EQ(traced, 150u);
    close(fds[0]);
    close(fds[1]);
}

// Receives at most buffer_length - 1 bytes: a longer datagram is cut and the
// last byte of the buffer is left alone.
TEST(TuzSoTaskTest, WorkRReceivesOneByteLessThanTheBuffer) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    auto r = tuz_test::capture([&] {
        static char buffer[4096];
        memset(buffer, 0xaa, sizeof(buffer));
        static char datagram[5000];
        memset(datagram, 0x55, sizeof(datagram));  // no DHCP message: dropped
        send(fds[1], datagram, sizeof(datagram), 0);
        send(fds[1], "", 0, 0);
        TUZ_SO_TASK task;
        task.so = fds[0];
        task.buffer = buffer;
        task.buffer_length = sizeof(buffer);
        if (task.work_r() != 0) {
            exit(10);
        }
        if (buffer[4094] != 0x55 || buffer[4095] != static_cast<char>(0xaa)) {
            exit(11);
        }
    });
    EXPECT_EQ(r.status, 0);
    close(fds[0]);
    close(fds[1]);
}

// Which receive errors are reported, and what work_r returns for them.
TEST(TuzSoTaskTest, WorkRReportsReceiveErrorsExceptResetsAndOnceInactive) {
    struct Case {
        const char *name;
        bool reset;  // a stream whose peer closed with unread data: ECONNRESET
        bool active;
        int result;
        bool reported;
    } cases[] = {
        {"not a socket, active", false, true, ENOTSOCK, true},
        {"not a socket, no longer active", false, false, 0, false},
        {"connection reset, active", true, true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        int so;
        if (c.reset) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            ASSERT_EQ(send(fds[0], "x", 1, 0), 1);
            close(fds[1]);
            so = fds[0];
        } else {
            ASSERT_EQ(pipe(fds), 0);
            close(fds[1]);
            so = fds[0];
        }
        auto r = tuz_test::capture([&] {
            static char buffer[4096];
            TUZ_SO_TASK task;
            task.so = so;
            task.buffer = buffer;
            task.buffer_length = sizeof(buffer);
            task.active = c.active;
            const int result = task.work_r();
            fflush(stdout);
            _exit(result);
        });
        EXPECT_EQ(r.status, c.result);
        const std::string line =
            "\n!! recv(0) " + std::to_string(ENOTSOCK) + "  so " + std::to_string(so) + "\n";
        EXPECT_EQ(r.out, c.reported ? line : "");
        close(so);
    }
}

}  // namespace
