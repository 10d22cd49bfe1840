#include "dhcp/tuz_dhcp_trace.h"

#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "dhcp/tuz_dhcp_options.h"
#include "dhcp/tuz_dhcp_packet.h"
#include "dhcp/tuz_probe_marks.h"
#include "dhcp/tuz_reservations.h"
#include "support/tuz_sink.h"

namespace {

const char *const dhcp_message_type_str[] = {
    "unknown", "discover", "offer", "request", "decline", "ACK", "NAK", "release", "inform",
};

const int64_t permanent = INT64_MAX;

uint8_t octet(uint32_t addr, int i) {
    return reinterpret_cast<const uint8_t *>(&addr)[i];
}

void print_address(const wchar_t *format, uint32_t addr) {
    sink_print(format, octet(addr, 0), octet(addr, 1), octet(addr, 2), octet(addr, 3));
}

// A user class as text: printable ASCII as it is, any other byte as \xNN,
// which the console shows under any locale.
void print_user_class(const uint8_t *v, size_t len) {
    char text[4 * 255 + 1];
    char *t = text;
    for (size_t i = 0; i < len; i++) {
        if (v[i] >= 0x20 && v[i] < 0x7f) {
            *t++ = static_cast<char>(v[i]);
        } else {
            t += snprintf(t, 5, "\\x%02x", v[i]);
        }
    }
    *t = 0;
    sink_print(L"<user class %s> ", text);
}

// What the options that tell about booting say, in a build that boots
// clients (in any other, it is not emitted).
[[maybe_unused]] void print_boot_option(const uint8_t *o) {
    if (o[0] == DHCP_PAR_USER_CLASS) {
        print_user_class(o + 2, o[1]);
    } else if (o[0] == DHCP_PAR_CLIENT_ARCH) {
        const int arch = dhcp_client_arch(o);
        if (arch < 0) {
            sink_print(L"<arch ?> ");
        } else {
            sink_print(L"<arch %d> ", arch);
        }
    }
}

void print_parameter_list(const uint8_t *o) {
    sink_print(L"<");
    for (int i = 0; i < o[1]; i++) {
        sink_print(L"%u, ", o[2 + i]);
    }
    sink_print(L">\n");
}

// Every position of the request's walk, up to the one where the service's
// walk stopped (stop; nullptr: none), with what the options it shows say.
void print_walk(const dhcp_packet *m, const char *data_end, const uint8_t *stop) {
    dhcp_option_walk w = dhcp_walk_request(m, data_end);
    for (dhcp_position k; (k = w.position()) != DHCP_AT_DONE; w.next()) {
        sink_print(L"[%2u, len:%u] ", w.at[0], w.at[1]);
        if (k == DHCP_AT_PAD) {
            continue;
        }
        if (k == DHCP_AT_CUT || w.at == stop) {
            return;
        }
        if constexpr (tuz_boot_files) {
            print_boot_option(w.at);
        }
        if (w.at[0] == DHCP_PAR_PARAMETER_LIST) {
            print_parameter_list(w.at);
        }
    }
}

void print_send_error(const tuz_dhcp_trace &t) {
    sink_print(L">> send err(size:%zd|0x%zx, %u)\n", static_cast<ssize_t>(t.reply_size),
               static_cast<size_t>(t.sent), t.send_errno);
}

#if TUZ_PROBE
// The addresses held back as in use, kept at held after the datagram: those
// that the pool's search held back, or (asked) the address asked for, which
// its check of that address held back after them.
void print_held(const tuz_dhcp_trace &t, const char *held, bool asked) {
    const unsigned searched = t.conflicts - t.conflict_asked;
    for (unsigned i = asked ? searched : 0; i < (asked ? t.conflicts : searched); i++) {
        pool_conflict c;
        memcpy(&c, held + i * sizeof c, sizeof c);
        sink_print(L"in use by %02x:%02x:%02x:%02x:%02x:%02x (%s): %u.%u.%u.%u held back, ",
                   c.mac[0], c.mac[1], c.mac[2], c.mac[3], c.mac[4], c.mac[5],
                   c.how == PROBE_FOUND_PASSIVE ? "seen" : "probed", octet(t.server_ip, 0),
                   octet(t.server_ip, 1), octet(t.server_ip, 2), c.host);
    }
}
#endif

// The end of a reply's trace: the lease, the boot file, a failed send, and
// the reply with its address.
void print_reply(const tuz_dhcp_trace &t) {
    if (t.leased) {
        sink_print(L"expires:%llx [%s]", static_cast<unsigned long long>(t.lease_end),
                   t.lease_end == permanent ? "permanent" : "lease");
    }
    if (t.boot_file != nullptr) {
        sink_print(L" file %s", t.boot_file);
    }
    if (t.sent <= 0) {
        print_send_error(t);
    }
    sink_print(L" ::   DHCP %s ", dhcp_message_type_str[dhcp_value_message_type(t.reply)]);
    if (t.host_name != nullptr) {
        sink_print(L"%u.%u.%u.%u (%s)\n\n", octet(t.yiaddr, 0), octet(t.yiaddr, 1),
                   octet(t.yiaddr, 2), octet(t.yiaddr, 3), t.host_name);
    } else {
        print_address(L"%u.%u.%u.%u\n\n", t.yiaddr);
    }
}

// The trace of a DISCOVER, REQUEST or INFORM after its first line; a probing
// build's conflicts follow the datagram at data_end.
void print_request(const tuz_dhcp_trace &t, const dhcp_packet *m, const char *data_end) {
    sink_print(L"\n");
    if (t.outcome == DHCP_TRACE_UNKNOWN_CLIENT) {
        sink_print(L"unknown client: ignored\n");
        return;
    }
    const bool stopped = t.outcome == DHCP_TRACE_STOPPED;
    print_walk(m, data_end, stopped ? reinterpret_cast<const uint8_t *>(m) + t.walk_stop : nullptr);
#if TUZ_PROBE
    print_held(t, data_end, false);
#endif
    if (stopped) {
        if (t.released != 0) {
            print_address(L"offer declined: %u.%u.%u.%u free\n", t.released);
        }
        return;
    }
    if (t.requested != 0) {
        sink_print(L"IP %s: %u.%u.%u.%u, ", m->ciaddr != 0 ? "keep     " : "requested",
                   octet(t.requested, 0), octet(t.requested, 1), octet(t.requested, 2),
                   octet(t.requested, 3));
    }
#if TUZ_PROBE
    print_held(t, data_end, true);
#endif
    if (t.outcome == DHCP_TRACE_OUTSIDE_RANGE) {
        sink_print(L"outside the range: no reply\n");
    } else if (t.outcome == DHCP_TRACE_REPLIED) {
        print_reply(t);
    }
}

}  // namespace

