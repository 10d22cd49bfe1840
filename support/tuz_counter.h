// tuz_counter: a 64-bit count that one thread adds to with plain stores,
// while threads of other processes read it, on every CPU this is built for.
//
// A 64-bit store is two 32-bit stores on a 32-bit CPU (armhf), in either
// order: a reader in another process could see one half new and the other
// old, a count 2^32 too high or too low, which a graph shows as a spike or
// a reset.  So the count is kept in 32-bit words, each stored whole, as in
// Lamport's "Concurrent reading and writing of clocks": the low word, and
// the high word twice.
//  - An add that does not carry stores the low word only: one plain store,
//    no atomic read-modify-write, no fence.
//  - A carry, once every 2^32 adds, stores high, then low, then high_again,
//    each a release store, so that it follows the one before.
//  - A reader loads them in the opposite order.  Two high words that differ
//    show a carry under way, and the count read is then high:0, which is
//    the count the carry makes: a reader only ever sees a count that the
//    counter holds before or after one of its adds.
// A process killed within a carry leaves high and high_again apart; finish
// completes the carry before the next writer adds.
//
// Each counter has one writer thread at a time; a copy or a zeroing (memset)
// is made while no writer runs.
#ifndef TUZ_SUPPORT_TUZ_COUNTER_H_
#define TUZ_SUPPORT_TUZ_COUNTER_H_

#include <cstdint>

struct tuz_counter {
    uint32_t low;
    uint32_t high;        // stored before low, by a carry or a set
    uint32_t high_again;  // stored after low

    // Adds one.  The writer only.
    void operator++(int) {
        const uint32_t next = low + 1;
        if (next == 0) [[unlikely]] {
            set((uint64_t{high} + 1) << 32);
            return;
        }
        __atomic_store_n(&low, next, __ATOMIC_RELAXED);
    }

    // Makes the count value, in the order of a carry: a reader sees the
    // count before or value, or high:0 in between, which lies between the
    // two when value is not below the count.  The writer only.
    void set(uint64_t value) {
        __atomic_store_n(&high, static_cast<uint32_t>(value >> 32), __ATOMIC_RELAXED);
        __atomic_store_n(&low, static_cast<uint32_t>(value), __ATOMIC_RELEASE);
        __atomic_store_n(&high_again, static_cast<uint32_t>(value >> 32), __ATOMIC_RELEASE);
    }

    // Completes a carry or set that a killed writer left half done: the
    // count becomes high:0, the count the carry was making and the one a
    // reader saw meanwhile.  Before any writer adds.
    void finish() {
        if (high != high_again) {
            low = 0;
            high_again = high;
        }
    }

    // The count, from any thread or process, while the writer adds.
    uint64_t load() const {
        const uint32_t again = __atomic_load_n(&high_again, __ATOMIC_ACQUIRE);
        const uint32_t l = __atomic_load_n(&low, __ATOMIC_ACQUIRE);
        const uint32_t h = __atomic_load_n(&high, __ATOMIC_ACQUIRE);
        return uint64_t{h} << 32 | (h == again ? l : 0);
    }
};

static_assert(sizeof(tuz_counter) == 12, "a counter is three 32-bit words on every CPU");

#endif  // TUZ_SUPPORT_TUZ_COUNTER_H_
