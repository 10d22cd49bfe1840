#include "sync/tuz_thread.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "sync/tuz_event.h"
#include "tests/common/capture.h"
#include "tests/common/elapsed.h"
#include "tests/common/platform.h"

namespace {

using std::chrono::milliseconds;

// A thread body that runs until `stop` is set, reporting its stack size.
struct body {
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    size_t stack_size = 0;

    static void *run(void *p) {
        body *b = static_cast<body *>(p);
        b->stack_size = tuz_test::thread_stack_size();
        b->running = true;
        while (!b->stop) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        return nullptr;
    }
    void until_running() {
        while (!running) {
            std::this_thread::yield();
        }
    }
};

void *sleep_100ms(void *) {
    std::this_thread::sleep_for(milliseconds(100));
    return nullptr;
}

TEST(Thread, NoThread) {
    const std::function<int(tuz_thread &)> ops[] = {
        [](tuz_thread &t) { return t.wait(); },   [](tuz_thread &t) { return t.wait_time(100); },
        [](tuz_thread &t) { return t.kill(); },   [](tuz_thread &t) { return t.kill(9); },
        [](tuz_thread &t) { return t.cancel(); }, [](tuz_thread &t) { return t.close(); },
        [](tuz_thread &t) { return t.resume(); }, [](tuz_thread &t) { return t.suspend(); },
    };
    tuz_thread fresh;
    for (const auto &op : ops) {
        EXPECT_EQ(op(fresh), EIDRM);
    }
    EXPECT_EQ(fresh.get_priority(), INT_MAX);
    EXPECT_EQ(fresh.set_priority(5), -1);
    EXPECT_EQ(fresh.get_affinity(), 0);
    EXPECT_EQ(fresh.set_affinity(3), 0);
}

// A size below the platform's least stack (PTHREAD_STACK_MIN: 128 KiB on
// glibc's arm64, where 64 KiB is one) is raised to it, not dropped for the
// default stack.  A thread is made on each size that this executable's own
// thread-local data leaves room on; 1 byte is checked in the attributes.
TEST(Thread, StackSizes) {
    const size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
    struct stack_case {
        unsigned long configured;
        bool run;  // a thread is made on it
    };
    const stack_case cases[] = {{0, true}, {65536, true}, {262144, true}, {1, false}};
    for (const stack_case &c : cases) {
        SCOPED_TRACE(c.configured);
        const size_t want = c.configured < least ? least : c.configured;
        tuz_thread t;
        t.conf_stack(c.configured, true);
        pthread_attr_t scratch;
        bool initialised = false;
        pthread_attr_t *attr = t.get_attributes(&scratch, &initialised);
        if (c.configured == 0) {
            EXPECT_EQ(attr, nullptr);
        } else {
            ASSERT_EQ(attr, &scratch);
            ASSERT_TRUE(initialised);
            size_t size = 0;
            EXPECT_EQ(pthread_attr_getstacksize(&scratch, &size), 0);
            EXPECT_EQ(size, want);
            pthread_attr_destroy(&scratch);
        }
        if (!c.run) {
            continue;
        }
        body b;
        ASSERT_EQ(t.create(body::run, &b), 0);
        EXPECT_TRUE(t.valid);
        b.until_running();
        if (c.configured != 0) {
            EXPECT_GE(b.stack_size, want);
            // The platform may run a thread on a cached stack of up to four
            // times the size asked for.
#if !defined(__SANITIZE_THREAD__)               // which enlarges small stacks
            EXPECT_LE(b.stack_size, 4 * want);  // a reused, cached stack
#endif
        } else {
            EXPECT_GE(b.stack_size, tuz_test::default_stack_size());
        }
        EXPECT_EQ(t.resume(), -1);
        EXPECT_EQ(t.suspend(), -1);
        b.stop = true;
        EXPECT_EQ(t.wait(), 0);
        EXPECT_EQ(t.stack, c.configured);  // the configuration stays after a join
    }
}

TEST(Thread, CallersAttributesWin) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 131072), 0);
    body b;
    tuz_thread t;
    t.conf_stack(65536, true);
    t.conf_flags(&attr, 7);
    pthread_attr_t scratch;
    bool initialised = false;
    EXPECT_EQ(t.get_attributes(&scratch, &initialised), &attr);
    EXPECT_FALSE(initialised);
    ASSERT_EQ(t.create(body::run, &b), 0);
    b.until_running();
    EXPECT_GE(b.stack_size, 131072u);  // not the 64 KiB of conf_stack
    b.stop = true;
    EXPECT_EQ(t.wait(), 0);
    size_t size = 0;
    EXPECT_EQ(pthread_attr_getstacksize(&attr, &size), 0);  // not destroyed by create
    EXPECT_GE(size, 131072u);
    pthread_attr_destroy(&attr);
}

