#include "sync/tuz_mutex.h"

#include <errno.h>
#include <stdint.h>

#include "sync/tuz_atomic.h"

namespace {

const pthread_mutex_t kInitial = PTHREAD_MUTEX_INITIALIZER;

// close releases the mutex without knowing whether the caller holds it.  A
// try-lock first makes the release that follows always the caller's own: it
// takes a free mutex, and finds one that the caller holds busy.  The mutex is
// of the error-checking kind so that a close that breaks its contract, with
// another thread holding the lock, stays defined: the unlock fails with EPERM
// and the destroy reports EBUSY.  A relock by the holder fails with EDEADLK
// instead of hanging; try-locks by the holder still see EBUSY.
int init_checked(pthread_mutex_t *m) {
    pthread_mutexattr_t attr;
    int r = pthread_mutexattr_init(&attr);
    if (r != 0) {
        return r;
    }
    r = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    if (r == 0) {
        r = pthread_mutex_init(m, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    return r;
}

}  // namespace

tuz_mutex::tuz_mutex() : mutex(kInitial), valid(false) {}

tuz_mutex::~tuz_mutex() {
    if (tuz_load(valid)) {
        close();
    }
}

int tuz_mutex::init() {
    if (tuz_load(valid)) {
        return -1;
    }
    int r = init_checked(&mutex);
    if (r != 0) {
        return r;
    }
    tuz_store(valid, true);
    return 0;
}

int tuz_mutex::init(bool lock_now) {
    int r = init();
    if (r == 0 && lock_now) {
        pthread_mutex_lock(&mutex);
    }
    return r;
}

// A byte copy of a platform mutex is no usable mutex, so the new one gets a
// lock of its own, of the same kind.
int tuz_mutex::init(tuz_mutex *other) {
    if (other == nullptr || tuz_load(valid) || !tuz_load(other->valid)) {
        return -1;
    }
    return init();
}

int tuz_mutex::lock() {
    if (!tuz_load(valid)) {
        return EIDRM;
    }
    int r = pthread_mutex_lock(&mutex);
    return tuz_load(valid) ? r : EIDRM;
}

int tuz_mutex::lock_time(unsigned ms) {
    if (!tuz_load(valid)) {
        return EIDRM;
    }
    timespec rel;
    rel.tv_sec = ms / 1000;
    rel.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    int r = mac_timedlock(&mutex, &rel);
    return tuz_load(valid) ? r : EIDRM;
}

int tuz_mutex::unlock() {
    if (!tuz_load(valid)) {
        return EIDRM;
    }
    return pthread_mutex_unlock(&mutex);
}

int tuz_mutex::close() {
    if (!tuz_load(valid)) {
        return EIDRM;
    }
    tuz_store(valid, false);
    pthread_mutex_trylock(&mutex);
    pthread_mutex_unlock(&mutex);
    int r = pthread_mutex_destroy(&mutex);
    mutex = kInitial;
    return r;
}

int tuz_mutex::mac_timedlock(pthread_mutex_t *m, const timespec *rel) {
    int64_t sec = rel->tv_sec;
    int64_t nsec = rel->tv_nsec;
    for (;;) {
        int r = pthread_mutex_trylock(m);
        if (r != EBUSY) {
            return r;
        }
        int64_t step = 1000000;
        if (sec <= 0 && nsec < step) {
            step = nsec;
        }
        timespec nap;
        nap.tv_sec = 0;
        nap.tv_nsec = static_cast<long>(step);
        if (nanosleep(&nap, nullptr) != 0) {
            return errno;
        }
        nsec -= step;
        if (nsec < 0) {
            sec -= 1;
            nsec += 1000000000;
        }
        if (sec < 0 || (sec == 0 && nsec <= 0)) {
            return ETIMEDOUT;
        }
    }
}
