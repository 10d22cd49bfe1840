// The clock that lease times are kept on.
//
// The wall clock steps: NTP sets a box without a real-time clock forward by
// years at boot, and an operator may set it back.  A lease timed on it would
// end at once or last for days.  tuz_clock_now counts whole seconds that
// move only with real time, suspend included, from an arbitrary start; only
// differences between its readings mean anything.
#ifndef TUZ_SUPPORT_TUZ_CLOCK_H_
#define TUZ_SUPPORT_TUZ_CLOCK_H_

#include <cstdint>

// Whole seconds on the clock that does not step (CLOCK_BOOTTIME on Linux,
// CLOCK_MONOTONIC on macOS, which counts suspend there).
int64_t tuz_clock_now();

// The Unix time at which a reading `at` of tuz_clock_now falls, taking `now`
// as the present reading: the wall clock plus the seconds between them.
int64_t tuz_clock_wall(int64_t at, int64_t now);

// Writes the identity of the running boot into id, terminated, and returns
// 0, or the errno of the failing read with id empty.  It changes at every
// boot and only then: /proc/sys/kernel/random/boot_id on Linux,
// kern.bootsessionuuid on macOS.
int tuz_clock_boot_id(char (&id)[40]);

#endif  // TUZ_SUPPORT_TUZ_CLOCK_H_
