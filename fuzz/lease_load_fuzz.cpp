// Fuzzes the lease file's loader with any file contents.
//
// The first byte picks what the rest is: the bytes of a whole file, which
// lease_check and lease_take_over must refuse or accept without reading
// past them; or the table of a file whose header is sound for the profile,
// of this layout or of the earlier one with entries of 48 bytes (which the
// start takes over), with a boot of the input's (the same or another, its
// wall clock anywhere), which lease_load_trusted must make into a pool that
// uses no bad entry, for the profile it was written for or for a new one of
// the network (another range and lease time).
//
// Checked after a load: the reservation is the profile's; every other
// entry outside the range is all zero; inside it, a lease runs for at most
// a lease time and has a client (a declined entry: none) and a state, and
// its host name fits its field; no change is left armed, and every seq is
// even.  Then the service answers a DISCOVER from that pool.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "dhcp/tuz_lease_file.h"

namespace {

const int64_t kPermanent = INT64_MAX;
const uint8_t kReserved[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};

[[noreturn]] void fail(unsigned host, const char *what) {
    fprintf(stderr, "!! lease_load_fuzz: entry %u: %s\n", host, what);
    abort();
}

void profile(tuz_dhcp_server &s) {
    // 192.168.192.7/24, in network byte order on any CPU.
    memcpy(&s.server_ip, "\xc0\xa8\xc0\x07", 4);
    memcpy(&s.netmask, "\xff\xff\xff\x00", 4);
    s.lease_time = 60;
    s.pool_reservation_add(9, kReserved);
}

void check(const tuz_dhcp_server &s, const lease_file &f, int64_t now) {
    static const uint8_t nobody[6] = {};
    for (unsigned n = 0; n < 256; n++) {
        const lease_entry &e = s.pool[n];
        if (f.table.seq[n] % 2 != 0) {
            fail(n, "its seq is odd");
        }
        if (n == 9) {
            if (e.expires != kPermanent || memcmp(e.chaddr, kReserved, 6) != 0) {
                fail(n, "the reservation is not the profile's");
            }
            continue;
        }
        if (n < s.pool_first || n > s.pool_last) {
            const lease_entry zero{};
            if (memcmp(&e, &zero, sizeof e) != 0) {
                fail(n, "an entry outside the range is used");
            }
            continue;
        }
        if (e.host_name_len > sizeof e.host_name) {
            fail(n, "its host name overruns its field");
        }
        if (e.expires > now + int64_t{s.lease_time}) {
            fail(n, "its lease runs longer than a lease time");
        }
        bool has_client = memcmp(e.chaddr, nobody, 6) != 0 || e.client_id != 0;
        if (e.expires > now && (e.state == LEASE_FREE || e.state > LEASE_DECLINED ||
                                has_client != (e.state != LEASE_DECLINED))) {
            fail(n, "a running lease has no sound state and client");
        }
    }
    if (f.table.undo_host != 0) {
        fail(f.table.undo_host - 1, "a change is left armed");
    }
}

// Makes f, a sound file of this layout, the take-over of a file of version 2
// with its header and counts, and table as far as it goes.
void take_over_48(lease_file &f, const std::vector<uint8_t> &table) {
    static std::vector<uint8_t> old;
    const size_t size =
        sizeof f.header + sizeof(lease_table_v2) + sizeof(tuz_counter) * lease_counts_48_unprobed;
    old.assign(size, 0);
    lease_file_header h = f.header;
    h.version = 2;
    h.size = size;
    h.checksum = lease_header_checksum(h);
    memcpy(old.data(), &h, sizeof h);
    if (!table.empty()) {
        memcpy(old.data() + sizeof h, table.data(), std::min(table.size(), sizeof(lease_table_v2)));
    }
    if (lease_take_over(old.data(), old.size(), f) == nullptr) {
        fail(0, "a sound file of version 2 was not taken over");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    static lease_file f;
    tuz_dhcp_server s;
    profile(s);
    lease_boot boot = {"this-boot", in.ConsumeIntegral<int64_t>(),
                       in.ConsumeIntegralInRange<int64_t>(0, INT64_MAX / 4)};
    const int kind = in.ConsumeIntegralInRange(0, 2);
    if (kind == 0) {
        std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();
        lease_check(file.data(), file.size(), lease_header(s, boot));
        lease_take_over(file.data(), file.size(), f);
        return 0;
    }
    lease_boot written = boot;
    if (in.ConsumeBool()) {
        memcpy(written.id, "last-boot", sizeof "last-boot");
        written.wall = in.ConsumeIntegral<int64_t>();
    }
    lease_init(f, s, written);
    // The new profile, if any, from the 8 bytes after.
    std::vector<uint8_t> profile_bytes = in.ConsumeBytes<uint8_t>(8);
    FuzzedDataProvider in_profile(profile_bytes.data(), profile_bytes.size());
    std::vector<uint8_t> table = in.ConsumeRemainingBytes<uint8_t>();
    if (kind == 1 && !table.empty()) {
        memcpy(&f.table, table.data(), std::min(table.size(), sizeof f.table));
    } else if (kind == 2) {
        take_over_48(f, table);
    }
    if (lease_check(&f, sizeof f, lease_header(s, written)) != nullptr) {
        fail(0, "a sound header was refused");
    }
    if (in_profile.ConsumeBool()) {
        s.pool_first = in_profile.ConsumeIntegralInRange<uint8_t>(10, 254);
        s.pool_last = in_profile.ConsumeIntegralInRange<uint8_t>(s.pool_first, 254);
        s.lease_time = in_profile.ConsumeIntegralInRange<uint32_t>(1, 7200);
    }
    lease_load_trusted(f, s, boot);
    check(s, f, boot.now);
    s.so = -1;
    char buf[1024] = {};
    const uint8_t head[] = {1, 1, 6, 0};
    memcpy(buf, head, sizeof head);
    memcpy(buf + 28, "\x02\x00\x00\x00\x00\xaa", 6);
    memcpy(buf + 236, "\x63\x82\x53\x63\x35\x01\x01\xff", 8);
    s.process_packet(buf, buf + sizeof buf, buf + 244);
    return 0;
}
