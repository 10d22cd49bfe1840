// The caller's half of the close handshake of the event records: a record R
// with a bool `valid` and an unsigned `users`.  An operation counts itself in
// `users` before it tests `valid`, and out when it no longer touches the
// record's platform objects; close clears `valid` and releases those objects
// only once `users` has drained.  A caller that counts itself in after close
// has looked at `users` finds `valid` false and leaves untouched.
#ifndef TUZ_SYNC_TUZ_USERS_H_
#define TUZ_SYNC_TUZ_USERS_H_

#include "sync/tuz_atomic.h"

// True when the caller is counted in and the record is open; false, and not
// counted, when it is closed.
template <typename R>
inline bool tuz_users_enter(R &r) {
    tuz_add(r.users, 1u);
    if (tuz_load(r.valid)) {
        return true;
    }
    tuz_add(r.users, ~0u);
    return false;
}

// Counts the caller out and passes result through.
template <typename R>
inline int tuz_users_leave(R &r, int result) {
    tuz_add(r.users, ~0u);
    return result;
}

#endif  // TUZ_SYNC_TUZ_USERS_H_
