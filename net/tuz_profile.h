// The network profile that the listener writes into the DHCP service at
// start-up, from the build settings.  The benchmarks and the fuzzer set up
// the service with the same function, so that they measure and explore the
// daemon as it serves.
#ifndef TUZ_NET_TUZ_PROFILE_H_
#define TUZ_NET_TUZ_PROFILE_H_

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_reservations.h"
#include "tuz_config.h"

// Host number reserved at start-up for the built-in hardware address.
constexpr uint8_t tuz_reserved_host = 9;
constexpr uint8_t tuz_reserved_mac[6] = TUZ_RESERVED_MAC;

// Writes print first, so that the reservations' trace lines follow it, then
// the profile in the order the listener documents, the range, then the
// reservations (host 9's last) and the range check.  A reservation inside
// the range leaves it: its entry is permanent.
inline void tuz_profile_write(tuz_dhcp_server &s, uint8_t print) {
    s.print = print;
    s.netmask = inet_addr(TUZ_NETMASK);
    s.server_ip = inet_addr(TUZ_SERVER_IP);
    s.routers[0] = inet_addr(TUZ_ROUTER);
    s.dns_servers[0] = inet_addr(TUZ_DNS1);
    s.dns_servers[1] = inet_addr(TUZ_DNS2);
    s.netbios_name_servers[0] = inet_addr(TUZ_NETBIOS);
    s.lease_time = TUZ_LEASE_TIME;
    s.pool_first = TUZ_POOL_FIRST_HOST;
    s.pool_last = TUZ_POOL_LAST_HOST;
    for (const tuz_reservation &r : tuz_reservations) {
        s.pool_reservation_add(r.host, r.chaddr);
        // Its name, which the lease table shows (1 to 32 characters).
        if (r.host_name_option[0] != 0) {
            lease_entry named = s.pool[r.host];
            named.host_name_len = r.host_name_option[1];
            memcpy(named.host_name, r.host_name_option + 2, named.host_name_len);
            s.pool_store(r.host, named);
        }
    }
    s.pool_range_check = 1;
}

#endif  // TUZ_NET_TUZ_PROFILE_H_
