// tuz_event: a waitable event on a condition variable and a mutex.
//
// Manual reset: signal releases every waiter and the event stays signalled
// until reset.  Automatic reset: signal releases one waiter, whose successful
// wait returns the event to not signalled; two signals before a wait release
// that one wait only.
//
// Results are 0 or an errno value; EIDRM when the event is not valid, and for
// every thread that was waiting when the event was closed.  Calling order:
// construct, init, then signal, reset, wait and wait_time from any threads,
// then close or destruction.  close releases every waiter and returns only
// once the last of them has left the platform objects, so a closed event may
// be destroyed or initialised again at once.
#ifndef TUZ_SYNC_TUZ_EVENT_H_
#define TUZ_SYNC_TUZ_EVENT_H_

#include <pthread.h>

class tuz_event {
  public:
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    bool manual_reset;
    bool signaled;
    bool valid;
    // Threads inside an operation that uses cond or mutex.  close waits for
    // it to drain before it destroys them.
    unsigned users;

    tuz_event();
    ~tuz_event();

    // 0, or the status of the platform initialisation that failed.  Only on
    // an event that is not valid.
    int init(bool manual, bool initially_signaled);
    int signal();
    int reset();
    int wait();
    // ETIMEDOUT when ms milliseconds pass without a signal; the deadline is
    // on the wall clock.
    int wait_time(unsigned ms);
    // The status of destroying the condition variable.
    int close();
};

#endif  // TUZ_SYNC_TUZ_EVENT_H_
