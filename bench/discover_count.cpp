// discover_count N [pxe | request]: handles N DISCOVERs with the trace off,
// and nothing else.  Run under callgrind twice, with N and with 0, the
// difference of the two instruction counts divided by N is the cost of one
// DISCOVER without the start-up.  With pxe, each DISCOVER is one of a BIOS
// PXE ROM asking to boot (options 93 and 60 after the parameter list).  With
// request, each message is instead a REQUEST of the client for the address
// it holds, naming this server, which is ACKed.  Runs only in a lab
// namespace (scripts/netns-exec).
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_lab.h"
#include "bench/bench_server.h"
#include "dhcp/tuz_dhcp_server.h"

int main(int argc, char **argv) {
    const bool request_mode = argc == 3 && strcmp(argv[2], "request") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "pxe") != 0 && !request_mode)) {
        fprintf(stderr, "usage: discover_count N [pxe | request]\n");
        return 2;
    }
    bench_guard_lab();
    const long n = strtol(argv[1], nullptr, 10);
    if (bench_server_setup(0) != 0) {
        return 1;
    }
    static const uint8_t mac[6] = {0x02, 0x7a, 0x00, 0x00, 0x00, 0x01};
    static uint8_t request[bench_request_size];
    static char buffer[4096];
    if (request_mode) {
        bench_request(request, mac, htonl(0x7a000001), 3, inet_addr("192.168.192.101"),
                      inet_addr("192.168.192.7"));
    } else {
        bench_request(request, mac, htonl(0x7a000001), 1, 0, 0);
    }
    if (argc == 3 && !request_mode) {
        static const uint8_t pxe[] = "\x5d\x02\x00\x00\x3c\x20PXEClient:Arch:00000:UNDI:002001\xff";
        uint8_t *end = static_cast<uint8_t *>(memchr(request + 243, 255, sizeof request - 243));
        memcpy(end, pxe, sizeof pxe - 1);
    }
    long answered = 0;
    for (long i = 0; i < n; i++) {
        memcpy(buffer, request, sizeof request);
        tuz_dhcpd.process_packet(buffer, buffer + sizeof buffer, buffer + sizeof request);
        answered += buffer[242] == (request_mode ? 5 : 2);
    }
    if (answered != n) {
        fprintf(stderr, "discover_count: %ld of %ld messages got an %s\n", answered, n,
                request_mode ? "ACK" : "OFFER");
        return 1;
    }
    return 0;
}
