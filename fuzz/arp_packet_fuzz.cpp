// Fuzzes the prober's reading of what its packet socket receives: the
// input's first byte as the frame's type (arp_frame_wanted), the rest as an
// ARP message (arp_packet_parse), and each message it accepts as something
// the prober sees (prober_see), while a check of the address in the
// input's last byte is under way, after claims of that address's four
// neighbours above by the same sender.
//
// Checked: a frame of another type than this host's, broadcast or
// multicast is never read; the parse returns 0 or -1, and 0 only for at
// least 28 bytes whose fields it copied as they stand; the prober marks
// nothing or one host number of the range, with the sender's hardware
// address, never for a packet of its own interface; a fifth claim frees
// the sender's marks.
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
    if (size == 0) {
        return 0;
    }
    const unsigned type = data[0];
    if (arp_frame_wanted(type) != (type <= ARP_FRAME_MULTICAST)) {
        fail("a frame's type read or skipped against the rule");
    }
    if (!arp_frame_wanted(type)) {
        return 0;
    }
    data++;
    size--;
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
    v.lease_time = 3600;
    memcpy(v.mac, own, 6);
    v.checks[data[size - 1]].sent = 1;
    // The sender holds the four host numbers above the one it claims, when
    // the input's second last byte is odd: its claim is then a fifth.
    const bool fifth = size > 1 && (data[size - 2] & 1) != 0;
    const uint8_t claimed =
        reinterpret_cast<const uint8_t *>(p.sender_ip == 0 ? &p.target_ip : &p.sender_ip)[3];
    bool premarked[256] = {};
    for (unsigned k = 1; fifth && k <= 4; k++) {
        const uint8_t h = static_cast<uint8_t>(claimed + k);
        marks.set(h, 1000, p.sender_mac, PROBE_FOUND_PASSIVE);
        premarked[h] = true;
    }
    int host = -1;
    const probe_seen seen = prober_see(v, p, 1000, marks, &host);
    if ((seen == PROBE_SEEN_NOTHING) != (host == -1) || seen == PROBE_SEEN_IGNORED) {
        fail("a claim without its host number, or ignored with no host doubted");
    }
    for (unsigned n = 0; n < 256; n++) {
        const probe_mark m = marks.get(n);
        const bool mine = m.set && memcmp(m.mac, p.sender_mac, 6) == 0;
        if (seen == PROBE_SEEN_DOUBTED && mine) {
            fail("a mark of a host not believed kept");
        }
        if (static_cast<int>(n) != host || seen != PROBE_SEEN_MARKED) {
            if (m.set && !premarked[n]) {
                fail("a host number marked that prober_see did not return");
            }
            continue;
        }
        if (host < v.first || host > v.last || !mine || memcmp(m.mac, own, 6) == 0) {
            fail("a mark outside the range, of no claimant, or of the prober itself");
        }
    }
    return 0;
}
