// tuz_event_sem: the event of tuz_event, built on one counting semaphore and
// taking no lock of its own.
//
// The count carries the signals.  Manual reset: a released waiter hands the
// count on to the next, and later waits return at once through `signaled`
// until reset.  Automatic reset: every successful wait drains the count, so
// any number of signals before a wait release that one wait only.
//
// Results are 0 or an errno value; EIDRM when not valid, and for every thread
// that was waiting when the event was closed.  close returns only once the
// last waiter has left the semaphore.  init on a valid event closes it first;
// it and close may not overlap other operations except the waits that close
// releases.
#ifndef TUZ_SYNC_TUZ_EVENT_SEM_H_
#define TUZ_SYNC_TUZ_EVENT_SEM_H_

#include "sync/tuz_semaphore.h"

class tuz_event_sem {
  public:
    tuz_semaphore *sem;  // null when not valid
    bool manual_reset;
    bool signaled;
    bool valid;
    // Threads inside an operation that uses sem.  close waits for it to
    // drain before it releases the semaphore.
    unsigned users;

    tuz_event_sem();
    ~tuz_event_sem();

    // 0, or errno when the semaphore cannot be created.
    int init(bool manual, bool initially_signaled);
    int signal();
    int reset();
    int wait();
    int wait_time(unsigned ms);
    int close();
};

#endif  // TUZ_SYNC_TUZ_EVENT_SEM_H_
