// tuz_lease_flusher: the thread that writes the lease file's mapping to the
// disk, so that a power cut loses at most about a second of lease changes.
//
// The kernel would write the worker's stores back by itself, but only some
// 30 s after they were made.  This thread looks once a second, and writes
// the mapping and waits until the disk has it (lease_file_sync):
//  - when a lease changed since its last write (lease_file_changes): a
//    lease change is on the disk within a second, and the time the disk
//    takes, after it was made;
//  - when only the counters moved, once kCountsLooks looks (a minute) have
//    passed since its last write: counts are on the disk within a minute,
//    and a busy segment whose leases stand still costs a write a minute,
//    not one a second.  A power cut loses at most that minute of counts.
// While nothing changes the thread only sleeps: one nanosleep a second and
// a read of 1 KiB of sequence numbers and the counters.
//
// The worker does nothing for it and never waits for it: no system call,
// no lock, no signal.
//
// The record is set by start and then used by the thread alone.  It exists
// only in a build with a lease file.
#ifndef TUZ_NET_TUZ_LEASE_FLUSHER_H_
#define TUZ_NET_TUZ_LEASE_FLUSHER_H_

#include <stdint.h>

#include "dhcp/tuz_lease_file.h"
#include "sync/tuz_thread.h"

class tuz_lease_flusher {
  public:
    // Looks after the last write before counts alone are written.
    static constexpr unsigned kCountsLooks = 60;

    lease_file *file;
    lease_file_moves flushed;  // lease_file_changes as of the last write that succeeded
    unsigned looks;            // looks since that write
    int failed;                // errno of the writes failing since the last that succeeded; 0
    tuz_thread thread;

    tuz_lease_flusher();

    // Starts the thread for f, whose stores up to now are on the disk, and
    // returns 0.  When the thread cannot be created, reports it and ends
    // the process with the creation's status, as a worker's start does.
    int start(lease_file *f);
    // One look: writes the file when a lease changed since the last write
    // that succeeded, or when only counts did and this is the
    // kCountsLooks-th look since.  A write that fails is tried again at the
    // next look; the first failure of each errno in a row is reported on
    // standard error.  0, or that errno.
    int look();
    // The thread's entry; flusher is the tuz_lease_flusher.  Looks once a
    // second for ever.
    static void *flush_r(void *flusher);
};

#endif  // TUZ_NET_TUZ_LEASE_FLUSHER_H_
