#include "sync/tuz_thread.h"

#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <string.h>

#include "sync/tuz_atomic.h"
#include "sync/tuz_deadline.h"

// The created thread may close its own record while its owner looks at it.
// close therefore writes every field as a whole atomic value and clears
// `valid` last; the operations on the thread read `valid`, then `handle`.  An
// owner that sees `valid` true and a zero `handle` meets a close in progress
// and treats the record as empty; one that got the real handle still holds a
// joinable thread, since close forgets the thread without detaching it.

namespace {

// The handle to act on, or a zero handle when the record holds no thread.
pthread_t held(const tuz_thread &t) {
    if (!tuz_load(t.valid)) {
        return pthread_t();
    }
    return tuz_load(t.handle);
}

// Returns whether the record held a thread until now: of two threads that
// close it at once, one finds it so.
bool zero(tuz_thread &t) {
    tuz_store(t.stack, size_t(0));
    tuz_store(t.creation_flags, 0u);
    tuz_store(t.attributes, static_cast<pthread_attr_t *>(nullptr));
    tuz_store(t.handle, pthread_t());
    tuz_store(t.no_kill, false);
    return tuz_exchange(t.valid, false);
}

}  // namespace

tuz_thread::tuz_thread()
    : stack(0), creation_flags(0), attributes(nullptr), handle(), no_kill(false), valid(false) {}

tuz_thread::~tuz_thread() {
    pthread_t h = held(*this);
    if (h && !tuz_load(no_kill)) {
        pthread_kill(h, SIGTERM);
    }
    if (tuz_load(valid)) {
        zero(*this);
    }
}

void tuz_thread::conf_stack(unsigned long bytes, bool) {
    stack = bytes;
}

void tuz_thread::conf_flags(void *attr, unsigned flags) {
    attributes = static_cast<pthread_attr_t *>(attr);
    creation_flags = flags;
}

pthread_attr_t *tuz_thread::get_attributes(pthread_attr_t *scratch, bool *initialised) {
    if (attributes != nullptr) {
        return attributes;
    }
    if (stack == 0 || scratch == nullptr) {
        return nullptr;
    }
    if (pthread_attr_init(scratch) != 0) {
        return nullptr;
    }
    // The platform's least stack is the nearest size it allows to a smaller
    // one: 128 KiB on glibc's arm64, where a 64 KiB stack is refused.
    const size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = stack < least ? least : stack;
    if (pthread_attr_setstacksize(scratch, size) != 0) {
        pthread_attr_destroy(scratch);
        return nullptr;
    }
    *initialised = true;
    return scratch;
}

int tuz_thread::create(void *(*entry)(void *), void *arg) {
    pthread_attr_t scratch;
    bool initialised = false;
    pthread_attr_t *attr = get_attributes(&scratch, &initialised);
    pthread_t h;
    int r = pthread_create(&h, attr, entry, arg);
    if (r == 0) {
        tuz_store(handle, h);
        tuz_store(valid, true);
    }
    if (initialised) {
        pthread_attr_destroy(&scratch);
    }
    return r;
}

int tuz_thread::wait() {
    pthread_t h = held(*this);
    if (!h) {
        return EIDRM;
    }
    int r = pthread_join(h, nullptr);
    if (r == 0) {
        tuz_store(valid, false);
    }
    return r;
}

int tuz_thread::wait_time(unsigned ms) {
    pthread_t h = held(*this);
    if (!h) {
        return EIDRM;
    }
    timespec deadline = tuz_deadline(ms);
    void *value = nullptr;
    mac_thread_timed_join join(h, &value, &deadline);
    if (join.result == 0) {
        tuz_store(valid, false);
    }
    return join.result;
}

int tuz_thread::kill() {
    return kill(SIGTERM);
}

int tuz_thread::kill(int signal) {
    pthread_t h = held(*this);
    return h ? pthread_kill(h, signal) : EIDRM;
}

int tuz_thread::cancel() {
    pthread_t h = held(*this);
    return h ? pthread_cancel(h) : EIDRM;
}

int tuz_thread::close() {
    if (!tuz_load(valid)) {
        return EIDRM;
    }
    return zero(*this) ? 0 : EIDRM;
}

int tuz_thread::resume() {
    return tuz_load(valid) ? -1 : EIDRM;
}

int tuz_thread::suspend() {
    return tuz_load(valid) ? -1 : EIDRM;
}

int tuz_thread::get_affinity() {
    return 0;
}

int tuz_thread::set_affinity(unsigned long long) {
    return 0;
}

int tuz_thread::get_priority() {
    pthread_t h = held(*this);
    int policy;
    sched_param param;
    if (!h || pthread_getschedparam(h, &policy, &param) != 0) {
        return INT_MAX;
    }
    return param.sched_priority;
}

int tuz_thread::set_priority(int priority) {
    pthread_t h = held(*this);
    if (!h) {
        return -1;
    }
    int policy = priority == 0 ? SCHED_OTHER : priority > 0 ? SCHED_FIFO : SCHED_RR;
    sched_param param;
    memset(&param, 0, sizeof(param));
    if (priority != 0) {
        long long magnitude = priority < 0 ? -static_cast<long long>(priority) : priority;
        long long lowest = sched_get_priority_min(policy);
        long long highest = sched_get_priority_max(policy);
        if (magnitude < lowest) {
            magnitude = lowest;
        }
        if (magnitude > highest) {
            magnitude = highest;
        }
        param.sched_priority = static_cast<int>(magnitude);
    }
    return pthread_setschedparam(h, policy, &param) == 0 ? 0 : -1;
}

mac_thread_timed_join::mac_thread_timed_join(pthread_t t, void **out, timespec *deadline)
    : target(t), result(-1), joined(false), value_out(out) {
    pthread_cond_init(&cond, nullptr);
    pthread_mutex_init(&mutex, nullptr);
    pthread_mutex_lock(&mutex);
    pthread_t joiner;
    if (pthread_create(&joiner, nullptr, wait_bootstrap, this) != 0) {
        pthread_mutex_unlock(&mutex);
        pthread_mutex_destroy(&mutex);
        pthread_cond_destroy(&cond);
        return;
    }
    // The joiner cannot set `joined` before this thread sleeps: it needs the
    // mutex, which the timed wait is the first to release.
    do {
        result = pthread_cond_timedwait(&cond, &mutex, deadline);
    } while (!joined && result == 0);
    pthread_mutex_unlock(&mutex);
    // A joiner still inside its join ends there and leaves target joinable.
    pthread_cancel(joiner);
    pthread_join(joiner, nullptr);
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
    if (joined) {
        result = 0;
    }
}

void *mac_thread_timed_join::wait_bootstrap(void *record) {
    mac_thread_timed_join *join = static_cast<mac_thread_timed_join *>(record);
    pthread_join(join->target, join->value_out);
    pthread_mutex_lock(&join->mutex);
    join->joined = true;
    pthread_cond_signal(&join->cond);
    pthread_mutex_unlock(&join->mutex);
    return nullptr;
}
