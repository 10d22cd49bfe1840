// tuz_thread: one POSIX thread, configured, created, then joined (with or
// without a deadline), signalled, cancelled or forgotten.
//
// Results are 0 or an errno value; EIDRM when the record holds no thread
// (INT_MAX from get_priority, -1 from set_priority).
//
// Sharing: the record has no lock.  It is configured and created by one
// thread.  The created thread may close its own record while the owner looks
// at it (tests `valid`, calls wait, kill or close): `valid`, `handle` and
// `no_kill` are read and written as whole atomic values, close clears `valid`
// as its last write, so an owner that finds `valid` false may destroy the
// record.  Joining from two threads at once is not allowed.
#ifndef TUZ_SYNC_TUZ_THREAD_H_
#define TUZ_SYNC_TUZ_THREAD_H_

#include <pthread.h>
#include <stddef.h>
#include <time.h>

class tuz_thread {
  public:
    size_t stack;                // stack size for the next create; 0: default
    unsigned creation_flags;     // stored only
    pthread_attr_t *attributes;  // the caller's; when set, wins over stack
    pthread_t handle;
    bool no_kill;  // when true the destructor sends no SIGTERM
    bool valid;

    tuz_thread();
    // Sends SIGTERM to a held thread unless no_kill, then zeroes the record.
    ~tuz_thread();

    // The second argument has no effect here.
    void conf_stack(unsigned long bytes, bool);
    void conf_flags(void *attributes, unsigned creation_flags);
    // The attributes a create would use: `attributes`; null when stack is 0
    // or scratch is null; else scratch, initialised with the stack size, at
    // least PTHREAD_STACK_MIN (a smaller one is raised to it), and
    // *initialised set (the caller destroys scratch).  Null if that fails.
    pthread_attr_t *get_attributes(pthread_attr_t *scratch, bool *initialised);

    // pthread_create's result; valid becomes true exactly when it is 0.  A
    // stack below the platform's least is raised to it; another stack size
    // the platform refuses gives a thread with the default stack.
    int create(void *(*entry)(void *), void *arg);

    int wait();
    // ETIMEDOUT when the thread does not end within ms milliseconds (it stays
    // joinable); -1 when the joiner thread cannot be started.
    int wait_time(unsigned ms);
    int kill();  // SIGTERM
    int kill(int signal);
    int cancel();
    // Forgets the thread, which runs on, and zeroes the record.
    int close();

    int resume();   // -1 with a thread: not available here
    int suspend();  // -1 with a thread: not available here
    int get_affinity();
    int set_affinity(unsigned long long mask);
    int get_priority();
    // 0: SCHED_OTHER; > 0: SCHED_FIFO; < 0: SCHED_RR, with the magnitude
    // clamped to the policy's range.  0 on success, else -1.
    int set_priority(int priority);
};

// A join with a deadline: a joiner thread does the blocking join while the
// caller waits on a condition variable until the joiner reports or the
// absolute wall-clock deadline passes.  Lives in one call's frame.
class mac_thread_timed_join {
  public:
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    pthread_t target;
    int result;   // 0 joined; ETIMEDOUT; -1 no joiner; another errno
    bool joined;  // set by the joiner once its join returned
    void **value_out;

    mac_thread_timed_join(pthread_t target, void **value_out, timespec *deadline);

    // The joiner thread's entry; record is the mac_thread_timed_join.
    static void *wait_bootstrap(void *record);
};

#endif  // TUZ_SYNC_TUZ_THREAD_H_
