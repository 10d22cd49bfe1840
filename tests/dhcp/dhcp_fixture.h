#ifndef TUZ_TESTS_DHCP_DHCP_FIXTURE_H_
#define TUZ_TESTS_DHCP_DHCP_FIXTURE_H_

// What the service tests share: two client hardware addresses, the expiry of
// a permanent entry, the network profile the daemon writes at start-up, a
// way to lease a pool entry, and the domain-name option.  Pool times are
// readings of tuz_clock_now.  The profile is written out literally, as the
// expected reply bytes of the tests are.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "support/tuz_clock.h"
#include "tuz_config.h"

const uint8_t kClient[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xaa};
const uint8_t kOther[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xbb};
const int64_t kPermanent = INT64_MAX;

inline uint32_t ip(const char *dotted) {
    return inet_addr(dotted);
}

inline void apply_profile(tuz_dhcp_server &s) {
    s.netmask = ip("255.255.255.0");
    s.server_ip = ip("192.168.192.7");
    s.routers[0] = ip("192.168.192.11");
    s.dns_servers[0] = ip("8.8.8.8");
    s.dns_servers[1] = ip("4.4.4.4");
    s.netbios_name_servers[0] = ip("192.168.192.11");
    s.lease_time = 60;
}

// Pool entry `host` as leased to `mac` until `expires`.
inline void lease(tuz_dhcp_server &s, unsigned host, const uint8_t *mac, int64_t expires) {
    s.pool[host].expires = expires;
    memcpy(s.pool[host].chaddr, mac, 6);
}

// Option 15 as the service writes it for name, terminating NUL included.
inline std::vector<uint8_t> name_option(const char *name = TUZ_DOMAIN_NAME) {
    size_t n = strlen(name) + 1;
    std::vector<uint8_t> v(2 + n);
    v[0] = 15;
    v[1] = n;
    memcpy(&v[2], name, n);
    return v;
}

#endif  // TUZ_TESTS_DHCP_DHCP_FIXTURE_H_
