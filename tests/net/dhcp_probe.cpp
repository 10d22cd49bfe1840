// dhcp_probe COUNT SEED WAIT_MS [REQUESTED]: a bare DHCP client for the lab
// tests, to be run in a lab client namespace only.
//
// Sends COUNT DISCOVERs (REQUESTs for address REQUESTED, in option 50, when
// it is given) back to back from 0.0.0.0:68 to 255.255.255.255:67,
// client i (0 .. COUNT-1) with hardware address 02:ss:ss:00:ii:ii (ss the
// 16-bit SEED) and xid SEED << 16 | i, then collects replies on port 68 for
// WAIT_MS milliseconds after the last send.  For every reply to one of its
// own messages it prints
//   <option 53 value> <yiaddr> <i> <milliseconds since the first send>
// and at the end "sent COUNT replies N".  Replies to other probes, which the
// broadcast brings as well, are skipped by their xid and hardware address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr size_t kChaddr = 28;    // offset of chaddr in the fixed part
constexpr size_t kOptions = 240;  // the options follow the magic cookie

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void client_mac(unsigned seed, unsigned i, uint8_t *mac) {
    const uint8_t bytes[6] = {0x02, uint8_t(seed >> 8), uint8_t(seed),
                              0,    uint8_t(i >> 8),    uint8_t(i)};
    memcpy(mac, bytes, 6);
}

// The value of option 53 in the options of a reply of length n, or -1.
int message_type(const uint8_t *p, ssize_t n) {
    ssize_t at = kOptions;
    while (at < n && p[at] != 255) {
        if (p[at] == 0) {
            at++;
            continue;
        }
        if (at + 1 >= n || at + 2 + p[at + 1] > n) {
            return -1;
        }
        if (p[at] == 53 && p[at + 1] == 1) {
            return p[at + 2];
        }
        at += 2 + p[at + 1];
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    in_addr requested = {};
    if ((argc != 4 && argc != 5) || (argc == 5 && inet_pton(AF_INET, argv[4], &requested) != 1)) {
        fprintf(stderr, "usage: dhcp_probe COUNT SEED WAIT_MS [REQUESTED]\n");
        return 2;
    }
    const unsigned count = strtoul(argv[1], nullptr, 10);
    const unsigned seed = strtoul(argv[2], nullptr, 10) & 0xffff;
    const int wait_ms = atoi(argv[3]);

    int so = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(so, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    const int queue = 1 << 20;
    setsockopt(so, SOL_SOCKET, SO_RCVBUF, &queue, sizeof(queue));
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(68);
    if (so < 0 || bind(so, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
        perror("dhcp_probe: socket or bind");
        return 1;
    }
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(67);
    server.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    const long long start = now_ms();
    for (unsigned i = 0; i < count; i++) {
        uint8_t p[300] = {1, 1, 6, 0};
        const uint32_t xid = htonl(seed << 16 | i);
        memcpy(p + 4, &xid, 4);
        p[10] = 0x80;  // broadcast flag
        client_mac(seed, i, p + kChaddr);
        const uint8_t discover[] = {99, 130, 83, 99, 53, 1, 1, 255};
        const uint8_t request[] = {99, 130, 83, 99, 53, 1, 3, 50, 4, 0, 0, 0, 0, 255};
        if (argc == 5) {
            memcpy(p + 236, request, sizeof(request));
            memcpy(p + 245, &requested, 4);
        } else {
            memcpy(p + 236, discover, sizeof(discover));
        }
        if (sendto(so, p, sizeof(p), 0, reinterpret_cast<sockaddr *>(&server), sizeof(server)) !=
            sizeof(p)) {
            perror("dhcp_probe: sendto");
            return 1;
        }
    }

    unsigned replies = 0;
    const long long end = now_ms() + wait_ms;
    for (long long left = wait_ms; left > 0; left = end - now_ms()) {
        pollfd pfd = {so, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        uint8_t p[1500];
        const ssize_t n = recv(so, p, sizeof(p), 0);
        if (n < static_cast<ssize_t>(kOptions) || p[0] != 2) {
            continue;
        }
        uint32_t xid;
        memcpy(&xid, p + 4, 4);
        xid = ntohl(xid);
        const unsigned i = xid & 0xffff;
        uint8_t mac[6];
        client_mac(seed, i, mac);
        if (xid >> 16 != seed || i >= count || memcmp(p + kChaddr, mac, 6) != 0) {
            continue;
        }
        char yiaddr[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, p + 16, yiaddr, sizeof(yiaddr));
        printf("%d %s %u %lld\n", message_type(p, n), yiaddr, i, now_ms() - start);
        replies++;
    }
    printf("sent %u replies %u\n", count, replies);
    return 0;
}
