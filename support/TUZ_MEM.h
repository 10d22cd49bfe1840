// TUZ_MEM: one block of memory aligned to 2 MiB and sized in 2 MiB pages,
// locked into physical memory when the platform allows it.
//
// A locked block is cleared on allocation and again on release; a block whose
// lock failed is neither.  With `trace` 1, allocate_ram writes one line on
// standard error.  The record has no lock; one thread allocates and frees.
#ifndef TUZ_SUPPORT_TUZ_MEM_H_
#define TUZ_SUPPORT_TUZ_MEM_H_

#include <stdint.h>

class TUZ_MEM {
  public:
    bool keep;    // release clears the block but neither unlocks nor frees it
    bool locked;  // the whole block is locked
    bool trace;
    int64_t system_page_size;
    uint64_t granularity;  // 64 KiB; the listener's thread stack size
    uint64_t pages;        // 2 MiB pages last asked for
    uint64_t alignment;    // 2 MiB
    uint64_t length;       // pages * alignment
    unsigned char *block;  // null when none is held

    TUZ_MEM();
    ~TUZ_MEM();

    // 0 when a block is held afterwards (also when the lock failed); -1 after
    // the failure report on standard error, also when the length does not
    // fit a size_t.  Only while no block is held.
    int allocate_ram(unsigned long pages);
    // 0 when a block was held, -1 when none was.
    int free_ram();
};

#endif  // TUZ_SUPPORT_TUZ_MEM_H_
