/*
 * Prints the daemon's counters and the state of its address pool from one copy of the lease file,
 * as Prometheus text. The counters are copied out as stored, in the order of a constant table that
 * pairs each with its family, label and help text. The pool's gauges are not stored: they are
 * counted from the 256 entries, with states judged by lease_table_state, so they agree with the
 * printed lease table for the same copy and time.
 */
#include "readers/tuz_metrics.h"

#include "readers/tuz_lease_table.h"
#include "support/tuz_sink.h"

namespace {

// One series of a family: its label's value (nullptr: the family has no
// label) and the count it shows.
struct series {
    // Printed only when the family has a label name, so it may be null just where that is null
    // too.
    const char *label;
    dhcp_count count;
};

// One family of counts, in the order printed.  Every dhcp_count is in one.
struct family {
    const char *name;
    const char *type;
    const char *help;
    const char *label;  // the label's name; nullptr: none
    // Six is the size of the largest family here; a larger one needs this raised.
    series all[6];
    // Must equal the number of series written in all. Too small hides a series; too large prints
    // zeroed slots, with a null label and whichever count has the value 0.
    unsigned n;
};

// The order of rows is the order of output. Names, labels and help texts are printed without
// escaping, so a help text must hold no backslash or newline, and a label value no quote either.
// Queries and alerts refer to the names and labels, so changing one breaks them.
const family families[] = {
    {"tuz_dhcpd_messages_received_total",
     "counter",
     "DHCP messages received, by the type in option 53 (other: any type but these).",
     "type",
     {{"discover", DHCP_COUNT_RECEIVED_DISCOVER},
      {"request", DHCP_COUNT_RECEIVED_REQUEST},
      {"decline", DHCP_COUNT_RECEIVED_DECLINE},
      {"release", DHCP_COUNT_RECEIVED_RELEASE},
      {"inform", DHCP_COUNT_RECEIVED_INFORM},
      {"other", DHCP_COUNT_RECEIVED_OTHER}},
     6},
    {"tuz_dhcpd_messages_dropped_total",
     "counter",
     "Datagrams dropped unread, by the check they failed.",
     "reason",
     {{"short", DHCP_COUNT_DROPPED_SHORT},
      {"bad_cookie", DHCP_COUNT_DROPPED_BAD_COOKIE},
      {"not_request", DHCP_COUNT_DROPPED_NOT_REQUEST},
      {"no_message_type", DHCP_COUNT_DROPPED_NO_MESSAGE_TYPE},
      {"zero_hardware_address", DHCP_COUNT_DROPPED_ZERO_HARDWARE_ADDRESS}},
     5},
    {"tuz_dhcpd_replies_sent_total",
     "counter",
     "DHCP replies sent, by type (the ACKs of INFORMs among the ACKs).",
     "type",
     {{"offer", DHCP_COUNT_SENT_OFFER}, {"ack", DHCP_COUNT_SENT_ACK}, {"nak", DHCP_COUNT_SENT_NAK}},
     3},
    {"tuz_dhcpd_messages_unanswered_total",
     "counter",
     "DISCOVERs and REQUESTs given no reply, by reason.",
     "reason",
     {{"range_exhausted", DHCP_COUNT_UNANSWERED_RANGE_EXHAUSTED},
      {"other_server", DHCP_COUNT_UNANSWERED_OTHER_SERVER},
      {"bad_requested_address", DHCP_COUNT_UNANSWERED_BAD_REQUESTED_ADDRESS},
      {"outside_range", DHCP_COUNT_UNANSWERED_OUTSIDE_RANGE}},
     4},
    {"tuz_dhcpd_releases_ignored_total",
     "counter",
     "RELEASEs that freed nothing: not from the client of a running lease of the range, or not "
     "naming this server.",
     nullptr,
     {{nullptr, DHCP_COUNT_RELEASES_IGNORED}},
     1},
    {"tuz_dhcpd_send_errors_total",
     "counter",
     "Replies whose send failed.",
     nullptr,
     {{nullptr, DHCP_COUNT_SEND_ERRORS}},
     1},
    {"tuz_dhcpd_trace_messages_dropped_total",
     "counter",
     "Messages whose trace was dropped because the console was not taking output.",
     nullptr,
     {{nullptr, DHCP_COUNT_UNTRACED}},
     1},
    {"tuz_dhcpd_interface_moves_total",
     "counter",
     "Moves of the socket to its interface made again under the same name.",
     nullptr,
     {{nullptr, DHCP_COUNT_INTERFACE_MOVES}},
     1},
    {"tuz_dhcpd_starts_with_leases_total",
     "counter",
     "Starts of the daemon that found the lease file trusted and kept its leases.",
     nullptr,
     {{nullptr, DHCP_COUNT_STARTS_WITH_LEASES}},
     1},
#if TUZ_PROBE
    {"tuz_dhcpd_conflicts_total",
     "counter",
     "Addresses held back because another host was using them, by how that was found: an "
     "answer to an ARP probe, or the host's own ARP; and ARP claims ignored, from a host "
     "claiming more than 4 addresses.",
     "found",
     {{"probe", DHCP_COUNT_CONFLICTS_PROBE},
      {"passive", DHCP_COUNT_CONFLICTS_PASSIVE},
      {"ignored", DHCP_COUNT_CONFLICTS_IGNORED}},
     3},
#endif
    {"tuz_dhcpd_start_time_seconds",
     "gauge",
     "Unix time of the daemon's last start; the counters start from zero only with a new lease "
     "file.",
     nullptr,
     {{nullptr, DHCP_COUNT_START_TIME}},
     1},
};

// Must be printed once for each family and before its samples, since the format allows a single
// HELP and TYPE for a name.
void print_family_head(const char *name, const char *type, const char *help) {
    sink_print(L"# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

void print_counts(const lease_file_copy &copy) {
    for (const family &f : families) {
        print_family_head(f.name, f.type, f.help);
        for (unsigned i = 0; i < f.n; i++) {
            const series &s = f.all[i];
            // The enumerator is the index into the file's counts. The wide type matches %llu
            // whatever type the counts are stored in.
            unsigned long long value = copy.counts[s.count];
            // Without a label the sample is the bare name and its value; otherwise the label's
            // pair stands between braces.
            if (f.label == nullptr) {
                sink_print(L"%s %llu\n", f.name, value);
            } else {
                sink_print(L"%s{%s=\"%s\"} %llu\n", f.name, f.label, s.label, value);
            }
        }
    }
}

// The states of the pool's gauges, in the order printed.
#if TUZ_PROBE
const lease_state pool_states[] = {LEASE_ACKED,  LEASE_OFFERED,  LEASE_DECLINED,
                                   LEASE_IN_USE, LEASE_RESERVED, LEASE_FREE};
// Goes by index with pool_states above, so a state added or moved in one list must be in the other
// as well.
const char *const pool_state_names[] = {"leased", "offered",  "declined",
                                        "in_use", "reserved", "free"};
#else
// Has to hold every state that lease_table_state can return in this build. An address in a state
// left out would count in the size but in no gauge, and the gauges would no longer add up.
const lease_state pool_states[] = {LEASE_ACKED, LEASE_OFFERED, LEASE_DECLINED, LEASE_RESERVED,
                                   LEASE_FREE};
// These words become label values, in the same order as the states above.
const char *const pool_state_names[] = {"leased", "offered", "declined", "reserved", "free"};
#endif

void print_pool(const lease_file_copy &copy, const lease_boot &boot, int64_t now_wall) {
    const lease_file_header &h = copy.header;
    // One zero and one present time serve all entries, so the gauges describe a single moment.
    int64_t zero = lease_table_zero(h, boot, now_wall);
    // Indexed by the state's own value, so the size comes from the last state of each build, and
    // no state returned may have a greater value. Both arms are compiled in either build, so
    // LEASE_IN_USE must be declared in both.
    unsigned in_state[TUZ_PROBE ? LEASE_IN_USE + 1 : LEASE_RESERVED + 1] = {};
    unsigned size = 0;
    for (unsigned n = 0; n < 256; n++) {
        const lease_entry &e = copy.entries[n];
        lease_state state = lease_table_state(e, zero, now_wall);
        // With a range of 100 to 199 and a reservation at 20, the size is 101. A reservation
        // inside the range is counted once, and a lease outside it that is not reserved is left
        // out.
        if ((n >= h.pool_first && n <= h.pool_last) || state == LEASE_RESERVED) {
            in_state[state]++;
            size++;
        }
    }
    print_family_head(
        "tuz_dhcpd_pool_size_addresses", "gauge",
        "Addresses the pool hands out: the range's, and each reservation's outside it.");
    sink_print(L"tuz_dhcpd_pool_size_addresses %u\n", size);
    print_family_head("tuz_dhcpd_pool_addresses", "gauge",
                      "Addresses of the pool by state, as tuz_dhcpd --leases shows it; they add up "
                      "to the size.");
    // A state with no address is printed as 0, so its series does not vanish between readings.
    for (unsigned i = 0; i < sizeof pool_states / sizeof pool_states[0]; i++) {
        sink_print(L"tuz_dhcpd_pool_addresses{state=\"%s\"} %u\n", pool_state_names[i],
                   in_state[pool_states[i]]);
    }
}

}  // namespace

// Both parts read the same copy and change nothing in it. The counters need no clock; only the
// pool depends on the boot and the time.
void metrics_print(const lease_file_copy &copy, const lease_boot &boot, int64_t now_wall) {
    print_counts(copy);
    print_pool(copy, boot, now_wall);
}
