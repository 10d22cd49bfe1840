#include "sync/tuz_event_sem.h"

#include <errno.h>
#include <sched.h>

#include "sync/tuz_atomic.h"
#include "sync/tuz_users.h"

// Closing while threads wait follows the handshake of sync/tuz_users.h.
// close clears `valid`, wakes the waiters, and releases sem only once `users`
// has drained.

namespace {

void drain(tuz_event_sem &e) {
    while (tuz_semaphore_try(e.sem) == 0) {
    }
}

// After the semaphore wait returned status: a waiter released by close, or
// whose time ran out, hands nothing on and drains nothing.
int finish(tuz_event_sem &e, int status) {
    bool still_valid = tuz_load(e.valid);
    if (status != 0 || !still_valid) {
        return tuz_users_leave(e, still_valid ? ETIMEDOUT : EIDRM);
    }
    if (tuz_load(e.manual_reset)) {
        tuz_semaphore_signal(e.sem);
    } else {
        tuz_store(e.signaled, false);
        drain(e);
    }
    return tuz_users_leave(e, 0);
}

// The result of a wait that found a manual-reset event signalled.  close
// stores `signaled` after it clears `valid`, so when the signal seen was
// close's, `valid` read after it is false.
int signaled_result(tuz_event_sem &e) {
    return tuz_load(e.valid) ? 0 : EIDRM;
}

void close_sem(tuz_event_sem &e) {
    tuz_store(e.valid, false);
    tuz_store(e.signaled, true);
    for (int i = 0; i < 1024; i++) {
        tuz_semaphore_signal(e.sem);
    }
    // More than 1,024 waiters, or a reset draining at this moment, would
    // leave some waiter without a count: go on signalling until all are out.
    while (tuz_load(e.users) != 0) {
        tuz_semaphore_signal(e.sem);
        sched_yield();
    }
    tuz_semaphore_release(e.sem);
    e.sem = nullptr;
}

}  // namespace

tuz_event_sem::tuz_event_sem()
    : sem(nullptr), manual_reset(false), signaled(false), valid(false), users(0) {}

tuz_event_sem::~tuz_event_sem() {
    if (tuz_load(valid)) {
        close_sem(*this);
    }
}

int tuz_event_sem::init(bool manual, bool initially_signaled) {
    if (tuz_load(valid)) {
        close_sem(*this);
    }
    sem = tuz_semaphore_create(initially_signaled ? 1 : 0);
    if (sem == nullptr) {
        return errno;
    }
    tuz_store(manual_reset, manual);
    tuz_store(signaled, initially_signaled);
    tuz_store(valid, true);
    return 0;
}

int tuz_event_sem::signal() {
    if (!tuz_users_enter(*this)) {
        return EIDRM;
    }
    tuz_store(signaled, true);
    tuz_semaphore_signal(sem);
    return tuz_users_leave(*this, 0);
}

int tuz_event_sem::reset() {
    if (!tuz_users_enter(*this)) {
        return EIDRM;
    }
    tuz_store(signaled, false);
    drain(*this);
    return tuz_users_leave(*this, 0);
}

int tuz_event_sem::wait() {
    if (!tuz_users_enter(*this)) {
        return EIDRM;
    }
    if (tuz_load(manual_reset) && tuz_load(signaled)) {
        return tuz_users_leave(*this, signaled_result(*this));
    }
    return finish(*this, tuz_semaphore_wait(sem));
}

int tuz_event_sem::wait_time(unsigned ms) {
    if (!tuz_users_enter(*this)) {
        return EIDRM;
    }
    if (tuz_load(manual_reset) && tuz_load(signaled)) {
        return tuz_users_leave(*this, signaled_result(*this));
    }
    return finish(*this, tuz_semaphore_wait_for(sem, static_cast<uint64_t>(ms) * 1000000));
}

int tuz_event_sem::close() {
    if (!tuz_load(valid)) {
        return EIDRM;
    }
    close_sem(*this);
    return 0;
}
