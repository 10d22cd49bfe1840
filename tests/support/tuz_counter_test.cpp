// The counter across its carry, in every state a carry passes through or a
// killed writer leaves, and under a reader that loads it while it carries.
#include "support/tuz_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

const uint64_t kCarry = uint64_t{1} << 32;

tuz_counter at(uint64_t value) {
    tuz_counter c{};
    c.set(value);
    return c;
}

TEST(Counter, AddsAcrossTheCarry) {
    tuz_counter c = at(kCarry - 2);
    c++;
    EXPECT_EQ(c.load(), kCarry - 1);
    c++;
    EXPECT_EQ(c.load(), kCarry);
    EXPECT_EQ(c.high, c.high_again);
    c++;
    EXPECT_EQ(c.load(), kCarry + 1);
    tuz_counter zero{};
    zero++;
    EXPECT_EQ(zero.load(), 1u);
}

// A carry from 7:ffffffff stores high, then low, then high_again: each state
// between reads as the count before or after it, never 7:00000000 or
// 8:ffffffff, and finish makes each the count after.
TEST(Counter, EveryStateOfACarryReadsBeforeOrAfterIt) {
    const uint64_t before = 8 * kCarry - 1;
    const uint64_t after = 8 * kCarry;
    struct state {
        uint32_t low, high, high_again;
        uint64_t reads;
    };
    const state states[] = {
        {0xffffffff, 7, 7, before},
        {0xffffffff, 8, 7, after},  // high stored
        {0, 8, 7, after},           // low stored
        {0, 8, 8, after},           // high_again stored
    };
    for (const state &s : states) {
        tuz_counter c{s.low, s.high, s.high_again};
        EXPECT_EQ(c.load(), s.reads) << s.low << " " << s.high << " " << s.high_again;
        c.finish();
        EXPECT_EQ(c.load(), s.reads);
        EXPECT_EQ(c.high, c.high_again);
        c++;
        EXPECT_EQ(c.load(), s.reads + 1) << "the next add after finish";
    }
}

// One thread carries again and again while another loads: every count read
// is one the counter held, and none is below one read before.
TEST(Counter, ReaderSeesOnlyCountsTheCounterHeld) {
    tuz_counter c{};
    bool done = false;
    std::thread writer([&] {
        for (uint64_t i = 1; i <= 1000000; i++) {
            c.set(i * kCarry - 2);
            c++;
            c++;
            c++;
        }
        __atomic_store_n(&done, true, __ATOMIC_RELEASE);
    });
    uint64_t last = 0;
    unsigned bad = 0;
    while (!__atomic_load_n(&done, __ATOMIC_ACQUIRE)) {
        const uint64_t v = c.load();
        const uint32_t low = static_cast<uint32_t>(v);
        bad += v < last || (low < 0xfffffffe && low > 1);
        last = v;
    }
    writer.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(c.load(), 1000000 * kCarry + 1);
}

}  // namespace
