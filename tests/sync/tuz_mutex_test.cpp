/*
 * Checks tuz_mutex's states and return codes, and how its timed lock spends the time it is given.
 * Sleeps are either recorded, which gives exact step lists without delay, or real, in the tests
 * that measure elapsed time. A recording test calls record, makes one timed attempt, clears
 * `g_record` and then reads `g_steps`. Those globals are shared by the tests, so each recording
 * starts by emptying the list.
 */
#include "sync/tuz_mutex.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tests/common/elapsed.h"
#include "tests/common/platform.h"

// The timed lock's schedule is observed by standing in for nanosleep: while
// `g_record` is set, every sleep is recorded and returns at once (or fails
// with EINTR at call number `g_fail_at`); otherwise it sleeps for real.
namespace {
// Atomic because a sleep on any thread reads it; the list and the failure number are plain, so
// recorded attempts are made from a single thread.
std::atomic<bool> g_record{false};
std::vector<long> g_steps;
// Counted from 1. Zero means no failure, since the list already holds at least one entry when the
// two are compared.
size_t g_fail_at = 0;
}  // namespace

// Having the C library's name and linkage, this definition also receives sleeps from code outside
// this file, so it must pass them on when not recording.
extern "C" int nanosleep(const timespec *req, timespec *rem) {
    if (g_record.load()) {
        // Whole seconds are folded in, so {1, 500000000} would be stored as 1500000000 ns.
        g_steps.push_back(req->tv_nsec + req->tv_sec * 1000000000L);
        if (g_steps.size() == g_fail_at) {
            errno = EINTR;
            return -1;
        }
        return 0;
    }
    return tuz_test::system_nanosleep(req, rem);
}

namespace {

void record(size_t fail_at = 0) {
    g_steps.clear();
    g_fail_at = fail_at;
    // Set last, so that the list is empty and the failure number in place before a sleep can be
    // recorded.
    g_record = true;
}

// Runs mac_timedlock on a mutex that this thread holds, with sleeps
// recorded instead of slept.
struct recorded {
    int result;
    std::vector<long> steps;
};

// The mutex is a default, non-recursive one, so a try by its own holder finds it busy and no
// second thread is needed. The steps are returned as a copy, which the next recording cannot
// clear.
recorded timedlock_held(long sec, long nsec, size_t fail_at = 0) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m);
    timespec rel = {sec, nsec};
    record(fail_at);
    int r = tuz_mutex::mac_timedlock(&m, &rel);
    g_record = false;
    pthread_mutex_unlock(&m);
    pthread_mutex_destroy(&m);
    return {r, g_steps};
}

TEST(Mutex, NotValid) {
    const std::function<int(tuz_mutex &)> ops[] = {
        [](tuz_mutex &m) { return m.lock(); },
        [](tuz_mutex &m) { return m.lock_time(0); },
        [](tuz_mutex &m) { return m.unlock(); },
        [](tuz_mutex &m) { return m.close(); },
    };
    tuz_mutex fresh;
    tuz_mutex closed;
    ASSERT_EQ(closed.init(), 0);
    ASSERT_EQ(closed.close(), 0);
    for (const auto &op : ops) {
        EXPECT_EQ(op(fresh), EIDRM);
        EXPECT_EQ(op(closed), EIDRM);
    }
}

// A valid mutex refuses each form of init with -1. The closing unlock succeeds only if the hold
// taken at the start is still there.
TEST(Mutex, SecondInitChangesNothing) {
    tuz_mutex m, other;
    ASSERT_EQ(other.init(), 0);
    ASSERT_EQ(m.init(true), 0);
    EXPECT_EQ(m.init(), -1);
    EXPECT_EQ(m.init(false), -1);
    EXPECT_EQ(m.init(&other), -1);
    EXPECT_EQ(m.unlock(), 0);  // still the mutex that init(true) locked
}

TEST(Mutex, InitFromOther) {
    tuz_mutex m, other;
    // nullptr selects the overload that takes another mutex, not the one that takes a bool.
    EXPECT_EQ(m.init(nullptr), -1);
    EXPECT_EQ(m.init(&other), -1);  // other not valid
    EXPECT_FALSE(m.valid);
    ASSERT_EQ(other.init(), 0);
    ASSERT_EQ(m.init(&other), 0);
    ASSERT_EQ(m.lock(), 0);
    EXPECT_EQ(other.lock_time(0), 0);  // a lock of its own
    EXPECT_EQ(other.unlock(), 0);
    EXPECT_EQ(m.unlock(), 0);
}

TEST(Mutex, InitLockedIsHeldByCaller) {
    tuz_mutex m;
    ASSERT_EQ(m.init(true), 0);
    int other = -1;
    // Tried from a second thread, to show that the hold keeps others out, while the unlock below
    // shows that it belongs to this thread.
    std::thread t([&] { other = m.lock_time(0); });
    t.join();
    EXPECT_EQ(other, ETIMEDOUT);
    EXPECT_EQ(m.unlock(), 0);
}

