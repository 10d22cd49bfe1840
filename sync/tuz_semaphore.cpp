#include "sync/tuz_semaphore.h"

#include <errno.h>
#include <semaphore.h>

#include <new>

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

int tuz_semaphore_wait_until(tuz_semaphore *s, const timespec *when) {
    while (sem_timedwait(&s->sem, when) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

timespec tuz_semaphore_time(uint64_t ns) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += static_cast<time_t>(ns / 1000000000);
    t.tv_nsec += static_cast<long>(ns % 1000000000);
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

void tuz_semaphore_release(tuz_semaphore *s) {
    sem_destroy(&s->sem);
    delete s;
}
