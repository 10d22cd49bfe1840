#include "support/TUZ_MEM.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/tuz_console.h"
#include "support/tuz_sink.h"

namespace {

const uint64_t kPage = 2 * 1024 * 1024;

// Clearing memory right before it is freed is a dead store to the compiler;
// calling memset through a volatile pointer keeps it.
void *(*const volatile wipe)(void *, int, size_t) = memset;

}  // namespace

TUZ_MEM::TUZ_MEM()
    : keep(false),
      locked(false),
      trace(false),
      system_page_size(getpagesize()),
      granularity(64 * 1024),
      pages(0),
      alignment(kPage),
      length(0),
      block(nullptr) {}

TUZ_MEM::~TUZ_MEM() {
    free_ram();
    keep = false;
    locked = false;
    trace = false;
    system_page_size = 0;
    granularity = 0;
    pages = 0;
    alignment = 0;
    length = 0;
}

int TUZ_MEM::allocate_ram(unsigned long count) {
    pages = count;
    alignment = kPage;
    length = pages << 21;
    keep = false;
    if (trace) {
        sink_print_stderr(L":: page size %3u MB  ", static_cast<unsigned>(alignment >> 20));
    }
    void *p = nullptr;
    // A length past size_t (4 GiB on a 32-bit CPU; on a 64-bit one, the
    // length itself wraps) would reach posix_memalign and mlock cut to its
    // remainder; it is refused as memory that cannot be had.  posix_memalign
    // reports through its result, not errno; the failure report below shows
    // that cause.
    int err = ENOMEM;
    if (count <= SIZE_MAX / kPage) {
        err = posix_memalign(&p, alignment, length);
    }
    if (err != 0) {
        p = nullptr;
    }
    block = static_cast<unsigned char *>(p);
    locked = block != nullptr && mlock(block, length) == 0;
    if (trace) {
        sink_print_stderr(
            L":: align %4u MB RAM at: 0x%08x %s\n", static_cast<unsigned>(length >> 20),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)), locked ? "[LOCKED]" : "");
    }
    if (locked) {
        wipe(block, 0, length);
    }
    if (block != nullptr) {
        return 0;
    }
    print_format_stderr(err, L"!! _aligned_malloc() failed to allocate RAM!");
    return -1;
}

int TUZ_MEM::free_ram() {
    if (block == nullptr) {
        return -1;
    }
    length = pages * alignment;
    if (keep || locked) {
        wipe(block, 0, length);
    }
    if (!keep) {
        if (locked) {
            munlock(block, length);
        }
        free(block);
    }
    block = nullptr;
    return 0;
}
