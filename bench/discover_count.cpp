// discover_count N [pxe | request | asking | identified] [traced]: handles N DISCOVERs
// with the trace off, and nothing else.  Run under callgrind twice, with N and with
// 0, the difference of the two instruction counts divided by N is the cost
// of one DISCOVER without the start-up.  With pxe, each DISCOVER is one of a
// BIOS PXE ROM asking to boot (options 93 and 60 after the parameter list);
// with request, each message is a SELECTING REQUEST for the address offered
// (ACKed); with asking, a DISCOVER whose parameter list asks for every
// option that a profile can give on request, as well as the usual ones;
// with identified, a DISCOVER with a client identifier (option 61) of 19
// bytes, an RFC 4361 one (type 255, IAID, DUID) as systemd-networkd sends.
// With traced, the trace is on and handed to the console's writer thread as
// the serving worker hands it, and the writer writes it to /dev/null: run
// under callgrind with --separate-threads=yes, the main thread's count is the
// worker's and the other thread's the writer's.  The pool is where the
// daemon of this build keeps it: in its lease file, or in memory.  Runs only
// in a lab namespace (scripts/netns-exec).
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_lab.h"
#include "bench/bench_server.h"
#include "dhcp/tuz_dhcp_server.h"
#include "support/tuz_counter.h"
#include "support/tuz_sink.h"

int main(int argc, char **argv) {
    const bool traced = argc > 2 && strcmp(argv[argc - 1], "traced") == 0;
    argc -= traced;
    const char *mode = argc == 3 ? argv[2] : "";
    if (argc < 2 || argc > 3 ||
        (argc == 3 && strcmp(mode, "pxe") != 0 && strcmp(mode, "request") != 0 &&
         strcmp(mode, "asking") != 0 && strcmp(mode, "identified") != 0)) {
        fprintf(stderr, "usage: discover_count N [pxe | request | asking | identified] [traced]\n");
        return 2;
    }
    bench_guard_lab();
    const long n = strtol(argv[1], nullptr, 10);
    tuz_counter untraced{};
    if (traced) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) != STDOUT_FILENO) {
            perror("discover_count: /dev/null");
            return 1;
        }
        close(null);
        sink_count_untraced(&untraced);
        sink_batch();
    }
    if (bench_server_setup(traced) != 0) {
        return 1;
    }
    static const uint8_t mac[6] = {0x02, 0x7a, 0x00, 0x00, 0x00, 0x01};
    static uint8_t request[bench_request_size];
    static char buffer[4096];
    bool selecting = strcmp(mode, "request") == 0;
    uint8_t reply = selecting ? 5 : 2;
    bench_request(request, mac, htonl(0x7a000001), selecting ? 3 : 1, inet_addr("192.168.192.101"),
                  tuz_dhcpd.server_ip);
    uint8_t *end = static_cast<uint8_t *>(memchr(request + 243, 255, sizeof request - 243));
    if (strcmp(mode, "pxe") == 0) {
        static const uint8_t pxe[] = "\x5d\x02\x00\x00\x3c\x20PXEClient:Arch:00000:UNDI:002001\xff";
        memcpy(end, pxe, sizeof pxe - 1);
    } else if (strcmp(mode, "asking") == 0) {
        static const uint8_t list[] = {55, 11, 1, 3, 6, 12, 15, 26, 28, 42, 119, 121, 252, 255};
        memcpy(end, list, sizeof list);
    } else if (strcmp(mode, "identified") == 0) {
        static const uint8_t id[] = {61,   19,   255,  0x7a, 0x00, 0x00, 0x01, 0x00,
                                     0x02, 0x00, 0x00, 0xab, 0x11, 0x5c, 0x3e, 0x91,
                                     0x20, 0x0d, 0x44, 0x7f, 0x36, 255};
        memcpy(end, id, sizeof id);
    }
    long answered = 0;
    for (long i = 0; i < n; i++) {
        memcpy(buffer, request, sizeof request);
        tuz_dhcpd.process_packet(buffer, buffer + sizeof buffer, buffer + sizeof request);
        sink_end_message();
        answered += buffer[242] == reply;
    }
    if (answered != n) {
        fprintf(stderr, "discover_count: %ld of %ld messages got an OFFER or ACK\n", answered, n);
        return 1;
    }
    if (untraced.load() != 0) {
        fprintf(stderr, "discover_count: %llu messages not traced\n",
                static_cast<unsigned long long>(untraced.load()));
    }
    return 0;
}
