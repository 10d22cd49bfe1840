// dhcp_probe [-m MESSAGE | -d | -n] COUNT SEED WAIT_MS [REQUESTED [SERVER]]: a bare
// DHCP client for the lab tests, to be run in a lab client namespace only.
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
//
// With -m, each client sends instead the real client's MESSAGE of
// tests/dhcp/client_messages.h as captured, xid included, but for its own
// hardware address, REQUESTED in option 50 and SERVER in option 54 (when
// given: the message must carry them); each reply line then ends with the
// reply's bytes in hex.  With -d, each client sends a DECLINE of
// REQUESTED in place of the REQUEST, which gets no reply.  With -n, client i
// asks for the i-th address after REQUESTED, so that COUNT clients are
// acknowledged COUNT addresses at once.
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

#include <vector>

#include "tests/dhcp/client_messages.h"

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
    std::vector<uint8_t> real;
    if (argc > 2 && strcmp(argv[1], "-m") == 0) {
        const client_message *m = find_client_message(argv[2]);
        if (m != nullptr) {
            real = client_message_bytes(*m);
        }
        if (real.empty()) {
            fprintf(stderr, "dhcp_probe: no client message %s\n", argv[2]);
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    bool decline = argc > 1 && strcmp(argv[1], "-d") == 0;
    bool next = argc > 1 && strcmp(argv[1], "-n") == 0;
    if (decline || next) {
        argc--;
        argv++;
    }
    in_addr requested = {}, server_id = {};
    if (argc < 4 || argc > (real.empty() ? 5 : 6) ||
        (argc > 4 && inet_pton(AF_INET, argv[4], &requested) != 1) ||
        (argc > 5 && inet_pton(AF_INET, argv[5], &server_id) != 1)) {
        fprintf(
            stderr,
            "usage: dhcp_probe [-m MESSAGE | -d | -n] COUNT SEED WAIT_MS [REQUESTED [SERVER]]\n");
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

    // The xid of client i, in network byte order.
    auto xid_of = [&](unsigned i) {
        uint32_t xid = htonl(seed << 16 | i);
        if (!real.empty()) {
            memcpy(&xid, real.data() + 4, 4);
        }
        return xid;
    };
    const long long start = now_ms();
    for (unsigned i = 0; i < count; i++) {
        std::vector<uint8_t> p = real;
        if (p.empty()) {
            p.assign(300, 0);
            const uint8_t head[] = {1, 1, 6, 0};
            memcpy(p.data(), head, 4);
            p[10] = 0x80;  // broadcast flag
            const uint8_t discover[] = {99, 130, 83, 99, 53, 1, 1, 255};
            const uint8_t request[] = {99, 130, 83, 99, 53, 1, 3, 50, 4, 0, 0, 0, 0, 255};
            if (argc == 5) {
                memcpy(p.data() + 236, request, sizeof(request));
                uint32_t asked = htonl(ntohl(requested.s_addr) + (next ? i : 0));
                memcpy(p.data() + 245, &asked, 4);
                p[242] = decline ? 4 : 3;
            } else {
                memcpy(p.data() + 236, discover, sizeof(discover));
            }
        } else if ((argc > 4 && set_option_value(p.data(), p.size(), 50, requested.s_addr) == 0) ||
                   (argc > 5 && set_option_value(p.data(), p.size(), 54, server_id.s_addr) == 0)) {
            fprintf(stderr, "dhcp_probe: the message has no option 50 or 54 of 4 bytes\n");
            return 2;
        }
        const uint32_t xid = xid_of(i);
        memcpy(p.data() + 4, &xid, 4);
        client_mac(seed, i, p.data() + kChaddr);
        if (sendto(so, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&server),
                   sizeof(server)) != static_cast<ssize_t>(p.size())) {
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
        const unsigned i = p[kChaddr + 4] << 8 | p[kChaddr + 5];
        uint8_t mac[6];
        client_mac(seed, i, mac);
        const uint32_t xid = xid_of(i);
        if (i >= count || memcmp(p + kChaddr, mac, 6) != 0 || memcmp(p + 4, &xid, 4) != 0) {
            continue;
        }
        char yiaddr[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, p + 16, yiaddr, sizeof(yiaddr));
        printf("%d %s %u %lld", message_type(p, n), yiaddr, i, now_ms() - start);
        if (!real.empty()) {
            printf(" ");
            for (ssize_t k = 0; k < n; k++) {
                printf("%02x", p[k]);
            }
        }
        printf("\n");
        replies++;
    }
    printf("sent %u replies %u\n", count, replies);
    return 0;
}
