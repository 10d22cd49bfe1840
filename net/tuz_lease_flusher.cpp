/*
 * Runs a thread that compares the lease file's change marks with those of the last successful
 * write once a second, and syncs the file when they call for it. The thread runs start's record
 * through flush_r, which ignores look's result because a failed write leaves flushed as it was.
 */
#include "net/tuz_lease_flusher.h"

#include <stdlib.h>
#include <time.h>

#include "support/tuz_console.h"
#include "support/tuz_sink.h"
#include "sync/tuz_atomic.h"

tuz_lease_flusher::tuz_lease_flusher() : file(nullptr), flushed{0, 0}, looks(0), failed(0) {}

int tuz_lease_flusher::start(lease_file *f) {
    file = f;
    flushed = lease_file_changes(*f);
    looks = 0;
    failed = 0;
    const int status = thread.create(flush_r, this);
    if (tuz_load(thread.valid)) {
        return status;
    }
    print_format_inline(status, L"pthread_create(&thread, NULL, flush_r, this)");
    exit(status);
}

int tuz_lease_flusher::look() {
    // Taken before the sync, so a store made while it runs still differs from flushed at the next
    // look.
    const lease_file_moves changes = lease_file_changes(*file);
    // Stops at kCountsLooks, so it cannot wrap while nothing is written.
    looks += looks < kCountsLooks ? 1 : 0;
    const bool counts_due = changes.counts != flushed.counts && looks >= kCountsLooks;
    if (changes.leases == flushed.leases && !counts_due) {
        return 0;
    }
    const int err = lease_file_sync(*file);
    if (err == 0) {
        flushed = changes;
        looks = 0;
    } else if (err != failed) {
        sink_print_stderr(
            L"!! leases: the file cannot be written to the disk; trying again each second\n");
        print_format_stderr(err, L"msync(file, sizeof(lease_file), MS_SYNC)");
    }
    failed = err;
    return err;
}

void *tuz_lease_flusher::flush_r(void *flusher) {
    tuz_lease_flusher *self = static_cast<tuz_lease_flusher *>(flusher);
    const timespec second = {1, 0};
    for (;;) {
        nanosleep(&second, nullptr);
        self->look();
    }
}
