/*
 * Works out what a lease entry means at a given Unix time, and prints the whole table from one
 * copy of the file. Entries count time on their own clock: lease_table_zero gives the Unix time of
 * its 0, and the state and the printed end follow from adding an entry's expires to that. The zero
 * and the present time passed for a copy must belong together, or leases seem to end early or
 * late.
 */
#include "readers/tuz_lease_table.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "support/tuz_sink.h"

namespace {

// Marks a reservation. It has to be tested before zero is added, since the sum would overflow.
const int64_t kPermanent = INT64_MAX;

// A host name as the table shows it: printable ASCII as it is, every other
// byte and the backslash as \xNN.
struct shown_name {
    // Room for 32 bytes that each take the four characters of \xNN, and the terminator.
    char text[32 * 4 + 1];
    explicit shown_name(const lease_entry &e) {
        char *p = text;
        // The length is read from the file, so it is capped at the size of the field.
        size_t len = e.host_name_len < sizeof e.host_name ? e.host_name_len : sizeof e.host_name;
        for (size_t i = 0; i < len; i++) {
            unsigned char c = e.host_name[i];
            if (c >= 0x20 && c < 0x7f && c != '\\') {
                *p++ = c;
            } else {
                // The 5 is four characters and a terminator; p moves on by 4, so the next byte
                // overwrites the terminator.
                p += snprintf(p, 5, "\\x%02x", c);
            }
        }
        *p = 0;
    }
};

// A time past 64 bits, in a damaged file, counts as no time left.
bool running(const lease_entry &e, int64_t zero, int64_t now_wall) {
    // An expires of 0 means no lease, and an end equal to now has passed: zero 1000 and expires 50
    // no longer run at 1050.
    int64_t end_wall;
    return e.expires == kPermanent ||
           (e.expires != 0 && !__builtin_add_overflow(zero, e.expires, &end_wall) &&
            end_wall > now_wall);
}

const char *state_name(lease_state state) {
    switch (state) {
        case LEASE_RESERVED:
            return "reserved";
        case LEASE_ACKED:
            return "leased";
        case LEASE_OFFERED:
            return "offered";
        case LEASE_DECLINED:
            return "declined";
#if TUZ_PROBE
        case LEASE_IN_USE:
            return "in-use";
#endif
        default:
            return "free";
    }
}

}  // namespace

int64_t lease_table_zero(const lease_file_header &header, const lease_boot &boot,
                         int64_t now_wall) {
    // An empty boot id matches nothing. On the same boot, a wall clock of 1000000 and a boot clock
    // of 400 give 999600, so the zero follows a wall clock that was set; otherwise the header's
    // recorded value serves.
    bool same_boot = boot.id[0] != 0 && strncmp(header.boot_id, boot.id, sizeof boot.id) == 0;
    return same_boot ? now_wall - boot.now : header.boot_wall;
}

lease_state lease_table_state(const lease_entry &e, int64_t zero, int64_t now_wall) {
    if (e.expires == kPermanent) {
        return LEASE_RESERVED;
    }
    // Comes before the stored state, which may still say acknowledged after the lease has ended.
    if (!running(e, zero, now_wall)) {
        return LEASE_FREE;
    }
    switch (e.state) {
        case LEASE_ACKED:
        case LEASE_OFFERED:
        case LEASE_DECLINED:
#if TUZ_PROBE
        case LEASE_IN_USE:
#endif
            return static_cast<lease_state>(e.state);
        // The stored state is a raw number from the file; an unlisted one becomes free, so callers
        // may index an array with the result.
        default:
            return LEASE_FREE;
    }
}

void lease_table_print(const lease_file_copy &copy, const lease_boot &boot, int64_t now_wall) {
    const lease_file_header &header = copy.header;
    int64_t zero = lease_table_zero(header, boot, now_wall);
    static const uint8_t nobody[6] = {};
    sink_print(L"%-16s %-9s %-18s %-24s host name\n", "address", "state", "client", "ends");
    for (unsigned n = 0; n < 256; n++) {
        const lease_entry &e = copy.entries[n];
        bool runs = running(e, zero, now_wall);
        // Both must hold to skip a line: an ended lease that still names its client shows as free,
        // and a running hold without a client shows with "-".
        if (memcmp(e.chaddr, nobody, 6) == 0 && !runs) {
            continue;
        }
        uint32_t addr = header.network;
        reinterpret_cast<uint8_t *>(&addr)[3] = n;
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &addr, address, sizeof address);
        char client[sizeof "00:00:00:00:00:00"] = "-";
        if (memcmp(e.chaddr, nobody, 6) != 0) {
            const uint8_t *c = e.chaddr;
            snprintf(client, sizeof client, "%02x:%02x:%02x:%02x:%02x:%02x", c[0], c[1], c[2], c[3],
                     c[4], c[5]);
        }
        char ends[64] = "-";
        if (e.expires == kPermanent) {
            strcpy(ends, "never");
        } else if (runs) {
            // running() has already found that this sum does not overflow, and the permanent case
            // went the other way.
            time_t t = static_cast<time_t>(zero + e.expires);
            tm local;
            if (localtime_r(&t, &local) == nullptr ||
                strftime(ends, sizeof ends, "%Y-%m-%d %H:%M:%S %Z", &local) == 0) {
                strcpy(ends, "?");
            }
        }
        shown_name name(e);
        const char *state = state_name(lease_table_state(e, zero, now_wall));
        // A line without a name stops after the end time, so that the column's padding leaves no
        // trailing blanks.
        if (name.text[0] == 0) {
            sink_print(L"%-16s %-9s %-18s %s\n", address, state, client, ends);
        } else {
            sink_print(L"%-16s %-9s %-18s %-24s %s\n", address, state, client, ends, name.text);
        }
    }
}
