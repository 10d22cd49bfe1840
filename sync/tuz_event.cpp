#include "sync/tuz_event.h"

#include <errno.h>
#include <sched.h>

#include "sync/tuz_atomic.h"
#include "sync/tuz_deadline.h"
#include "sync/tuz_mutex.h"
#include "sync/tuz_users.h"

// Closing while threads wait follows the handshake of sync/tuz_users.h.
// close sets `valid` false and `signaled` true under the mutex, so that a
// waiter that has tested `signaled` but not yet blocked cannot miss the
// broadcast, then waits for `users` to drain before it destroys cond and
// mutex.

namespace {

const pthread_cond_t kCondInitial = PTHREAD_COND_INITIALIZER;
const pthread_mutex_t kMutexInitial = PTHREAD_MUTEX_INITIALIZER;

// The end of both waits, with the mutex held: the result, and the automatic
// reset that a successful wait performs.
int finish(tuz_event &e, int status) {
    int r = tuz_load(e.valid) ? status : EIDRM;
    if (r == 0 && !e.manual_reset) {
        e.signaled = false;
    }
    pthread_mutex_unlock(&e.mutex);
    return tuz_users_leave(e, r);
}

int close_objects(tuz_event &e) {
    pthread_mutex_lock(&e.mutex);
    e.signaled = true;
    tuz_store(e.valid, false);
    pthread_cond_broadcast(&e.cond);
    pthread_mutex_unlock(&e.mutex);
    while (tuz_load(e.users) != 0) {
        sched_yield();
    }
    int r = pthread_cond_destroy(&e.cond);
    pthread_mutex_destroy(&e.mutex);
    return r;
}

}  // namespace

tuz_event::tuz_event()
    : cond(kCondInitial),
      mutex(kMutexInitial),
      manual_reset(false),
      signaled(false),
      valid(false),
      users(0) {}

tuz_event::~tuz_event() {
    if (tuz_load(valid)) {
        close_objects(*this);
    }
}

int tuz_event::init(bool manual, bool initially_signaled) {
    int r = pthread_mutex_init(&mutex, nullptr);
    if (r != 0) {
        return r;
    }
    r = pthread_cond_init(&cond, nullptr);
    if (r != 0) {
        pthread_mutex_destroy(&mutex);
        return r;
    }
    manual_reset = manual;
    signaled = initially_signaled;
    tuz_store(valid, true);
    return 0;
}

int tuz_event::signal() {
    if (!tuz_users_enter(*this)) {
        return EIDRM;
    }
    pthread_mutex_lock(&mutex);
    signaled = true;
    int r = manual_reset ? pthread_cond_broadcast(&cond) : pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
    return tuz_users_leave(*this, r);
}

int tuz_event::reset() {
    if (!tuz_users_enter(*this)) {
        return EIDRM;
    }
    pthread_mutex_lock(&mutex);
    signaled = false;
    pthread_mutex_unlock(&mutex);
    return tuz_users_leave(*this, 0);
}

int tuz_event::wait() {
    if (!tuz_users_enter(*this)) {
        return EIDRM;
    }
    pthread_mutex_lock(&mutex);
    int status = 0;
    while (!signaled && status == 0) {
        status = pthread_cond_wait(&cond, &mutex);
    }
    return finish(*this, status);
}

int tuz_event::wait_time(unsigned ms) {
    if (!tuz_users_enter(*this)) {
        return EIDRM;
    }
    timespec deadline = tuz_deadline(ms);
    timespec rel;
    rel.tv_sec = ms / 1000;
    rel.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    int r = tuz_mutex::mac_timedlock(&mutex, &rel);
    if (r != 0) {
        return tuz_users_leave(*this, r);
    }
    int status = 0;
    while (!signaled && status == 0) {
        status = pthread_cond_timedwait(&cond, &mutex, &deadline);
    }
    return finish(*this, status);
}

int tuz_event::close() {
    if (!tuz_load(valid)) {
        return EIDRM;
    }
    return close_objects(*this);
}
