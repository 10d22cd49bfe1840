#include "sync/tuz_event.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tests/common/elapsed.h"

namespace {

using std::chrono::milliseconds;

unsigned users(tuz_event &e) {
    return __atomic_load_n(&e.users, __ATOMIC_SEQ_CST);
}

// Waits until n threads are inside operations on e.
void until_users(tuz_event &e, unsigned n) {
    while (users(e) < n) {
        std::this_thread::yield();
    }
}

// Threads blocked in wait on one event; `released` counts the returns.
struct waiters {
    tuz_event &event;
    std::atomic<int> released{0};
    std::vector<int> results;
    std::vector<std::thread> threads;

    waiters(tuz_event &e, int n) : event(e), results(n, -1) {
        for (int i = 0; i < n; i++) {
            threads.emplace_back([this, i] {
                results[i] = event.wait();
                released++;
            });
        }
        until_users(e, n);
    }
    ~waiters() {
        for (std::thread &t : threads) {
            t.join();
        }
    }
    // Waits up to 2 s for n returns.
    bool reach(int n) {
        clock_type::time_point start = clock_type::now();
        while (released < n && ms_since(start) < 2000) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        return released == n;
    }
};

TEST(Event, NotValid) {
    const std::function<int(tuz_event &)> ops[] = {
        [](tuz_event &e) { return e.signal(); }, [](tuz_event &e) { return e.reset(); },
        [](tuz_event &e) { return e.wait(); },   [](tuz_event &e) { return e.wait_time(0); },
        [](tuz_event &e) { return e.close(); },
    };
    tuz_event fresh;
    tuz_event closed;
    ASSERT_EQ(closed.init(false, false), 0);
    ASSERT_EQ(closed.close(), 0);
    for (const auto &op : ops) {
        EXPECT_EQ(op(fresh), EIDRM);
        EXPECT_EQ(op(closed), EIDRM);
    }
    ASSERT_EQ(closed.init(true, true), 0);  // a closed event can start again
    EXPECT_EQ(closed.wait(), 0);
}

TEST(Event, InitiallySignalledAutoReset) {
    tuz_event e;
    ASSERT_EQ(e.init(false, true), 0);
    EXPECT_EQ(e.wait(), 0);
    EXPECT_FALSE(e.signaled);
    EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
    waiters w(e, 1);
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(w.released, 0);
    EXPECT_EQ(e.signal(), 0);
    EXPECT_TRUE(w.reach(1));
    EXPECT_EQ(w.results[0], 0);
}

TEST(Event, AutoResetReleasesOneWaiter) {
    tuz_event e;
    ASSERT_EQ(e.init(false, false), 0);
    waiters w(e, 2);
    EXPECT_EQ(e.signal(), 0);
    EXPECT_TRUE(w.reach(1));
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(w.released, 1);
    EXPECT_EQ(e.signal(), 0);
    EXPECT_TRUE(w.reach(2));
    EXPECT_FALSE(e.signaled);
}

TEST(Event, TwoSignalsReleaseOneWait) {
    tuz_event e;
    ASSERT_EQ(e.init(false, false), 0);
    EXPECT_EQ(e.signal(), 0);
    EXPECT_EQ(e.signal(), 0);
    EXPECT_EQ(e.wait_time(0), 0);
    EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
}

TEST(Event, ManualResetReleasesAll) {
    tuz_event e;
    ASSERT_EQ(e.init(true, false), 0);
    {
        waiters w(e, 3);
        EXPECT_EQ(e.signal(), 0);
        EXPECT_TRUE(w.reach(3));
        for (int r : w.results) {
            EXPECT_EQ(r, 0);
        }
    }
    EXPECT_EQ(e.wait(), 0);
    EXPECT_EQ(e.wait_time(0), 0);
    EXPECT_EQ(e.reset(), 0);
    EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
}

TEST(Event, WaitTimeRunsOut) {
    tuz_event e;
    ASSERT_EQ(e.init(false, false), 0);
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(e.wait_time(100), ETIMEDOUT);
    long elapsed = ms_since(start);
    EXPECT_GE(elapsed, 99);  // the clock's sub-millisecond part is dropped
    EXPECT_LT(elapsed, 3000);
}

// The largest limit must not wrap into a deadline in the past.
TEST(Event, LargestWaitTimeWaitsForTheSignal) {
    tuz_event e;
    ASSERT_EQ(e.init(false, false), 0);
    std::thread t([&] {
        until_users(e, 1);
        std::this_thread::sleep_for(milliseconds(20));
        e.signal();
    });
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(e.wait_time(UINT_MAX), 0);
    EXPECT_GE(ms_since(start), 20);
    t.join();
}

TEST(Event, CloseReleasesWaiter) {
    tuz_event e;
    ASSERT_EQ(e.init(false, false), 0);
    waiters w(e, 1);
    EXPECT_EQ(e.close(), 0);
    EXPECT_TRUE(w.reach(1));
    EXPECT_EQ(w.results[0], EIDRM);
    EXPECT_EQ(e.close(), EIDRM);
}

// Many threads in wait and wait_time, the event closed (or destroyed) while
// they block or are about to: each returns EIDRM, none is left behind, and
// the platform objects outlive every waiter (TSan and ASan watch that).
TEST(Event, CloseWhileManyWait) {
    const int kThreads = 24;
    for (int round = 0; round < 30; round++) {
        auto e = std::make_unique<tuz_event>();
        ASSERT_EQ(e->init(round % 3 == 0, false), 0);
        std::vector<int> results(kThreads, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; i++) {
            threads.emplace_back([&, i] { results[i] = i % 2 ? e->wait() : e->wait_time(60000); });
        }
        // Close at once in some rounds, after every thread is inside in others.
        if (round % 2) {
            until_users(*e, kThreads);
        }
        if (round % 4 == 1) {
            e.reset();  // the destructor closes
        } else {
            EXPECT_EQ(e->close(), 0);
        }
        for (std::thread &t : threads) {
            t.join();
        }
        for (int r : results) {
            EXPECT_EQ(r, EIDRM);
        }
    }
}

}  // namespace