TEST(Thread, JoinedRecordIsEmptyButConfigured) {
    tuz_thread t;
    t.conf_stack(65536, true);
    ASSERT_EQ(t.create(sleep_100ms, nullptr), 0);
    EXPECT_EQ(t.wait(), 0);
    EXPECT_FALSE(t.valid);
    EXPECT_EQ(t.wait(), EIDRM);
    EXPECT_EQ(t.kill(), EIDRM);
    EXPECT_EQ(t.close(), EIDRM);
    EXPECT_EQ(t.stack, 65536u);
    ASSERT_EQ(t.create(sleep_100ms, nullptr), 0);  // at once, without close
    EXPECT_EQ(t.wait(), 0);
}

TEST(Thread, CloseForgetsRunningThread) {
    body b;
    tuz_thread t;
    t.conf_stack(65536, true);
    ASSERT_EQ(t.create(body::run, &b), 0);
    pthread_t h = t.handle;
    EXPECT_EQ(t.close(), 0);
    EXPECT_FALSE(t.valid);
    EXPECT_EQ(t.stack, 0u);
    EXPECT_EQ(t.wait(), EIDRM);
    b.until_running();  // it runs on
    b.stop = true;
    EXPECT_EQ(pthread_join(h, nullptr), 0);  // and stays joinable
}

TEST(Thread, TimedJoinSucceeds) {
    tuz_thread t;
    clock_type::time_point start = clock_type::now();
    ASSERT_EQ(t.create(sleep_100ms, nullptr), 0);
    EXPECT_EQ(t.wait_time(2000), 0);
    long elapsed = ms_since(start);
    EXPECT_GE(elapsed, 100);
    EXPECT_LT(elapsed, 2000);
    EXPECT_FALSE(t.valid);
}

TEST(Thread, TimedJoinTimesOutAndLeavesThreadJoinable) {
#if defined(__SANITIZE_THREAD__)
    // The joiner is cancelled inside pthread_join, and the sanitizer's
    // wrapper of pthread_join does not expect to be left that way.
    GTEST_SKIP() << "the thread sanitizer cannot follow a cancelled pthread_join";
#endif
    body b;
    tuz_thread t;
    ASSERT_EQ(t.create(body::run, &b), 0);
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(t.wait_time(200), ETIMEDOUT);
    long elapsed = ms_since(start);
    EXPECT_GE(elapsed, 199);  // the clock's sub-millisecond part is dropped
    EXPECT_LT(elapsed, 3000);
    EXPECT_TRUE(t.valid);
    b.stop = true;
    EXPECT_EQ(t.wait(), 0);
}

TEST(Thread, SignalOfChoiceReachesTheThread) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    std::atomic<bool> ready{false};
    struct ctx_t {
        sigset_t *set;
        std::atomic<bool> *ready;
        int got;
    } ctx = {&usr1, &ready, 0};
    tuz_thread t;
    ASSERT_EQ(t.create(
                  [](void *p) -> void * {
                      ctx_t *c = static_cast<ctx_t *>(p);
                      pthread_sigmask(SIG_BLOCK, c->set, nullptr);
                      *c->ready = true;
                      sigwait(c->set, &c->got);
                      return nullptr;
                  },
                  &ctx),
              0);
    while (!ready) {
        std::this_thread::yield();
    }
    EXPECT_EQ(t.kill(SIGUSR1), 0);
    EXPECT_EQ(t.wait(), 0);
    EXPECT_EQ(ctx.got, SIGUSR1);
}

