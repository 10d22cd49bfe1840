// The counting semaphore that tuz_event_sem is built on: the one place that
// knows the platform's semaphore (POSIX sem_t here).
#ifndef TUZ_SYNC_TUZ_SEMAPHORE_H_
#define TUZ_SYNC_TUZ_SEMAPHORE_H_

#include <stdint.h>
#include <time.h>

struct tuz_semaphore;

// A semaphore with the given count; null with errno set on failure.
tuz_semaphore *tuz_semaphore_create(unsigned count);
// Count plus one, waking one waiter.
void tuz_semaphore_signal(tuz_semaphore *s);
// Takes one count, blocking as long as it takes.  0; non-zero on failure.
int tuz_semaphore_wait(tuz_semaphore *s);
// Takes one count without blocking: 0, or non-zero when there is none.
int tuz_semaphore_try(tuz_semaphore *s);
// Takes one count before the point in time: 0, or non-zero when it passed.
int tuz_semaphore_wait_until(tuz_semaphore *s, const timespec *when);
// The point in time ns nanoseconds from now, on the clock that
// tuz_semaphore_wait_until uses.
timespec tuz_semaphore_time(uint64_t ns);
void tuz_semaphore_release(tuz_semaphore *s);

#endif  // TUZ_SYNC_TUZ_SEMAPHORE_H_
