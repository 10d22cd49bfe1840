// reflector: the floor of the kernel path for a DHCP server, for benchmarks.
//
// It does what any server must do per message and nothing more: one recv on
// 0.0.0.0:67, the request turned into a reply in place (OFFER for DISCOVER,
// ACK for REQUEST, an address derived from the hardware address, and the
// server identifier a client needs for its REQUEST), one sendto to
// 255.255.255.255:68.  No pool, no option walk, no output.  It runs until
// killed, and only inside a lab namespace that scripts/bench makes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/bench_lab.h"

int main() {
    bench_guard_lab();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket");
        return 1;
    }
    int one = 1;
    int rcvbuf = 262144;  // the daemon's default receive queue
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(67);
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        perror("bind 0.0.0.0:67");
        return 1;
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(68);
    to.sin_addr.s_addr = INADDR_BROADCAST;
    const in_addr_t server = inet_addr("192.168.192.7");
    static uint8_t buf[2048];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 244 || buf[0] != 1 || buf[240] != 53 || (buf[242] != 1 && buf[242] != 3)) {
            continue;
        }
        buf[0] = 2;
        buf[10] = buf[11] = 0;
        const uint8_t yiaddr[4] = {192, 168, 192, static_cast<uint8_t>(101 + buf[33] % 99)};
        memcpy(buf + 16, yiaddr, 4);
        memcpy(buf + 20, &server, 4);
        buf[242] = buf[242] == 1 ? 2 : 5;
        uint8_t *o = buf + 243;
        *o++ = 54, *o++ = 4;
        memcpy(o, &server, 4), o += 4;
        *o++ = 255;
        sendto(fd, buf, o - buf, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
}
