/*
 * Keeps the benchmark tools off the host's network and builds the DHCP messages they send. The
 * guard looks through the routing table, then the interface list, and ends the process at the
 * first sign of the host. The message builder keeps no state and writes only into the caller's
 * buffer.
 */
#include "bench/bench_lab.h"

#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void bench_guard_lab() {
    // /proc/net follows the caller's network namespace (sysfs may not).
    FILE *routes = fopen("/proc/net/route", "r");
    char line[256];
    while (routes != nullptr && fgets(line, sizeof line, routes) != nullptr) {
        char dev[64];
        unsigned dest;
        // The heading line gets past sscanf too: the "De" of "Destination" reads as hex 0xde,
        // which is not 0, so it is not taken for a default route.
        if (sscanf(line, "%63s %x", dev, &dest) == 2 && dest == 0) {
            fprintf(stderr,
                    "!! refusing to run: a default route is visible in this network namespace\n");
            exit(2);
        }
    }
    if (routes != nullptr) {
        fclose(routes);
    }
    struct if_nameindex *names = if_nameindex();
    if (names == nullptr) {
        perror("if_nameindex");
        exit(2);
    }
    for (struct if_nameindex *n = names; n->if_index != 0; n++) {
        if (strcmp(n->if_name, "lo") != 0 && strncmp(n->if_name, "tz", 2) != 0) {
            fprintf(stderr, "!! refusing to run: interface %s of the host is visible\n",
                    n->if_name);
            exit(2);
        }
    }
    if_freenameindex(names);
}

void bench_request(uint8_t *p, const uint8_t *mac, uint32_t xid, uint8_t type, uint32_t requested,
                   uint32_t server_id) {
    static const uint8_t cookie[4] = {99, 130, 83, 99};
    static const uint8_t parameters[] = {55, 6, 1, 3, 6, 15, 51, 54};
    // The zeros also pad the tail: the options end at byte 252 for a DISCOVER and 264 for a
    // REQUEST, short of 300.
    memset(p, 0, bench_request_size);
    p[0] = 1;  // op: request
    p[1] = 1;  // htype: Ethernet
    p[2] = 6;  // hlen
    memcpy(p + 4, &xid, 4);
    p[10] = 0x80;  // flags: broadcast reply
    memcpy(p + 28, mac, 6);
    memcpy(p + 236, cookie, 4);
    // With option 53 first, the type value lands at offset 242, where the reflector reads it
    // without walking the options.
    uint8_t *o = p + 240;
    *o++ = 53, *o++ = 1, *o++ = type;
    if (type == 3) {
        *o++ = 50, *o++ = 4;
        memcpy(o, &requested, 4), o += 4;
        *o++ = 54, *o++ = 4;
        memcpy(o, &server_id, 4), o += 4;
    }
    memcpy(o, parameters, sizeof parameters), o += sizeof parameters;
    *o = 255;
}