// The wait is cut into sleeps of at most 1 ms, the last taking what is left: 2500000 ns gives
// 1000000, 1000000 and 500000. A limit of zero still makes one sleep, of length 0.
TEST(Mutex, TimedLockSchedule) {
    struct schedule_case {
        long sec, nsec;
        std::vector<long> steps;
    };
    const schedule_case cases[] = {
        {0, 0, {0}},
        {0, 300000, {300000}},
        {0, 2500000, {1000000, 1000000, 500000}},
        {0, 3000000, {1000000, 1000000, 1000000}},
    };
    for (const schedule_case &c : cases) {
        SCOPED_TRACE(c.nsec);
        recorded r = timedlock_held(c.sec, c.nsec);
        EXPECT_EQ(r.result, ETIMEDOUT);
        EXPECT_EQ(r.steps, c.steps);
    }
    // 1.5 s makes 1,500 sleeps of 1 ms each; recorded, they take next to no time.
    recorded r = timedlock_held(1, 500000000);
    EXPECT_EQ(r.result, ETIMEDOUT);
    EXPECT_EQ(r.steps, std::vector<long>(1500, 1000000));
}

// Even with a limit of zero, a free mutex is taken before the first sleep.
TEST(Mutex, FreeMutexTakenWithoutSleeping) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    timespec zero = {0, 0};
    record();
    int r = tuz_mutex::mac_timedlock(&m, &zero);
    g_record = false;
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(pthread_mutex_unlock(&m), 0);
}

// The second of up to 1,000 sleeps fails, and its error is returned instead of the sleep being
// tried again.
TEST(Mutex, InterruptedSleepEndsTheAttempt) {
    recorded r = timedlock_held(1, 0, 2);
    EXPECT_EQ(r.result, EINTR);
    EXPECT_EQ(r.steps.size(), 2u);
}

// lock_time by the holder finds the mutex busy at every attempt.
TEST(Mutex, LockTimeByHolder) {
    tuz_mutex m;
    ASSERT_EQ(m.init(true), 0);
    record();
    int r = m.lock_time(3);
    g_record = false;
    EXPECT_EQ(r, ETIMEDOUT);
    // 3 ms becomes three steps of 1 ms, the same schedule as for mac_timedlock.
    EXPECT_EQ(g_steps, std::vector<long>(3, 1000000));
    EXPECT_EQ(m.unlock(), 0);
}

TEST(Mutex, LockTimeRunsOutNoEarlier) {
    tuz_mutex m;
    ASSERT_EQ(m.init(true), 0);
    int r = -1;
    long elapsed = 0;
    // Sleeps for real here, on another thread while this one holds the mutex. The plain variables
    // it writes are read only after the join.
    std::thread t([&] {
        clock_type::time_point start = clock_type::now();
        r = m.lock_time(150);
        elapsed = ms_since(start);
    });
    t.join();
    EXPECT_EQ(r, ETIMEDOUT);
    EXPECT_GE(elapsed, 150);
    EXPECT_LT(elapsed, 3000);
    EXPECT_EQ(m.unlock(), 0);
}

TEST(Mutex, LockTimeTakesAFreedMutex) {
    tuz_mutex m;
    ASSERT_EQ(m.init(), 0);
    ASSERT_EQ(m.lock(), 0);
    std::atomic<bool> waiting{false};
    int r = -1;
    long elapsed = 0;
    // Taken before the thread starts, so the 50 ms hold below falls wholly within the measured
    // time.
    clock_type::time_point start = clock_type::now();
    std::thread t([&] {
        waiting = true;
        r = m.lock_time(10000);
        elapsed = ms_since(start);
        // The thread that got the lock has to release it itself.
        m.unlock();
    });
    while (!waiting) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(m.unlock(), 0);
    t.join();
    EXPECT_EQ(r, 0);
    EXPECT_GE(elapsed, 50);
    EXPECT_LT(elapsed, 3000);
}

// close releases a hold of the caller, leaves a free mutex alone (no unlock
// of a mutex the caller does not hold: TSan reports one), and puts the
// constructed state back.
TEST(Mutex, CloseHeldOrFree) {
    const pthread_mutex_t initial = PTHREAD_MUTEX_INITIALIZER;
    for (bool held : {true, false}) {
        SCOPED_TRACE(held);
        tuz_mutex m;
        ASSERT_EQ(m.init(held), 0);
        EXPECT_EQ(m.close(), 0);
        EXPECT_FALSE(m.valid);
        // Compares the bytes with a fresh initializer; the init and lock that follow show that the
        // mutex can be used again.
        EXPECT_EQ(memcmp(&m.mutex, &initial, sizeof(initial)), 0);
        EXPECT_EQ(m.unlock(), EIDRM);
        ASSERT_EQ(m.init(), 0);
        EXPECT_EQ(m.lock(), 0);
        EXPECT_EQ(m.unlock(), 0);
    }
}

}  // namespace
