/*
 * Prints the entries of a lease file as a text table. lease_table_print_file reads the file into
 * its own buffers and hands them on with this boot and the current time. lease_table_print then
 * turns each entry's end into Unix time, on which the state, the end column and the choice of rows
 * depend.
 */
#include "net/tuz_lease_table.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "support/tuz_sink.h"

namespace {

const int64_t kPermanent = INT64_MAX;

// A host name as the table shows it: printable ASCII as it is, every other
// byte and the backslash as \xNN.
struct shown_name {
    char text[32 * 4 + 1];
    explicit shown_name(const lease_entry &e) {
        char *p = text;
        // The length comes from the file, so it is capped at the field's size; text has room for
        // four characters a byte.
        size_t len = e.host_name_len < sizeof e.host_name ? e.host_name_len : sizeof e.host_name;
        for (size_t i = 0; i < len; i++) {
            unsigned char c = e.host_name[i];
            if (c >= 0x20 && c < 0x7f && c != '\\') {
                *p++ = c;
            } else {
                // Size 5 is four characters and the terminator; p advances by 4, so the next byte
                // overwrites the terminator.
                p += snprintf(p, 5, "\\x%02x", c);
            }
        }
        *p = 0;
    }
};

const char *state_name(const lease_entry &e, bool running) {
    if (e.expires == kPermanent) {
        return "reserved";
    }
    // The stored state counts only while time is left: an acknowledged lease that has ended shows
    // as free.
    if (!running) {
        return "free";
    }
    switch (e.state) {
        case LEASE_ACKED:
            return "leased";
        case LEASE_OFFERED:
            return "offered";
        case LEASE_DECLINED:
            return "declined";
        default:
            return "free";
    }
}

}  // namespace

void lease_table_print(const lease_file_header &header, const lease_entry (&entries)[256],
                       const lease_boot &boot, int64_t now_wall) {
    // Entries count on the clock of the boot that wrote them: this one's
    // while the daemon serves, else the one before, through its wall clock.
    bool same_boot = boot.id[0] != 0 && strncmp(header.boot_id, boot.id, sizeof boot.id) == 0;
    // The Unix time at which the entries' clock read 0. With now_wall 1000000 and boot.now 500 it
    // is 999500, so an entry expiring at 800 ends at 1000300, 300 s from now.
    int64_t zero = same_boot ? now_wall - boot.now : header.boot_wall;
    static const uint8_t nobody[6] = {};
    sink_print(L"%-16s %-9s %-18s %-24s host name\n", "address", "state", "client", "ends");
    for (unsigned n = 0; n < 256; n++) {
        const lease_entry &e = entries[n];
        // A time past 64 bits, in a damaged file, shows as no time left.
        int64_t end_wall = 0;
        // The permanent value is tested first, as it is a marker and not a time to add to zero.
        bool running = e.expires == kPermanent ||
                       (e.expires != 0 && !__builtin_add_overflow(zero, e.expires, &end_wall) &&
                        end_wall > now_wall);
        // An entry without a client still gets a row while its time runs, with "-" as the client.
        if (memcmp(e.chaddr, nobody, 6) == 0 && !running) {
            continue;
        }
        uint32_t addr = header.network;
        // The address is in network byte order, so byte 3 in memory is the host number on any
        // machine.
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
        } else if (running) {
            time_t t = static_cast<time_t>(end_wall);
            tm local;
            if (localtime_r(&t, &local) == nullptr ||
                strftime(ends, sizeof ends, "%Y-%m-%d %H:%M:%S %Z", &local) == 0) {
                // strftime leaves the buffer's contents undefined when it returns 0, so it is
                // overwritten.
                strcpy(ends, "?");
            }
        }
        shown_name name(e);
        if (name.text[0] == 0) {
            sink_print(L"%-16s %-9s %-18s %s\n", address, state_name(e, running), client, ends);
        } else {
            sink_print(L"%-16s %-9s %-18s %-24s %s\n", address, state_name(e, running), client,
                       ends, name.text);
        }
    }
}

int lease_table_print_file(const char *path) {
    static lease_file_header header;
    static lease_entry entries[256];
    const char *why = nullptr;
    int err = lease_file_read(path, header, entries, &why);
    // EINVAL with a reason set means the content was refused; any other error is shown through
    // strerror.
    if (err == EINVAL && why != nullptr) {
        sink_print_stderr(L"tuz_dhcpd: %s %s: it holds no table\n", path, why);
        return 1;
    }
    if (err != 0) {
        sink_print_stderr(L"tuz_dhcpd: %s cannot be read: %s\n", path, strerror(err));
        return 1;
    }
    lease_table_print(header, entries, lease_this_boot(), time(nullptr));
    return 0;
}
