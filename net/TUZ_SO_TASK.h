// TUZ_SO_TASK: one worker of the server.  Its thread waits on `event` until
// the listener wakes it, then receives datagrams on `so_listen` into its own
// buffer, one at a time, and hands each to tuz_dhcpd, which answers in place.
// Once started it serves until the process ends.  Its console lines call it
// a server: task 0 prints as server_00.
//
// The owner sets `buffer` (at least `buffer_length` bytes), `buffer_length`
// (at least 1) and `stack_size` before init_task.  `busy`, `active` and
// `serving` are shared by the owner and the worker without a lock; every
// access to them is a whole-byte atomic one (sync/tuz_atomic.h).  Everything
// else the worker reads is written before resume, whose event orders the two.
#ifndef TUZ_NET_TUZ_SO_TASK_H_
#define TUZ_NET_TUZ_SO_TASK_H_

#include <stdint.h>

#include "sync/tuz_event.h"
#include "sync/tuz_thread.h"

class TUZ_SO_TASK {
  public:
    tuz_event event;  // the start signal, automatic reset
    bool busy;        // taken by the listener; set during every serve pass
    bool active;      // from init_task until destruction or a failed start
    int32_t so;       // socket of the current serve pass
    tuz_thread thread;
    uint32_t id;  // ref_count at construction
    uint64_t buffer_length;
    bool progress;  // the serve loop prints its working and fin lines
    bool print;
    bool verbose;  // read by nothing
    char *buffer;  // owned by the listener
    bool serving;  // set by the worker once its start wait returned 0

    static int32_t so_listen;    // the bound socket; -1 until the bind
    static int32_t ref_count;    // live tasks; changed by the main thread only
    static uint64_t stack_size;  // worker stack in bytes

    TUZ_SO_TASK();
    // Never returns while the worker still runs, so that nothing of the task
    // is used after it.  A worker still in its start wait, claimed or not, is
    // released by closing the event and joined; nothing is printed.  A worker
    // that was woken serves: ":: server %02u  terminate_r" is printed when
    // print was on, and the worker is sent SIGTERM, which ends the process.
    // Should the signal not end it (ignored or handled), the destructor joins
    // the worker, which blocks it for as long as the worker serves.
    ~TUZ_SO_TASK();

    // Starts the worker thread and returns 0.  When the thread cannot be
    // created, reports it and ends the process with the creation's status.
    int init_task();
    // The worker thread's entry; task is the TUZ_SO_TASK.  Waits for the
    // start, then serves for ever.  When the wait fails (the event was
    // closed) it clears `active`, forgets its own thread record and returns
    // null.
    static void *bootstrap_r(void *task);
    // The serve loop on the calling thread, without the start wait.  The
    // thread batches its console output and never waits for the console
    // (support/tuz_sink.h): each message's trace is kept or dropped whole.
    [[noreturn]] void start_server();
    // Receives into buffer and hands each datagram to tuz_dhcpd until a
    // receive returns 0 (result 0) or fails: then the errno value once it is
    // reported, or 0 for ECONNABORTED, ECONNRESET and a task no longer active.
    // Each message's trace ends with it, and is shown to the console's
    // writer then: the receive and the reply's send are the loop's only
    // system calls, and nothing waits in this thread while it is idle.
    int work_r();
    // Wakes the worker: the status of event.signal().
    int resume();
};

#endif  // TUZ_NET_TUZ_SO_TASK_H_
