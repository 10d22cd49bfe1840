#include "tests/common/fake_clock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace {

bool stopped = false;
int64_t wall = 0;    // while stopped: the wall clock's seconds
int64_t steady = 0;  // while stopped: the seconds of the clocks that do not step

// The kernel's own clock, past every definition of clock_gettime.
int system_clock(clockid_t id, timespec *ts) {
    return syscall(SYS_clock_gettime, id, ts);
}

bool steps(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

bool steady_clock(clockid_t id) {
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_MONOTONIC_RAW ||
           id == CLOCK_BOOTTIME;
}

}  // namespace

namespace tuz_test {

void clock_stop() {
    timespec ts;
    system_clock(CLOCK_REALTIME, &ts);
    wall = ts.tv_sec;
    system_clock(CLOCK_BOOTTIME, &ts);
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

extern "C" int clock_gettime(clockid_t id, timespec *ts) noexcept {
    if (!stopped || !(steps(id) || steady_clock(id))) {
        return system_clock(id, ts);
    }
    ts->tv_sec = steps(id) ? wall : steady;
    ts->tv_nsec = 0;
    return 0;
}

extern "C" time_t time(time_t *t) noexcept {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (t != nullptr) {
        *t = ts.tv_sec;
    }
    return ts.tv_sec;
}
