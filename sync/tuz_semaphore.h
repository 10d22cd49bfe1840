// The counting semaphore that tuz_event_sem is built on: the one place that
// knows the platform's semaphore.  Linux has POSIX's unnamed semaphore,
// sem_t.  macOS declares sem_t too, but there sem_init fails with ENOSYS and
// there is no sem_timedwait, so on macOS it is the dispatch semaphore.
#ifndef TUZ_SYNC_TUZ_SEMAPHORE_H_
#define TUZ_SYNC_TUZ_SEMAPHORE_H_

#include <stdint.h>

struct tuz_semaphore;

// A semaphore with the given count; null with errno set on failure.
tuz_semaphore *tuz_semaphore_create(unsigned count);
// Count plus one, waking one waiter.
void tuz_semaphore_signal(tuz_semaphore *s);
// Takes one count, blocking as long as it takes.  0; non-zero on failure.
int tuz_semaphore_wait(tuz_semaphore *s);
// Takes one count without blocking: 0, or non-zero when there is none.
int tuz_semaphore_try(tuz_semaphore *s);
// Takes one count within ns nanoseconds from now: 0, or non-zero when the
// time ran out first.
int tuz_semaphore_wait_for(tuz_semaphore *s, uint64_t ns);
void tuz_semaphore_release(tuz_semaphore *s);

#endif  // TUZ_SYNC_TUZ_SEMAPHORE_H_
