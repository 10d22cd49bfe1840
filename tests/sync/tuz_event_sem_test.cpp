/*
 * Drives tuz_event_sem from one or many threads and checks its return codes, its fields and the
 * number of signals held in its platform semaphore. The tests watch `users` to learn when threads
 * have entered an operation, and take signals out of `sem` and put them back to count them. Tests
 * with waiters follow one order: init, start threads, wait until they are inside, then signal or
 * close, then join. Where single releases matter, the waiters struct holds the threads and
 * collects what their waits return.
 */
#include "sync/tuz_event_sem.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tests/common/elapsed.h"

namespace {

using std::chrono::milliseconds;

// Read atomically because threads entering and leaving operations change the field meanwhile.
unsigned users(tuz_event_sem &e) {
    return __atomic_load_n(&e.users, __ATOMIC_SEQ_CST);
}

// Spins until at least n operations on e are in progress. A thread counted here has entered the
// operation but may not have blocked yet, which is why one test sleeps a little afterwards. There
// is no time limit, so n threads must be on their way in.
void until_users(tuz_event_sem &e, unsigned n) {
    while (users(e) < n) {
        std::this_thread::yield();
    }
}

// The semaphore's count, taken out and put back.
int count(tuz_event_sem &e) {
    int n = 0;
    // A non-zero return means nothing was left to take. The number is exact only while no other
    // thread waits on or signals e, so call this with the waiters joined.
    while (tuz_semaphore_try(e.sem) == 0) {
        n++;
    }
    for (int i = 0; i < n; i++) {
        tuz_semaphore_signal(e.sem);
    }
    return n;
}

// Threads that each call wait once on a shared event; a result stays -1 until its wait returns.
// Declare it after the event, so that it is destroyed, and its threads joined, first.
struct waiters {
    tuz_event_sem &event;
    std::atomic<int> released{0};
    std::vector<int> results;
    std::vector<std::thread> threads;

