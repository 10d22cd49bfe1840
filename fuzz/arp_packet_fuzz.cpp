// Fuzzes the prober's reading of what its packet socket receives: any bytes
// as an ARP message (arp_packet_parse), and each message it accepts as
// something the prober sees (prober_see), while a check of the address in
// the input's last byte is under way.
//
// Checked: the parse returns 0 or -1, and 0 only for at least 28 bytes
// whose fields it copied as they stand; the prober marks nothing or one
// host number of the range, with the sender's hardware address, never for
// a packet of its own interface.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/tuz_arp_packet.h"
#include "net/tuz_probe_plan.h"

namespace {

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "!! arp_packet_fuzz: %s\n", what);
    abort();
}

const uint8_t own[6] = {0x02, 0, 0, 0, 0, 0x07};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    arp_packet p;
    memset(&p, 0xa5, sizeof p);
    const int parsed = arp_packet_parse(data, size, p);
    if (parsed == -1) {
        return 0;
    }
    if (parsed != 0 || size < arp_packet_size) {
        fail("a parse accepted fewer than 28 bytes, or returned neither 0 nor -1");
    }
    if (memcmp(p.sender_mac, data + 8, 6) != 0 || memcmp(&p.sender_ip, data + 14, 4) != 0 ||
        memcmp(p.target_mac, data + 18, 6) != 0 || memcmp(&p.target_ip, data + 24, 4) != 0 ||
        (p.op != ARP_REQUEST && p.op != ARP_REPLY)) {
        fail("the fields are not the message's");
    }

    static prober_view v;
    static tuz_probe_marks marks;
    memset(&v, 0, sizeof v);
    memset(&marks, 0, sizeof marks);
    v.network = inet_addr("192.168.192.0");
    v.netmask = inet_addr("255.255.255.0");
    v.first = 101;
    v.last = 199;
    memcpy(v.mac, own, 6);
    v.checks[data[size - 1]].sent = 1;
    const int host = prober_see(v, p, 1000, marks);
    for (unsigned n = 0; n < 256; n++) {
        const probe_mark m = marks.get(n);
        if (static_cast<int>(n) != host) {
            if (m.set) {
                fail("a host number marked that prober_see did not return");
            }
            continue;
        }
        if (host < v.first || host > v.last || !m.set || memcmp(m.mac, p.sender_mac, 6) != 0 ||
            memcmp(m.mac, own, 6) == 0) {
            fail("a mark outside the range, of no claimant, or of the prober itself");
        }
    }
    return 0;
}
