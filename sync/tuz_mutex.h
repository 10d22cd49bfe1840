// tuz_mutex: a POSIX mutex with init/close and status codes, plus a polling
// timed lock that works on any platform mutex.
//
// Results are 0 or an errno value; EIDRM when the mutex is not valid.
// Calling order: construct, init (one of three forms), then lock, lock_time
// and unlock from any threads, then close or destruction.  close may be called
// by the thread that holds the lock, which it releases, or while nobody holds
// it; never while another thread holds it or waits for it.
#ifndef TUZ_SYNC_TUZ_MUTEX_H_
#define TUZ_SYNC_TUZ_MUTEX_H_

#include <pthread.h>
#include <time.h>

class tuz_mutex {
  public:
    pthread_mutex_t mutex;
    bool valid;

    tuz_mutex();
    ~tuz_mutex();

    // 0; -1 when already valid; or the status of pthread_mutex_init.
    int init();
    // As init(); with lock_now the caller holds the mutex on return.
    int init(bool lock_now);
    // -1 when other is null or not valid, or this one is valid.  The new
    // mutex is a lock of its own, of the same kind as other's.
    int init(tuz_mutex *other);

    int lock();
    // Polls for at most ms milliseconds (mac_timedlock); ETIMEDOUT after.
    int lock_time(unsigned ms);
    int unlock();
    int close();

    // Locks m by a try-lock, then sleeps of at most 1 ms each, counted down
    // from the relative time *rel (not read from a clock), with one try-lock
    // after each sleep.  0 once held; ETIMEDOUT when the time is used up; the
    // errno of a failed sleep (EINTR when a signal interrupts it); or another
    // status of the try-lock.
    static int mac_timedlock(pthread_mutex_t *m, const timespec *rel);
};

#endif  // TUZ_SYNC_TUZ_MUTEX_H_
