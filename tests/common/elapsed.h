#ifndef TUZ_TESTS_COMMON_ELAPSED_H_
#define TUZ_TESTS_COMMON_ELAPSED_H_

#include <chrono>

// The clock the timing tests measure with: steady, so a step of the wall
// clock during a test cannot make a wait look shorter or longer.
using clock_type = std::chrono::steady_clock;

// Whole milliseconds from start until now.
inline long ms_since(clock_type::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

#endif  // TUZ_TESTS_COMMON_ELAPSED_H_
