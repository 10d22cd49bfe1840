#include "net/tuz_command_line.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "dhcp/tuz_dhcp_server.h"
#include "net/tuz_profile.h"
#include "readers/tuz_lease_follower.h"
#include "readers/tuz_lease_table.h"
#include "readers/tuz_metrics.h"
#include "support/tuz_sink.h"
#include "tuz_config.h"

namespace {

const wchar_t usage[] =
    L"Usage: tuz_dhcpd [--help | --version | --leases | --metrics]\n"
    L"       tuz_dhcpd [--events SCRIPT] [--hosts FILE]\n"
    L"\n"
    L"tuz_dhcpd is a small IPv4 DHCP server for one local network. Started\n"
    L"without arguments it serves: it hands out addresses of the network it was\n"
    L"built for to every DHCP client it hears, until it is killed.\n"
    L"\n"
    L"Its settings are compiled in; it reads no environment, and no file but its\n"
    L"lease file when it is built with one. For another network, build it again\n"
    L"with CMake settings, for example\n"
    L"  cmake -S . -B build -DTUZ_SERVER_IP=10.0.5.1 -DTUZ_ROUTER=10.0.5.254\n"
    L"or build the Debian package with the same settings:\n"
    L"  scripts/package -DTUZ_SERVER_IP=10.0.5.1 -DTUZ_ROUTER=10.0.5.254\n"
    L"\n"
    L"Options:\n"
    L"  -h, --help     print this text and exit\n"
    L"  -V, --version  print the version and the network this build serves, and exit\n"
    L"      --leases   print the lease table from the lease file, and exit\n"
    L"      --metrics  print the counters and the pool from the lease file, in\n"
    L"                 Prometheus text format, and exit\n"
    L"      --events SCRIPT\n"
    L"                 follow the lease file, and run SCRIPT add|old|del MAC ADDRESS\n"
    L"                 [NAME] for each lease that begins, is renewed or ends\n"
    L"      --hosts FILE\n"
    L"                 follow the lease file, and keep FILE as a hosts file of the\n"
    L"                 clients' names\n"
    L"\n"
    L"The manual page tuz_dhcpd(8) lists every setting, the output and the exit\n"
    L"statuses.\n";

// The dotted-quad text of an address in network byte order.
struct dotted {
    char text[INET_ADDRSTRLEN];
    explicit dotted(uint32_t addr) { inet_ntop(AF_INET, &addr, text, sizeof text); }
};

// An address list as the service sends it: up to its first zero slot.
struct address_list {
    char text[8 * (INET_ADDRSTRLEN + 2)];
    explicit address_list(const uint32_t *list) {
        strcpy(text, "none");
        char *p = text;
        for (int i = 0; i < 8 && list[i] != 0; i++) {
            if (i > 0) {
                p = stpcpy(p, ", ");
            }
            inet_ntop(AF_INET, &list[i], p, INET_ADDRSTRLEN);
            p += strlen(p);
        }
    }
};

// A command-line argument as narrow-safe text: printable ASCII as it is,
// every other byte as \xNN, cut after 64 bytes.  The console converts narrow
// text under the C locale, where a byte above 0x7f would lose the whole line.
struct shown_argument {
    char text[64 * 4 + sizeof "..."];
    explicit shown_argument(const char *arg) {
        char *p = text;
        size_t i = 0;
        for (; arg[i] != 0 && i < 64; i++) {
            unsigned char c = arg[i];
            if (c >= 0x20 && c < 0x7f) {
                *p++ = c;
            } else {
                p += snprintf(p, 5, "\\x%02x", c);
            }
        }
        strcpy(p, arg[i] != 0 ? "..." : "");
    }
};

// The address of host number host in the server's network, built as the
// pool builds every address it hands out.
uint32_t host_address(const tuz_dhcp_server &s, uint8_t host) {
    uint32_t addr = s.server_ip & s.netmask;
    reinterpret_cast<uint8_t *>(&addr)[3] = host;
    return addr;
}

const char *or_none(const char *text) {
    return text[0] != 0 ? text : "none";
}

int refuse(const char *arg) {
    sink_print_stderr(L"tuz_dhcpd: unexpected argument '%s'; see tuz_dhcpd --help\n",
                      shown_argument(arg).text);
    return 2;
}

// The reservations, one line each, host 9's last: the address, the client
// its entry names, and its host name.
void print_reservations(const tuz_dhcp_server &s) {
    for (const tuz_reservation &r : tuz_reservations) {
        const uint8_t *m = s.pool[r.host].chaddr;
        const char *name = r.host_name_option[0] != 0 ? r.host_name_option + 2 : nullptr;
        sink_print(L"reserved:       %s for %02x:%02x:%02x:%02x:%02x:%02x%s%s%s\n",
                   dotted(host_address(s, r.host)).text, m[0], m[1], m[2], m[3], m[4], m[5],
                   name != nullptr ? " (" : "", name != nullptr ? name : "",
                   name != nullptr ? ")" : "");
    }
}

// The profile is read back from a service set up exactly as the listener
// sets up tuz_dhcpd, so that it cannot differ from what the daemon serves;
// the options given on request, as the build settings gave them.
void print_version() {
    tuz_dhcp_server s;
    tuz_profile_write(s, 0);
    sink_print(
        L"tuz_dhcpd %s\n"
        L"network:        %s mask %s\n"
        L"server:         %s\n"
        L"pool:           %s to %s\n",
        TUZ_VERSION, dotted(s.server_ip & s.netmask).text, dotted(s.netmask).text,
        dotted(s.server_ip).text, dotted(host_address(s, s.pool_first)).text,
        dotted(host_address(s, s.pool_last)).text);
    print_reservations(s);
    sink_print(
        L"answers:        %s\n"
        L"router:         %s\n"
        L"dns servers:    %s\n"
        L"netbios server: %s\n"
        L"lease time:     %u s\n"
        L"domain name:    %s\n"
        L"on request:\n"
        L"  ntp servers:  %s\n"
        L"  search:       %s\n"
        L"  routes:       %s\n"
        L"  mtu:          %s\n"
        L"  options:      %s\n"
        L"boot bios:      %s\n"
        L"boot efi64:     %s\n"
        L"boot arm64:     %s\n"
        L"boot ipxe:      %s\n"
        L"boot server:    %s\n"
        L"port:           %u\n"
        L"interface:      %s\n"
        L"trace:          %s\n"
        L"receive queue:  %u bytes\n"
        L"lease file:     %s\n",
        TUZ_KNOWN_ONLY == 1 ? "reserved clients only" : "every client",
        address_list(s.routers).text, address_list(s.dns_servers).text,
        address_list(s.netbios_name_servers).text, s.lease_time,
        s.domain_name[0] != 0 ? s.domain_name : "none", or_none(TUZ_NTP_SERVERS_TEXT),
        or_none(TUZ_DOMAIN_SEARCH_TEXT), or_none(TUZ_ROUTES_TEXT), or_none(TUZ_MTU_TEXT),
        or_none(TUZ_OPTIONS_TEXT), or_none(TUZ_BOOT_FILE_BIOS), or_none(TUZ_BOOT_FILE_EFI64),
        or_none(TUZ_BOOT_FILE_ARM64), or_none(TUZ_BOOT_FILE_IPXE),
        dotted(s.boot_server != 0 ? s.boot_server : s.server_ip).text,
        static_cast<unsigned>(TUZ_PORT), TUZ_INTERFACE[0] != 0 ? TUZ_INTERFACE : "all",
        TUZ_PRINT == 1 ? "on" : "off", static_cast<unsigned>(TUZ_RCVBUF),
        sizeof TUZ_LEASE_FILE > 1 ? TUZ_LEASE_FILE : "none (memory only)");
}

// True, after saying so, in a build without a lease file, which has no
// what to do with (to show, to follow).
bool no_lease_file(const char *what, const char *to) {
    if (sizeof TUZ_LEASE_FILE > 1) {
        return false;
    }
    sink_print_stderr(
        L"tuz_dhcpd: this build keeps its leases in memory only, and has no %s %s;\n"
        L"build it with a lease file, e.g. -DTUZ_LEASE_FILE=/var/lib/tuz-dhcpd/leases\n",
        what, to);
    return true;
}

// --events SCRIPT and --hosts FILE, each at most once, in either order: the
// follower of the lease file.
int follow(int argc, char **argv) {
    const char *script = nullptr;
    const char *hosts = nullptr;
    for (int i = 1; i < argc; i += 2) {
        const char **value = strcmp(argv[i], "--events") == 0  ? &script
                             : strcmp(argv[i], "--hosts") == 0 ? &hosts
                                                               : nullptr;
        if (value == nullptr || *value != nullptr) {
            return refuse(argv[i]);
        }
        if (i + 1 == argc || argv[i + 1][0] == 0) {
            sink_print_stderr(L"tuz_dhcpd: %s needs a file name; see tuz_dhcpd --help\n", argv[i]);
            return 2;
        }
        *value = argv[i + 1];
    }
    if (no_lease_file("lease file", "to follow")) {
        return 2;
    }
    return lease_follower_run(TUZ_LEASE_FILE, script, hosts);
}

// What the lease file shows (print, its table or its metrics), read as it
// is now, or why this build or its file has none.
int print_from_lease_file(void (*print)(const lease_file_copy &, const lease_boot &, int64_t),
                          const char *what) {
    if (no_lease_file(what, "to show")) {
        return 2;
    }
    static lease_file_copy copy;
    const char *why = nullptr;
    int err = lease_file_read(TUZ_LEASE_FILE, copy, &why);
    if (err == EINVAL && why != nullptr) {
        sink_print_stderr(L"tuz_dhcpd: %s %s: it holds no %s\n", TUZ_LEASE_FILE, why, what);
        return 1;
    }
    if (err != 0) {
        sink_print_stderr(L"tuz_dhcpd: %s cannot be read: %s\n", TUZ_LEASE_FILE, strerror(err));
        return 1;
    }
    print(copy, lease_this_boot(), time(nullptr));
    return 0;
}

}  // namespace

int tuz_command_line(int argc, char **argv) {
    const char *arg = argv[1];
    bool help = strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
    bool version = strcmp(arg, "--version") == 0 || strcmp(arg, "-V") == 0;
    bool leases = strcmp(arg, "--leases") == 0;
    bool metrics = strcmp(arg, "--metrics") == 0;
    if (strcmp(arg, "--events") == 0 || strcmp(arg, "--hosts") == 0) {
        return follow(argc, argv);
    }
    if (!help && !version && !leases && !metrics) {
        return refuse(arg);
    }
    if (argc > 2) {
        return refuse(argv[2]);
    }
    int status = 0;
    if (help) {
        sink_print(L"%ls", usage);
    } else if (version) {
        print_version();
    } else if (leases) {
        status = print_from_lease_file(lease_table_print, "table");
    } else {
        status = print_from_lease_file(metrics_print, "counters");
    }
    if (status != 0) {
        return status;
    }
    // A text that never reached its reader is no success.
    return sink_flush() == 0 ? 0 : 1;
}
