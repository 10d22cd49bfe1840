// The file of an LD_PRELOAD counter's counts (tuz_write_count,
// tuz_alloc_count), mapped shared so that they can be read while the counted
// process runs and after it was killed.
#ifndef TUZ_BENCH_TUZ_COUNTS_FILE_H_
#define TUZ_BENCH_TUZ_COUNTS_FILE_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes the file that the environment variable `variable` names anew, size
// bytes long, maps it and copies into it the size bytes of the counts so far
// at early.  The mapping; null where the variable is unset or the file
// cannot be made or mapped, and the counts stay where they are.  Calls
// nothing that allocates, so that a counter of allocations may call it.
void *tuz_counts_file(const char *variable, const void *early, size_t size);

#ifdef __cplusplus
}
#endif

#endif  // TUZ_BENCH_TUZ_COUNTS_FILE_H_
