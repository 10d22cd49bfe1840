// The two kinds of event, one on a condition variable and one on the
// platform's counting semaphore, pass the same table of behaviours
// (EventKinds); what the semaphore's count adds, the tests of EventSem.
#include "sync/tuz_event.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "sync/tuz_event_sem.h"
#include "tests/common/elapsed.h"

namespace {

using std::chrono::milliseconds;

template <typename E>
unsigned users(E &e) {
    return __atomic_load_n(&e.users, __ATOMIC_SEQ_CST);
}

// Waits until n threads are inside operations on e.
template <typename E>
void until_users(E &e, unsigned n) {
    while (users(e) < n) {
        std::this_thread::yield();
    }
}

// The semaphore's count, taken out and put back.
int count(tuz_event_sem &e) {
    int n = 0;
    while (tuz_semaphore_try(e.sem) == 0) {
        n++;
    }
    for (int i = 0; i < n; i++) {
        tuz_semaphore_signal(e.sem);
    }
    return n;
}

// The count that the semaphore's event must hold; the other holds none.
template <typename E>
void expect_count(E &e, int n) {
    if constexpr (std::is_same_v<E, tuz_event_sem>) {
        EXPECT_EQ(count(e), n);
    }
}

// Threads blocked in wait on one event; `released` counts the returns.
template <typename E>
struct waiters {
    E &event;
    std::atomic<int> released{0};
    std::vector<int> results;
    std::vector<std::thread> threads;

    waiters(E &e, int n) : event(e), results(n, -1) {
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

template <typename E>
class EventKinds : public testing::Test {};
using kinds = testing::Types<tuz_event, tuz_event_sem>;
struct kind_names {
    template <typename E>
    static std::string GetName(int) {
        return std::is_same_v<E, tuz_event> ? "tuz_event" : "tuz_event_sem";
    }
};
TYPED_TEST_SUITE(EventKinds, kinds, kind_names);

TYPED_TEST(EventKinds, NotValid) {
    using E = TypeParam;
    const std::function<int(E &)> ops[] = {
        [](E &e) { return e.signal(); }, [](E &e) { return e.reset(); },
        [](E &e) { return e.wait(); },   [](E &e) { return e.wait_time(0); },
        [](E &e) { return e.close(); },
    };
    E fresh;
    E closed;
    ASSERT_EQ(closed.init(false, false), 0);
    ASSERT_EQ(closed.close(), 0);
    if constexpr (std::is_same_v<E, tuz_event_sem>) {
        EXPECT_EQ(closed.sem, nullptr);
    }
    for (const auto &op : ops) {
        EXPECT_EQ(op(fresh), EIDRM);
        EXPECT_EQ(op(closed), EIDRM);
    }
    // A closed event can start again, of either reset.
    for (bool manual : {false, true}) {
        ASSERT_EQ(closed.init(manual, true), 0);
        EXPECT_EQ(closed.wait(), 0);
        ASSERT_EQ(closed.close(), 0);
    }
}

TYPED_TEST(EventKinds, InitiallySignalledAutoReset) {
    TypeParam e;
    ASSERT_EQ(e.init(false, true), 0);
    EXPECT_EQ(e.wait(), 0);
    EXPECT_FALSE(e.signaled);
    expect_count(e, 0);
    EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
    waiters<TypeParam> w(e, 1);
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(w.released, 0);
    EXPECT_EQ(e.signal(), 0);
    EXPECT_TRUE(w.reach(1));
    EXPECT_EQ(w.results[0], 0);
}

TYPED_TEST(EventKinds, AutoResetReleasesOneWaiter) {
    TypeParam e;
    ASSERT_EQ(e.init(false, false), 0);
    waiters<TypeParam> w(e, 2);
    std::this_thread::sleep_for(milliseconds(20));  // both inside the platform wait
    EXPECT_EQ(e.signal(), 0);
    EXPECT_TRUE(w.reach(1));
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(w.released, 1);
    EXPECT_EQ(e.signal(), 0);
    EXPECT_TRUE(w.reach(2));
    EXPECT_FALSE(e.signaled);
}

// Signals before a wait release one wait, timed or not, and the
// semaphore's count keeps them all.
TYPED_TEST(EventKinds, SignalsBeforeAWaitReleaseOne) {
    for (bool timed : {false, true}) {
        TypeParam e;
        ASSERT_EQ(e.init(false, false), 0);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(e.signal(), 0);
        }
        expect_count(e, 3);
        EXPECT_EQ(timed ? e.wait_time(0) : e.wait(), 0);
        expect_count(e, 0);
        EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
    }
}

TYPED_TEST(EventKinds, ManualResetReleasesAll) {
    TypeParam e;
    ASSERT_EQ(e.init(true, false), 0);
    {
        waiters<TypeParam> w(e, 3);
        EXPECT_EQ(e.signal(), 0);
        EXPECT_TRUE(w.reach(3));
        for (int r : w.results) {
            EXPECT_EQ(r, 0);
        }
    }
    expect_count(e, 1);  // handed on down the line, one left after the last
    EXPECT_EQ(e.wait(), 0);
    EXPECT_EQ(e.wait_time(0), 0);
    EXPECT_EQ(e.reset(), 0);
    expect_count(e, 0);
    EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
}

TYPED_TEST(EventKinds, WaitTimeRunsOut) {
    TypeParam e;
    ASSERT_EQ(e.init(false, false), 0);
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(e.wait_time(100), ETIMEDOUT);
    long elapsed = ms_since(start);
    // The condition variable's deadline drops the clock's sub-millisecond
    // part; the semaphore waits the whole time.
    const long least = std::is_same_v<TypeParam, tuz_event> ? 99 : 100;
    EXPECT_GE(elapsed, least);
    EXPECT_LT(elapsed, 3000);
}

// The largest limit must not wrap into a deadline in the past.
TYPED_TEST(EventKinds, LargestWaitTimeWaitsForTheSignal) {
    TypeParam e;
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

TYPED_TEST(EventKinds, CloseReleasesWaiter) {
    TypeParam e;
    ASSERT_EQ(e.init(false, false), 0);
    waiters<TypeParam> w(e, 1);
    EXPECT_EQ(e.close(), 0);
    EXPECT_TRUE(w.reach(1));
    EXPECT_EQ(w.results[0], EIDRM);
    EXPECT_EQ(e.close(), EIDRM);
}

// Many threads in wait and wait_time, the event closed (or destroyed) while
// they block or are about to: each returns EIDRM, none is left behind, and
// the platform objects outlive every waiter (TSan and ASan watch that).
TYPED_TEST(EventKinds, CloseWhileManyWait) {
    const int kThreads = 24;
    for (int round = 0; round < 30; round++) {
        auto e = std::make_unique<TypeParam>();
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

TEST(EventSem, InitOnValidStartsAfresh) {
    tuz_event_sem e;
    ASSERT_EQ(e.init(true, true), 0);
    e.signal();
    ASSERT_EQ(e.init(false, false), 0);
    EXPECT_FALSE(e.manual_reset);
    EXPECT_EQ(count(e), 0);
    EXPECT_EQ(e.wait_time(0), ETIMEDOUT);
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
    pthread_attr_setstacksize(&attr, 64 * 1024);
    std::vector<pthread_t> threads(kThreads);
    std::atomic<int> eidrm{0};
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
    until_users(e, kThreads);
    EXPECT_EQ(e.close(), 0);
    for (pthread_t t : threads) {
        pthread_join(t, nullptr);
    }
    EXPECT_EQ(eidrm, kThreads);
}

}  // namespace
