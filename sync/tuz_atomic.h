// Whole-byte atomic access to the one-byte flags of the synchronisation
// records.  The flags stay plain bools in the records; only the accesses are
// atomic, so a thread that tests `valid` without a lock sees either the old or
// the new value, never a torn one, and the accesses order the memory around
// them.  Sequentially consistent throughout: the close handshakes pair a flag
// store with a counter load on one side and the reverse on the other.
#ifndef TUZ_SYNC_TUZ_ATOMIC_H_
#define TUZ_SYNC_TUZ_ATOMIC_H_

template <typename T>
inline T tuz_load(const T &field) {
    return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

template <typename T>
inline void tuz_store(T &field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_SEQ_CST);
}

// Stores value and returns what the field held before.
template <typename T>
inline T tuz_exchange(T &field, T value) {
    return __atomic_exchange_n(&field, value, __ATOMIC_SEQ_CST);
}

// Adds delta and returns the new value.
template <typename T>
inline T tuz_add(T &field, T delta) {
    return __atomic_add_fetch(&field, delta, __ATOMIC_SEQ_CST);
}

// Fences for memory that a reader in another process copies while this one
// writes it (the lease file's mapping), where a store or load of its own
// cannot carry the order.  tuz_fence_release keeps the stores before it
// ahead of the stores after it; tuz_fence_acquire keeps the loads before it
// ahead of the loads after it.  ThreadSanitizer follows one process and
// does not model fences, which it warns of: its builds keep the compiler's
// order only, which is all that x86-64, where they run, needs.
#if defined(__SANITIZE_THREAD__)
#define TUZ_FENCES_UNMODELLED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TUZ_FENCES_UNMODELLED 1
#endif
#endif

inline void tuz_fence_release() {
#ifdef TUZ_FENCES_UNMODELLED
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
#else
    __atomic_thread_fence(__ATOMIC_RELEASE);
#endif
}

inline void tuz_fence_acquire() {
#ifdef TUZ_FENCES_UNMODELLED
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
#else
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
#endif
}

#endif  // TUZ_SYNC_TUZ_ATOMIC_H_
