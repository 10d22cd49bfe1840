#include "net/TUZ_SO_TASK.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include "dhcp/tuz_dhcp_server.h"
#include "support/tuz_console.h"
#include "support/tuz_sink.h"
#include "sync/tuz_atomic.h"

int32_t TUZ_SO_TASK::so_listen = -1;
int32_t TUZ_SO_TASK::ref_count = 0;
uint64_t TUZ_SO_TASK::stack_size = 0;

TUZ_SO_TASK::TUZ_SO_TASK() {
    id = ref_count;
    ref_count = ref_count + 1;
    busy = false;
    active = false;
    progress = false;
    print = true;
    verbose = false;
    buffer_length = 0;
    buffer = nullptr;
    so = -1;
    serving = false;
}

TUZ_SO_TASK::~TUZ_SO_TASK() {
    const bool print_on_entry = print;
    tuz_store(active, false);
    print = false;
    ref_count = ref_count - 1;
    // A worker that the close below releases from its start wait forgets its
    // own thread record on the way out, so afterwards the record no longer
    // tells whether there is a thread to join.  Take the handle now, while
    // the worker is still held, and join through the copy.
    const pthread_t worker = tuz_load(thread.valid) ? tuz_load(thread.handle) : pthread_t();
    event.close();
    if (worker) {
        // Once the event is closed every start wait has returned or fails at
        // once: the worker either marks itself serving or forgets its record.
        while (!tuz_load(serving) && tuz_load(thread.valid)) {
            sched_yield();
        }
        if (tuz_load(serving)) {
            if (print_on_entry) {
                sink_print(L":: server %02u  terminate_r\n", id);
                sink_flush();
            }
            thread.kill();
            thread.close();
        }
        pthread_join(worker, nullptr);
    }
    // Only now: a serving worker reads both before every receive.
    buffer_length = 0;
    buffer = nullptr;
    tuz_store(busy, true);
}

int TUZ_SO_TASK::init_task() {
    tuz_store(active, true);
    event.init(false, false);
    thread.conf_stack(stack_size, true);
    const int status = thread.create(bootstrap_r, this);
    if (tuz_load(thread.valid)) {
        return status;
    }
    print_format_inline(status, L"CreateThread(NULL, 0, bootstrap_r, this, 0, NULL)");
    exit(status);
}

void *TUZ_SO_TASK::bootstrap_r(void *task) {
    TUZ_SO_TASK *self = static_cast<TUZ_SO_TASK *>(task);
    if (self->event.wait() != 0) {
        tuz_store(self->active, false);
        self->thread.close();
        return nullptr;
    }
    tuz_store(self->serving, true);
    self->start_server();
}

void TUZ_SO_TASK::start_server() {
    sink_batch();
    for (;;) {
        so = so_listen;
        tuz_store(busy, true);
        if (progress) {
            sink_print(L":: server_%02u.working  so %i\n\n", id, so);
        }
        // Before the receive blocks: what this thread holds is handed over.
        sink_flush();
        work_r();
        tuz_store(busy, false);
        if (progress) {
            sink_print(L":: server_%02u.fin  so %i\n", id, so_listen);
        }
    }
}

int TUZ_SO_TASK::work_r() {
    // Taken once per call: one byte of the buffer is never filled by recv.
    const uint64_t length = buffer_length - 1;
    // Each message's trace is shown to the console's writer as it ends, which
    // takes no system call: the receive and the reply's send are this loop's
    // only ones.
    ssize_t n = recv(so, buffer, length, 0);
    while (n > 0) {
        tuz_dhcpd.process_packet(buffer, buffer + buffer_length, buffer + n);
        sink_end_message();
        n = recv(so, buffer, length, 0);
    }
    if (n == 0) {
        return 0;
    }
    const int e = errno;
    if (e == ECONNABORTED || e == ECONNRESET || !tuz_load(active)) {
        return 0;
    }
    sink_print(L"\n!! recv(%u) %u  so %i\n", id, e, so);
    return e;
}

int TUZ_SO_TASK::resume() {
    return event.signal();
}