    waiters(tuz_event_sem &e, int n) : event(e), results(n, -1) {
        for (int i = 0; i < n; i++) {
            threads.emplace_back([this, i] {
                // The result is stored before the counter rises, so a test that has seen reach(1)
                // with one waiter may read results[0] without joining.
                results[i] = event.wait();
                released++;
            });
        }
        until_users(e, n);
    }
    // Blocks until the last wait has returned: a test has to signal or close often enough before
    // the scope ends.
    ~waiters() {
        for (std::thread &t : threads) {
            t.join();
        }
    }
    // Polls for up to 2 s. The final comparison is for equality, so one release too many fails as
    // well: with n = 1 and two waiters already back, the result is false.
    bool reach(int n) {
        clock_type::time_point start = clock_type::now();
        while (released < n && ms_since(start) < 2000) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        return released == n;
    }
};

TEST(EventSem, NotValid) {
    const std::function<int(tuz_event_sem &)> ops[] = {
        [](tuz_event_sem &e) { return e.signal(); },
        [](tuz_event_sem &e) { return e.reset(); },
        [](tuz_event_sem &e) { return e.wait(); },
        [](tuz_event_sem &e) { return e.wait_time(0); },
        [](tuz_event_sem &e) { return e.close(); },
    };
    tuz_event_sem fresh;
    tuz_event_sem closed;
    ASSERT_EQ(closed.init(false, false), 0);
    ASSERT_EQ(closed.close(), 0);
    EXPECT_EQ(closed.sem, nullptr);
    for (const auto &op : ops) {
        EXPECT_EQ(op(fresh), EIDRM);
        EXPECT_EQ(op(closed), EIDRM);
    }
    // Starting signalled lets the wait below return at once on this single thread.
    ASSERT_EQ(closed.init(false, true), 0);
    EXPECT_EQ(closed.wait(), 0);
}

TEST(EventSem, InitiallySignalledAutoReset) {
    tuz_event_sem e;
    ASSERT_EQ(e.init(false, true), 0);
    EXPECT_EQ(e.wait(), 0);
    EXPECT_FALSE(e.signaled);
    EXPECT_EQ(count(e), 0);
    EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
}

// Signals add up in the semaphore but not in the event: after three, the count is 3, and the one
// wait that succeeds leaves 0, so the next finds nothing.
TEST(EventSem, SignalsBeforeAWaitReleaseOne) {
    tuz_event_sem e;
    ASSERT_EQ(e.init(false, false), 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(e.signal(), 0);
    }
    EXPECT_EQ(count(e), 3);
    EXPECT_EQ(e.wait(), 0);
    EXPECT_EQ(count(e), 0);
    EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
}

TEST(EventSem, AutoResetReleasesOneWaiter) {
    tuz_event_sem e;
    ASSERT_EQ(e.init(false, false), 0);
    waiters w(e, 2);
    std::this_thread::sleep_for(milliseconds(20));  // both inside the platform wait
    EXPECT_EQ(e.signal(), 0);
    EXPECT_TRUE(w.reach(1));
    // Gives a second waiter time to come out by mistake; without the pause the check below could
    // pass too early.
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(w.released, 1);
    EXPECT_EQ(e.signal(), 0);
    EXPECT_TRUE(w.reach(2));
}

TEST(EventSem, ManualResetReleasesAll) {
    tuz_event_sem e;
    ASSERT_EQ(e.init(true, false), 0);
    {
        // The inner scope joins all three waiters before count runs, as a waiter still inside
        // could take or pass on a signal while it is counting.
        waiters w(e, 3);
        EXPECT_EQ(e.signal(), 0);
        EXPECT_TRUE(w.reach(3));
        for (int r : w.results) {
            EXPECT_EQ(r, 0);
        }
    }
    EXPECT_EQ(count(e), 1);  // handed on down the line, one left after the last
    EXPECT_EQ(e.wait(), 0);
    EXPECT_EQ(e.wait_time(0), 0);
    EXPECT_EQ(e.reset(), 0);
    EXPECT_EQ(count(e), 0);
    EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
}

// The initial state puts in one signal and the two calls add two more, hence 3 before the reset.
TEST(EventSem, ResetDrainsTheCount) {
    tuz_event_sem e;
    ASSERT_EQ(e.init(false, true), 0);
    e.signal();
    e.signal();
    EXPECT_EQ(count(e), 3);
    EXPECT_EQ(e.reset(), 0);
    EXPECT_EQ(count(e), 0);
    EXPECT_FALSE(e.signaled);
}

TEST(EventSem, WaitTimeRunsOut) {
    tuz_event_sem e;
    ASSERT_EQ(e.init(false, false), 0);
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(e.wait_time(100), ETIMEDOUT);
    long elapsed = ms_since(start);
    EXPECT_GE(elapsed, 100);
    EXPECT_LT(elapsed, 3000);
}

// The first init leaves a signalled manual-reset event; neither its mode nor its signals may
// survive the second.
TEST(EventSem, InitOnValidStartsAfresh) {
    tuz_event_sem e;
    ASSERT_EQ(e.init(true, true), 0);
    e.signal();
    ASSERT_EQ(e.init(false, false), 0);
    EXPECT_FALSE(e.manual_reset);
    EXPECT_EQ(count(e), 0);
    EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
}

TEST(EventSem, CloseReleasesWaiter) {
    tuz_event_sem e;
    ASSERT_EQ(e.init(false, false), 0);
    waiters w(e, 1);
    EXPECT_EQ(e.close(), 0);
    EXPECT_TRUE(w.reach(1));
    EXPECT_EQ(w.results[0], EIDRM);
    EXPECT_EQ(e.close(), EIDRM);
}

// As for tuz_event: the semaphore outlives every released waiter, and each
// of them returns EIDRM.
TEST(EventSem, CloseWhileManyWait) {
    const int kThreads = 24;
    for (int round = 0; round < 30; round++) {
        auto e = std::make_unique<tuz_event_sem>();
        ASSERT_EQ(e->init(round % 3 == 0, false), 0);
        std::vector<int> results(kThreads, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; i++) {
            // Even-numbered threads use a limit of 60 s, far beyond the expected length of a
            // round, so that they too end through the close and not by timing out.
            threads.emplace_back([&, i] { results[i] = i % 2 ? e->wait() : e->wait_time(60000); });
        }
        if (round % 2) {
            until_users(*e, kThreads);
        }
        // Rounds 1, 5, 9 and so on destroy the event through the unique_ptr's reset, not the
        // event's own. These are all odd rounds, so every thread is already inside; in even rounds
        // a thread may still have to dereference e, so the object is closed but kept until after
        // the joins.
        if (round % 4 == 1) {
            e.reset();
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

// More waiters than the 1,024 signals of close: all are released still.
TEST(EventSem, CloseReleasesMoreThan1024) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "1,100 threads are too many for the thread sanitizer's budget";
#endif
    const int kThreads = 1100;
    tuz_event_sem e;
    ASSERT_EQ(e.init(false, false), 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Asks for small stacks, as 1,100 of 64 KiB come to about 69 MiB, while default stacks would
    // reserve far more.
    pthread_attr_setstacksize(&attr, 64 * 1024);
    std::vector<pthread_t> threads(kThreads);
    std::atomic<int> eidrm{0};
    // One instance serves all the threads; it stays in scope until they are joined.
    struct arg_t {
        tuz_event_sem *e;
        std::atomic<int> *eidrm;
    } arg = {&e, &eidrm};
    for (pthread_t &t : threads) {
        ASSERT_EQ(pthread_create(
                      &t, &attr,
                      [](void *p) -> void * {
                          arg_t *a = static_cast<arg_t *>(p);
                          if (a->e->wait() == EIDRM) {
                              (*a->eidrm)++;
                          }
                          return nullptr;
                      },
                      &arg),
                  0);
    }
    pthread_attr_destroy(&attr);
    // With all 1,100 inside first, the close has to release more than 1,024 waiters, not turn
    // latecomers away.
    until_users(e, kThreads);
    EXPECT_EQ(e.close(), 0);
    for (pthread_t t : threads) {
        pthread_join(t, nullptr);
    }
    EXPECT_EQ(eidrm, kThreads);
}

}  // namespace
