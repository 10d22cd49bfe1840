#include "bench/bench_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "dhcp/tuz_dhcp_server.h"
#include "net/tuz_profile.h"

int bench_server_setup(uint8_t print) {
    tuz_profile_write(tuz_dhcpd, print);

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
