#include "support/tuz_clock.h"

#include <ctime>

namespace {

#ifdef __APPLE__
const clockid_t steady_clock_id = CLOCK_MONOTONIC;
#else
const clockid_t steady_clock_id = CLOCK_BOOTTIME;
#endif

}  // namespace

int64_t tuz_clock_now() {
    timespec ts;
    clock_gettime(steady_clock_id, &ts);
    return ts.tv_sec;
}

int64_t tuz_clock_wall(int64_t at, int64_t now) {
    return time(nullptr) + (at - now);
}
