#include "sync/tuz_semaphore.h"

#include <errno.h>

#include <new>

#ifdef __APPLE__

#include <dispatch/dispatch.h>

struct tuz_semaphore {
    dispatch_semaphore_t sem;
};

// libdispatch ends the process when a semaphore is released with a count
// below the one it was created with, as it may be after waits.  So it is
// created empty and given its count by signals.
tuz_semaphore *tuz_semaphore_create(unsigned count) {
    tuz_semaphore *s = new (std::nothrow) tuz_semaphore;
    if (s != nullptr) {
        s->sem = dispatch_semaphore_create(0);
    }
    if (s == nullptr || s->sem == nullptr) {
        delete s;
        errno = ENOMEM;
        return nullptr;
    }
    for (unsigned i = 0; i < count; i++) {
        dispatch_semaphore_signal(s->sem);
    }
    return s;
}

void tuz_semaphore_signal(tuz_semaphore *s) {
    dispatch_semaphore_signal(s->sem);
}

int tuz_semaphore_wait(tuz_semaphore *s) {
    return dispatch_semaphore_wait(s->sem, DISPATCH_TIME_FOREVER) == 0 ? 0 : ETIMEDOUT;
}

int tuz_semaphore_try(tuz_semaphore *s) {
    return dispatch_semaphore_wait(s->sem, DISPATCH_TIME_NOW) == 0 ? 0 : ETIMEDOUT;
}

int tuz_semaphore_wait_for(tuz_semaphore *s, uint64_t ns) {
    const dispatch_time_t when = dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(ns));
    return dispatch_semaphore_wait(s->sem, when) == 0 ? 0 : ETIMEDOUT;
}

void tuz_semaphore_release(tuz_semaphore *s) {
    dispatch_release(s->sem);
    delete s;
}

#else

#include <semaphore.h>
#include <time.h>

struct tuz_semaphore {
    sem_t sem;
};

tuz_semaphore *tuz_semaphore_create(unsigned count) {
    tuz_semaphore *s = new (std::nothrow) tuz_semaphore;
    if (s == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    if (sem_init(&s->sem, 0, count) != 0) {
        int e = errno;
        delete s;
        errno = e;
        return nullptr;
    }
    return s;
}

void tuz_semaphore_signal(tuz_semaphore *s) {
    sem_post(&s->sem);
}

// A signal that interrupts a wait does not end it.
int tuz_semaphore_wait(tuz_semaphore *s) {
    while (sem_wait(&s->sem) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int tuz_semaphore_try(tuz_semaphore *s) {
    return sem_trywait(&s->sem) == 0 ? 0 : errno;
}

// sem_timedwait takes a point on the wall clock, fixed before the first wait
// so that an interrupted wait goes on to the same end.
int tuz_semaphore_wait_for(tuz_semaphore *s, uint64_t ns) {
    timespec when;
    clock_gettime(CLOCK_REALTIME, &when);
    when.tv_sec += static_cast<time_t>(ns / 1000000000);
    when.tv_nsec += static_cast<long>(ns % 1000000000);
    if (when.tv_nsec >= 1000000000) {
        when.tv_sec += 1;
        when.tv_nsec -= 1000000000;
    }
    while (sem_timedwait(&s->sem, &when) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

void tuz_semaphore_release(tuz_semaphore *s) {
    sem_destroy(&s->sem);
    delete s;
}

#endif