void tuz_dhcp_trace_render(const void *record, size_t n) {
    tuz_dhcp_trace t;
    if (n < sizeof t) {
        return;
    }
    memcpy(&t, record, sizeof t);
    if (!t.traced) {
        print_send_error(t);
        return;
    }
#if TUZ_PROBE
    // The conflicts, after the datagram: n is the datagram's end from here.
    const size_t held = size_t{t.conflicts} * sizeof(pool_conflict);
    if (n - sizeof t < held || t.conflict_asked > t.conflicts) {
        return;
    }
    n -= held;
#endif
    sink_print(L":: tuz_dhcp_server::process_packet()\n");
    const dhcp_packet *m =
        reinterpret_cast<const dhcp_packet *>(static_cast<const char *>(record) + sizeof t);
    const char *data_end = static_cast<const char *>(record) + n;
    const uint8_t *type_option = nullptr;
    if (t.outcome != DHCP_TRACE_DROPPED && n - sizeof t >= sizeof(dhcp_packet)) {
        type_option = dhcp_find_message_type(m, data_end);
    }
    if (type_option == nullptr) {
        return;
    }
    const uint8_t type = type_option[2];
    const uint8_t *c = m->chaddr;
    sink_print(L"%02x:%02x:%02x:%02x:%02x:%02x  DHCP %s  ", c[0], c[1], c[2], c[3], c[4], c[5],
               dhcp_message_type_str[dhcp_value_message_type(type)]);
    if (t.outcome >= DHCP_TRACE_UNKNOWN_CLIENT) {
        print_request(t, m, data_end);
        return;
    }
    if (t.outcome == DHCP_TRACE_NOT_ANSWERED && dhcp_value_message_type(type) == DHCP_UNKNOWN) {
        sink_print(L"DHCP unknown:%u", type);
    }
    sink_print(L"\n");
    if (t.released != 0) {
        print_address(L"released: %u.%u.%u.%u free\n", t.released);
    }
}