TEST(Thread, Cancel) {
    tuz_thread t;
    ASSERT_EQ(t.create(
                  [](void *) -> void * {
                      for (;;) {
                          pause();
                      }
                  },
                  nullptr),
              0);
    EXPECT_EQ(t.cancel(), 0);
    EXPECT_EQ(t.wait(), 0);
}

// SIGTERM has no handler, so it ends the whole process: watched in a child.
TEST(Thread, SigtermEndsTheProcess) {
    struct kill_case {
        const char *name;
        std::function<void(tuz_thread &)> end;
        int status;
    };
    const kill_case cases[] = {
        {"kill", [](tuz_thread &t) { t.kill(); }, 128 + SIGTERM},
        {"destructor", [](tuz_thread &) {}, 128 + SIGTERM},
        {"destructor with no_kill", [](tuz_thread &t) { t.no_kill = true; }, 0},
    };
    for (const kill_case &c : cases) {
        SCOPED_TRACE(c.name);
        tuz_test::captured r = tuz_test::capture([&] {
            pthread_t h;
            {
                tuz_thread t;
                if (t.create(sleep_100ms, nullptr) != 0) {
                    exit(2);
                }
                h = t.handle;
                c.end(t);
            }
            // Whatever SIGTERM does, it does before the thread ends.
            std::this_thread::sleep_for(milliseconds(300));
            exit(pthread_join(h, nullptr) == 0 ? 0 : 3);
        });
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(Thread, Priorities) {
    body b;
    tuz_thread t;
    ASSERT_EQ(t.create(body::run, &b), 0);
    if (t.set_priority(1) != 0) {
        b.stop = true;
        t.wait();
        GTEST_SKIP() << "real-time scheduling is not allowed here";
    }
    struct priority_case {
        int asked;
        int policy;
        int priority;
    };
    const priority_case cases[] = {
        {1000, SCHED_FIFO, sched_get_priority_max(SCHED_FIFO)},
        {-1000, SCHED_RR, sched_get_priority_max(SCHED_RR)},
        {-3, SCHED_RR, 3},
        {0, SCHED_OTHER, 0},
    };
    for (const priority_case &c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(t.set_priority(c.asked), 0);
        int policy = -1;
        sched_param param;
        ASSERT_EQ(pthread_getschedparam(t.handle, &policy, &param), 0);
        EXPECT_EQ(policy, c.policy);
        EXPECT_EQ(t.get_priority(), c.priority);
    }
    b.stop = true;
    EXPECT_EQ(t.wait(), 0);
}

// The worker pattern: the thread waits on an event, and when the event is
// closed it closes its own record, while the owner looks at the record and
// joins or closes it.  Run under TSan; joined by hand where the record
// forgot the thread.
struct worker {
    tuz_event event;
    tuz_thread thread;
    int closed = -1;

    static void *run(void *p) {
        worker *w = static_cast<worker *>(p);
        if (w->event.wait() != 0) {
            w->closed = w->thread.close();
        }
        return nullptr;
    }
};

TEST(Thread, WorkerClosesItsOwnRecord) {
    for (int round = 0; round < 100; round++) {
        worker w;
        ASSERT_EQ(w.event.init(false, false), 0);
        ASSERT_EQ(w.thread.create(worker::run, &w), 0);
        pthread_t h = w.thread.handle;
        w.event.close();
        bool owner_closes = round % 2;
        int r = owner_closes ? w.thread.close() : w.thread.wait();
        if (!owner_closes && r == 0) {
            // joined: the worker's close came first or lost
            EXPECT_TRUE(w.closed == 0 || w.closed == EIDRM);
        } else {
            EXPECT_TRUE(r == 0 || r == EIDRM) << r;
            EXPECT_EQ(pthread_join(h, nullptr), 0);
            EXPECT_EQ(r == 0, w.closed == EIDRM);  // exactly one close wins
        }
        EXPECT_FALSE(w.thread.valid);
    }
}

}  // namespace
