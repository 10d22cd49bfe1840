// Clocks that a test can stop, step and move on.
//
// A test executable that links fake_clock.cpp calls its time and
// clock_gettime in place of the C library's, the service's code included.
// Until stop() they read the system's clocks.  Once stopped, the wall clock
// (time, CLOCK_REALTIME) and the clocks that do not step (CLOCK_MONOTONIC,
// CLOCK_BOOTTIME) read whole seconds that change only by step_wall and pass,
// as they would when NTP or an operator sets the time while real time goes
// on.  A forked child inherits the clocks as they are.
#ifndef TUZ_TESTS_COMMON_FAKE_CLOCK_H_
#define TUZ_TESTS_COMMON_FAKE_CLOCK_H_

#include <cstdint>

namespace tuz_test {

// Stops every clock at its present reading, cut to whole seconds.
void clock_stop();
// Sets the wall clock forward (seconds > 0) or back; the others stay.
void clock_step_wall(int64_t seconds);
// Lets seconds of real time go by: every clock moves on.
void clock_pass(int64_t seconds);
// The system's clocks again.
void clock_release();

}  // namespace tuz_test

#endif  // TUZ_TESTS_COMMON_FAKE_CLOCK_H_
