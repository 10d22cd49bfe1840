#include "tests/common/fake_clock.h"

#include <ctime>

#ifdef __APPLE__

namespace {

// libSystem's own clock: a call from inside libSystem binds there, not to
// the clock_gettime below, whose definition reaches only this executable's
// own code (the service's included).
int system_clock(clockid_t id, timespec *ts) {
    const uint64_t ns = clock_gettime_nsec_np(id);
    if (ns == 0) {
        return -1;  // errno is set
    }
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
    return 0;
}

// The clock that leases are timed on there (support/tuz_clock.cpp).
const clockid_t kSteadyClock = CLOCK_MONOTONIC;

bool steps(clockid_t id) {
    return id == CLOCK_REALTIME;
}

bool steady_clock(clockid_t id) {
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_RAW_APPROX ||
           id == CLOCK_UPTIME_RAW || id == CLOCK_UPTIME_RAW_APPROX;
}

}  // namespace

#define TUZ_LIBC_NOEXCEPT

#else

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel's own clock, past every definition of clock_gettime.  A 32-bit
// CPU has a second call for a 64-bit time_t (built with _TIME_BITS=64); the
// first one fills a timespec of 32-bit seconds.
int system_clock(clockid_t id, timespec *ts) {
#ifdef SYS_clock_gettime64
    if (sizeof(ts->tv_sec) == 8) {
        return static_cast<int>(syscall(SYS_clock_gettime64, id, ts));
    }
#endif
    return static_cast<int>(syscall(SYS_clock_gettime, id, ts));
}

const clockid_t kSteadyClock = CLOCK_BOOTTIME;

bool steps(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

bool steady_clock(clockid_t id) {
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_MONOTONIC_RAW ||
           id == CLOCK_BOOTTIME;
}

}  // namespace

// glibc declares them so.
#define TUZ_LIBC_NOEXCEPT noexcept

#endif

namespace {

bool stopped = false;
int64_t wall = 0;    // while stopped: the wall clock's seconds
int64_t steady = 0;  // while stopped: the seconds of the clocks that do not step

}  // namespace

namespace tuz_test {

void clock_stop() {
    timespec ts;
    system_clock(CLOCK_REALTIME, &ts);
    wall = ts.tv_sec;
    system_clock(kSteadyClock, &ts);
    steady = ts.tv_sec;
    stopped = true;
}

void clock_step_wall(int64_t seconds) {
    wall += seconds;
}

void clock_pass(int64_t seconds) {
    wall += seconds;
    steady += seconds;
}

void clock_release() {
    stopped = false;
}

}  // namespace tuz_test

extern "C" int clock_gettime(clockid_t id, timespec *ts) TUZ_LIBC_NOEXCEPT {
    if (!stopped || !(steps(id) || steady_clock(id))) {
        return system_clock(id, ts);
    }
    ts->tv_sec = steps(id) ? wall : steady;
    ts->tv_nsec = 0;
    return 0;
}

extern "C" time_t time(time_t *t) TUZ_LIBC_NOEXCEPT {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (t != nullptr) {
        *t = ts.tv_sec;
    }
    return ts.tv_sec;
}
