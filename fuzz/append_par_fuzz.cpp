// Fuzzes tuz_dhcp_server::append_par with any settings, any option code and
// any cursor and end inside a buffer, end also before the cursor.
//
// Checked: the result is 0 or -1; nothing is written outside [cursor, end);
// on success the cursor moves by exactly the option's size and the bytes are
// the option as encoded here from the settings; on failure, or for a code
// that is not written, the cursor stays.
#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"

namespace {

const size_t area = 320;
const size_t guard = 64;
const uint8_t fill = 0xa5;

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "!! append_par_fuzz: %s\n", what);
    abort();
}

void check(bool ok, const char *what) {
    if (!ok) {
        fail(what);
    }
}

void put(std::vector<uint8_t> &v, const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    v.insert(v.end(), b, b + n);
}

void put_list(std::vector<uint8_t> &v, const uint32_t *list) {
    size_t n = 0;
    while (n < 8 && list[n] != 0) {
        n++;
    }
    v.push_back(uint8_t(4 * n));
    put(v, list, 4 * n);
}

// The option as it must appear, or false for a code that writes nothing.
bool encode(const tuz_dhcp_server &s, uint8_t code, std::vector<uint8_t> &v) {
    v.push_back(code);
    switch (code) {
        case DHCP_PAR_PAD:
        case DHCP_PAR_END:
            return true;
        case DHCP_PAR_SUBNET_MASK:
        case DHCP_PAR_SERVER_ID:
        case DHCP_PAR_LEASE_TIME: {
            uint32_t value = code == DHCP_PAR_SUBNET_MASK ? s.netmask
                             : code == DHCP_PAR_SERVER_ID ? s.server_ip
                                                          : htonl(s.lease_time);
            v.push_back(4);
            put(v, &value, 4);
            return true;
        }
        case DHCP_PAR_ROUTERS:
            put_list(v, s.routers);
            return true;
        case DHCP_PAR_DNS_SERVERS:
            put_list(v, s.dns_servers);
            return true;
        case DHCP_PAR_NETBIOS_NAME_SERVERS:
            put_list(v, s.netbios_name_servers);
            return true;
        case DHCP_PAR_DOMAIN_NAME: {
            size_t n = strlen(s.domain_name) + 1;
            v.push_back(uint8_t(n));
            put(v, s.domain_name, n);
            return true;
        }
        default:
            return false;
    }
}

void consume_list(FuzzedDataProvider &in, uint32_t *list) {
    for (int i = 0; i < 8; i++) {
        list[i] = in.ConsumeIntegral<uint32_t>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    static tuz_dhcp_server s;
    s = tuz_dhcp_server();
    size_t at = in.ConsumeIntegralInRange<size_t>(0, area);
    size_t end_at = in.ConsumeIntegralInRange<size_t>(0, area);
    uint8_t code = in.ConsumeIntegral<uint8_t>();
    s.netmask = in.ConsumeIntegral<uint32_t>();
    s.server_ip = in.ConsumeIntegral<uint32_t>();
    s.lease_time = in.ConsumeIntegral<uint32_t>();
    consume_list(in, s.routers);
    consume_list(in, s.dns_servers);
    consume_list(in, s.netbios_name_servers);
    // A name of at most 63 characters, as the field promises; the bytes after
    // its terminator are noise that must not be sent.
    std::vector<uint8_t> name = in.ConsumeBytes<uint8_t>(sizeof s.domain_name - 1);
    std::copy(name.begin(), name.end(), s.domain_name);
    s.domain_name[sizeof s.domain_name - 1] = 0;

    static uint8_t buffer[guard + area + guard];
    memset(buffer, fill, sizeof buffer);
    uint8_t *start = buffer + guard + at;
    char *end = reinterpret_cast<char *>(buffer + guard + end_at);
    dhcp_par *cursor = reinterpret_cast<dhcp_par *>(start);

    int result = s.append_par(cursor, end, static_cast<DHCP_PAR>(code));

    std::vector<uint8_t> want;
    bool writes = encode(s, code, want);
    long room = end - reinterpret_cast<char *>(start);
    uint8_t *moved_to = reinterpret_cast<uint8_t *>(cursor);
    check(result == 0 || result == -1, "result neither 0 nor -1");
    for (uint8_t *p = buffer; p < buffer + sizeof buffer; p++) {
        if (p < start || p >= reinterpret_cast<uint8_t *>(end)) {
            check(*p == fill, "write outside [cursor, end)");
        }
    }
    if (room < 2) {
        check(result == -1, "an option written with fewer than 2 bytes of room");
    } else if (!writes) {
        check(result == 0, "a code that is not written must succeed");
    } else {
        size_t need = want.size() < 2 ? 2 : want.size();
        check(result == (room >= long(need) ? 0 : -1), "fits or not, wrongly decided");
    }
    if (result == -1 || !writes) {
        check(moved_to == start, "cursor moved without an option written");
        return 0;
    }
    check(moved_to == start + want.size(), "cursor not moved by the option's size");
    check(memcmp(start, want.data(), want.size()) == 0, "option bytes");
    return 0;
}
