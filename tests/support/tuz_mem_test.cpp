#include "support/TUZ_MEM.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "tests/common/capture.h"
#include "tests/common/platform.h"

// The failure test asks for more memory than exists; the sanitizers would end
// the process there instead of letting posix_memalign fail.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

const uint64_t kPage = 2 * 1024 * 1024;

// The sanitizers may write a warning of their own ahead of ours.
std::string without_sanitizer_lines(const std::string &text) {
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 2, "==") != 0) {
            kept.append(text, start, end - start);
        }
        start = end;
    }
    return kept;
}

bool all_zero(const unsigned char *p, uint64_t n) {
    for (uint64_t i = 0; i < n; i++) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(Mem, Construction) {
    TUZ_MEM m;
    EXPECT_EQ(m.block, nullptr);
    EXPECT_EQ(m.alignment, kPage);
    EXPECT_EQ(m.granularity, 65536u);
    EXPECT_EQ(m.system_page_size, getpagesize());
    EXPECT_FALSE(m.keep || m.locked || m.trace);
}

// In the child: allocate with trace on, check the block, and print the
// address as the trace should show it, so that the parent can compare.
TEST(Mem, AllocateTracesAlignsLocksAndClears) {
    const unsigned long counts[] = {1, 3};
    for (unsigned long pages : counts) {
        SCOPED_TRACE(pages);
        tuz_test::captured c = tuz_test::capture([pages] {
            // Dirty the memory that the allocation is likely to reuse: the
            // heap's, once it keeps freed large blocks for reuse.
            tuz_test::reuse_freed_large_blocks();
            void *dirty = nullptr;
            if (posix_memalign(&dirty, kPage, pages * kPage) == 0) {
                memset(dirty, 0xab, pages * kPage);
                free(dirty);
            }
            TUZ_MEM m;
            m.trace = true;
            int r = m.allocate_ram(pages);
            uintptr_t a = reinterpret_cast<uintptr_t>(m.block);
            wprintf(L"%08x", static_cast<unsigned>(a));
            bool ok = r == 0 && m.block != nullptr && a % kPage == 0 && m.locked &&
                      m.length == pages * kPage && m.pages == pages && all_zero(m.block, m.length);
            exit(ok ? 0 : 1);
        });
        EXPECT_EQ(c.status, 0);
        char want[128];
        snprintf(want, sizeof(want),
                 ":: page size   2 MB  :: align %4lu MB RAM at: 0x%s [LOCKED]\n", pages * 2,
                 c.out.c_str());
        EXPECT_EQ(c.err, want);
        EXPECT_TRUE(std::regex_match(c.err, std::regex(".*0x[0-9a-f]{8} \\[LOCKED\\]\n")));
    }
}

TEST(Mem, QuietWithoutTrace) {
    tuz_test::captured c = tuz_test::capture([] {
        TUZ_MEM m;
        exit(m.allocate_ram(1) == 0 && m.block != nullptr ? 0 : 1);
    });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
}

TEST(Mem, AllocationFailureReport) {
    tuz_test::captured c = tuz_test::capture([] {
        TUZ_MEM m;
        m.trace = true;
        int r = m.allocate_ram(1ul << 30);  // 2 PiB
        exit(r == -1 && m.block == nullptr && !m.locked ? 0 : 1);
    });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(without_sanitizer_lines(c.err),
              ":: page size   2 MB  :: align 2147483648 MB RAM at: 0x00000000 \n"
              "!! _aligned_malloc() failed to allocate RAM!\n"
              "   ^ERROR: 12, Cannot allocate memory\n\n");
    EXPECT_EQ(c.out, "");
}

// The first page count whose length passes size_t: 4 GiB on a 32-bit CPU,
// where the length would be cut to 0 bytes; on a 64-bit one the 64-bit
// length itself wraps to 0.  No block of 0 bytes may be handed out for it.
TEST(Mem, LengthPastSizeTIsAFailure) {
    tuz_test::captured c = tuz_test::capture([] {
        TUZ_MEM m;
        int r = m.allocate_ram(SIZE_MAX / kPage + 1);
        exit(r == -1 && m.block == nullptr && !m.locked ? 0 : 1);
    });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(without_sanitizer_lines(c.err),
              "!! _aligned_malloc() failed to allocate RAM!\n"
              "   ^ERROR: 12, Cannot allocate memory\n\n");
}

TEST(Mem, FreeTwice) {
    TUZ_MEM m;
    EXPECT_EQ(m.free_ram(), -1);
    ASSERT_EQ(m.allocate_ram(1), 0);
    EXPECT_EQ(m.free_ram(), 0);
    EXPECT_EQ(m.block, nullptr);
    EXPECT_EQ(m.free_ram(), -1);
    EXPECT_EQ(m.allocate_ram(1), 0);  // the record can allocate again
}

TEST(Mem, KeepClearsWithoutFreeing) {
    TUZ_MEM m;
    ASSERT_EQ(m.allocate_ram(1), 0);
    unsigned char *p = m.block;
    bool was_locked = m.locked;
    memset(p, 0x5a, m.length);
    m.keep = true;
    EXPECT_EQ(m.free_ram(), 0);
    EXPECT_EQ(m.block, nullptr);
    EXPECT_TRUE(all_zero(p, kPage));  // still ours: neither freed nor unlocked
    if (was_locked) {
        EXPECT_EQ(munlock(p, kPage), 0);
    }
    free(p);
}

TEST(Mem, LockRefusedIsNoFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer makes every mlock succeed without locking";
#endif
    tuz_test::captured c = tuz_test::capture([] {
        if (!tuz_test::forbid_memory_lock()) {
            exit(2);
        }
        TUZ_MEM m;
        m.trace = true;
        int r = m.allocate_ram(1);
        bool ok = r == 0 && m.block != nullptr && !m.locked && m.free_ram() == 0;
        exit(ok ? 0 : 1);
    });
    ASSERT_NE(c.status, 2) << "could not forbid the memory lock";
    EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(std::regex_match(c.err, std::regex(":: page size   2 MB  :: align    2 MB RAM "
                                                   "at: 0x[0-9a-f]{8} \n")))
        << c.err;
}

}  // namespace
