// The absolute wall-clock deadline of the timed waits.
#ifndef TUZ_SYNC_TUZ_DEADLINE_H_
#define TUZ_SYNC_TUZ_DEADLINE_H_

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

// The point ms milliseconds from now on the clock that pthread_cond_timedwait
// uses by default.  The clock is taken in whole milliseconds (its
// sub-millisecond part is dropped) and the sum in 64 bits, so the largest ms
// lands about 49.7 days ahead.
inline timespec tuz_deadline(unsigned ms) {
    timeval now;
    gettimeofday(&now, nullptr);
    uint64_t total = ms + static_cast<uint64_t>(now.tv_usec) / 1000;
    timespec t;
    t.tv_sec = now.tv_sec + static_cast<time_t>(total / 1000);
    t.tv_nsec = static_cast<long>(total % 1000) * 1000000;
    return t;
}

#endif  // TUZ_SYNC_TUZ_DEADLINE_H_
