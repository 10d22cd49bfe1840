/*
 * Readies the global tuz_dhcpd to answer packets: profile first, then the lease store, then the
 * socket, whose descriptor is stored only once it is bound.
 */
#include "bench/bench_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_lease_file.h"
#include "net/tuz_profile.h"
#include "support/tuz_clock.h"
#include "tuz_config.h"

int bench_server_setup(uint8_t print) {
    tuz_profile_write(tuz_dhcpd, print);
    // The pool where the daemon keeps it: in this build's lease file, mapped,
    // or in memory.
    if (sizeof TUZ_LEASE_FILE > 1) {
        if (lease_file_open(TUZ_LEASE_FILE, tuz_dhcpd) == nullptr) {
            fprintf(stderr, "bench_server_setup: the lease file %s\n", TUZ_LEASE_FILE);
            return -1;
        }
    } else {
        // Taken when TUZ_LEASE_FILE is an empty literal, whose sizeof is 1 for the terminating
        // null.
        tuz_dhcpd.leases_unknown_until = tuz_clock_now() + tuz_dhcpd.lease_time;
    }

    int so = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(67);
    // Without SO_BROADCAST, Linux refuses a sendto to a broadcast address with EACCES.
    if (so < 0 || setsockopt(so, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        bind(so, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        perror("bench_server_setup: socket 0.0.0.0:67");
        return -1;
    }
    tuz_dhcpd.so = so;
    return 0;
}
