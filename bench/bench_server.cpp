#include "bench/bench_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "dhcp/tuz_dhcp_server.h"
#include "tuz_config.h"

int bench_server_setup(uint8_t print) {
    static const uint8_t mac[6] = TUZ_RESERVED_MAC;
    tuz_dhcpd.print = print;
    tuz_dhcpd.netmask = inet_addr(TUZ_NETMASK);
    tuz_dhcpd.server_ip = inet_addr(TUZ_SERVER_IP);
    tuz_dhcpd.routers[0] = inet_addr(TUZ_ROUTER);
    tuz_dhcpd.dns_servers[0] = inet_addr(TUZ_DNS1);
    tuz_dhcpd.dns_servers[1] = inet_addr(TUZ_DNS2);
    tuz_dhcpd.netbios_name_servers[0] = inet_addr(TUZ_NETBIOS);
    tuz_dhcpd.lease_time = TUZ_LEASE_TIME;
    tuz_dhcpd.pool_reservation_add(9, mac);
    tuz_dhcpd.pool_range_check = 1;

    int so = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(67);
    if (so < 0 || setsockopt(so, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        bind(so, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        perror("bench_server_setup: socket 0.0.0.0:67");
        return -1;
    }
    tuz_dhcpd.so = so;
    return 0;
}
