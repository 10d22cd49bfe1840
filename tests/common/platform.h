// What the tests need of the platform beyond POSIX, in one place for every
// test: Linux and macOS each reach these by calls of their own.
#ifndef TUZ_TESTS_COMMON_PLATFORM_H_
#define TUZ_TESTS_COMMON_PLATFORM_H_

#include <stddef.h>
#include <time.h>

#include <string>

namespace tuz_test {

// The system's nanosleep, also in a test that defines a nanosleep of its own
// to stand in for it.
int system_nanosleep(const timespec *request, timespec *remaining);

// The stack size of the calling thread, and the one that a thread created
// without attributes gets.
size_t thread_stack_size();
size_t default_stack_size();

// Leaves this process unable to lock any memory, root or not.  False when
// that cannot be done.
bool forbid_memory_lock();

// Makes the heap keep large blocks when they are freed and hand them out
// again, so that a test can dirty the memory that the next large allocation
// reuses.
void reuse_freed_large_blocks();

// The name of the device that socket so is bound to; empty when none.
std::string bound_device(int so);
// Empty when bound_device can tell here; else why it cannot (an emulator
// that lacks the call).
std::string bound_device_unknown();

}  // namespace tuz_test

#endif  // TUZ_TESTS_COMMON_PLATFORM_H_
