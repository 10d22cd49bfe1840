// The golden trace: every datagram of golden/inputs.bin handed to the
// service with the trace on, on clocks stopped at a fixed time, and the text
// of each compared byte for byte with the trace that the service printed for
// it when the fixture was made.  The trace is written the two ways the daemon
// writes it: by the thread that handled the message, and, for a thread that
// batches, by the console's writer thread.
//
// The base build's fixture (golden/<base>.trace) holds every trace; another
// build's (golden/<build>.trace) holds only the traces in which that build
// differs from the base, each behind a line "@K" that gives its place.
//
// Each input runs on the pool that the inputs before it left, in passes
// from a few starting pools.  The inputs are a small set that covers every
// line and branch of the service and of its trace writer that thousands of
// requests, captured messages and their mutations cover (golden/remake.sh
// makes them, and the fixtures).  A difference is a change of the trace: the
// fixtures are made again only for new inputs or for a change of the trace
// that is meant.  TUZ_GOLDEN_WRITE=1 writes this build's fixture instead of
// comparing, the base's first (how remake.sh makes them).
//
// Runs inside a network namespace of its own, like the request tests: every
// reply really goes out, but for the pass without a socket, whose sends
// fail.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "support/tuz_counter.h"
#include "support/tuz_sink.h"
#include "tests/common/capture.h"
#include "tests/common/fake_clock.h"
#include "tests/dhcp/dhcp_fixture.h"

namespace {

const uint8_t kReservedClient[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
const uint8_t kNobody[6] = {};
// The wall clock of every run: lease ends are shown as Unix times.
const int64_t kWallClock = 1800000000;
// Ends the trace of one input in a capture; no trace contains it.
const char kSeparator[] = "\x1e\n";

struct inputs {
    size_t firsts;  // those run from every starting pool, the others from a fresh one
    std::vector<std::string> all;
};

inputs load_inputs() {
    std::ifstream f(TUZ_GOLDEN_DIR "/inputs.bin", std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    inputs in{0, {}};
    if (b.size() < 8) {
        return in;
    }
    auto word = [&](size_t at, int n) {
        size_t v = 0;
        for (int i = 0; i < n; i++) {
            v = v << 8 | static_cast<uint8_t>(b[at + i]);
        }
        return v;
    };
    in.firsts = word(0, 4);
    const size_t count = word(4, 4);
    size_t at = 8;
    while (in.all.size() < count && at + 2 <= b.size() && at + 2 + word(at, 2) <= b.size()) {
        const size_t n = word(at, 2);
        in.all.push_back(b.substr(at + 2, n));
        at += 2 + n;
    }
    if (in.all.size() != count || at != b.size() || in.firsts > count) {
        in.all.clear();
    }
    return in;
}

// A pool to start a pass from, on the start-up profile.
struct pass {
    const char *name;
    void (*setup)(tuz_dhcp_server &, int64_t now);
    bool all_inputs;  // or the first ones only
    bool socket = true;
};

void fresh(tuz_dhcp_server &, int64_t) {}
void unchecked(tuz_dhcp_server &s, int64_t) {
    s.pool_range_check = 0;
}
void exhausted(tuz_dhcp_server &s, int64_t now) {
    for (unsigned h = 101; h <= 199; h++) {
        lease(s, h, kOther, now + 1000);
    }
}
// After a start that found no leases, with addresses seen in use.
void unknown_leases(tuz_dhcp_server &s, int64_t now) {
    s.leases_unknown_until = now + 60;
    for (unsigned h = 101; h <= 110; h++) {
        lease(s, h, kNobody, now + 60);
        s.pool[h].state = LEASE_DECLINED;
    }
    lease(s, 120, kClient, now + 30);
}

const pass kPasses[] = {
    {"fresh", fresh, true},
    {"unchecked", unchecked, false},
    {"exhausted", exhausted, false},
    {"unknown_leases", unknown_leases, false},
    {"no_socket", fresh, false, false},
};

// The traces of a text, each ended by kSeparator.
std::vector<std::string> split_traces(const std::string &text) {
    std::vector<std::string> each;
    for (size_t at = 0, end; (end = text.find(kSeparator, at)) != std::string::npos; at = end + 2) {
        each.push_back(text.substr(at, end - at));
    }
    return each;
}

// At most this much trace is made in one child, so that the console's ring
// never fills whatever the writer does: a byte of a datagram makes at most
// 16 of trace, or a record of itself and a little more.
const size_t kChunkBytes = 192 * 1024;

size_t chunk_end(const std::vector<std::string> &in, size_t from, size_t to) {
    size_t bytes = 0;
    size_t i = from;
    while (i < to && (i == from || bytes + 16 * in[i].size() + 512 <= kChunkBytes)) {
        bytes += 16 * in[i].size() + 512;
        i++;
    }
    return i;
}

class Golden : public testing::Test {
  protected:
    void SetUp() override {
        in = load_inputs();
        ASSERT_FALSE(in.all.empty()) << TUZ_GOLDEN_DIR "/inputs.bin: empty or damaged";
        tuz_test::clock_stop();
        tuz_test::clock_step_wall(kWallClock - time(nullptr));
    }
    void TearDown() override { tuz_test::clock_release(); }

    // Runs inputs [from, to) on s as the worker would; traced when print.
    void run(tuz_dhcp_server &s, size_t from, size_t to, uint8_t print) {
        s.print = print;
        for (size_t i = from; i < to; i++) {
            std::vector<char> buf(4096);
            memcpy(buf.data(), in.all[i].data(), in.all[i].size());
            s.process_packet(buf.data(), buf.data() + buf.size(), buf.data() + in.all[i].size());
            sink_end_message();
            if (print) {
                sink_print(L"%s", kSeparator);
                sink_end_message();
            }
        }
        s.print = 0;
    }

    // The trace of each input of a pass, written by the handling thread or
    // by the writer thread.
    std::vector<std::string> trace(const pass &p, bool batched) {
        tuz_dhcp_server s;
        apply_profile(s);
        s.pool_reservation_add(9, kReservedClient);
        s.so = -1;
        if (p.socket) {
            s.so = socket(AF_INET, SOCK_DGRAM, 0);
            int one = 1;
            EXPECT_EQ(setsockopt(s.so, SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
        }
        p.setup(s, tuz_clock_now());
        const size_t count = p.all_inputs ? in.all.size() : in.firsts;
        std::string text;
        for (size_t from = 0; from < count;) {
            const size_t to = chunk_end(in.all, from, count);
            tuz_test::captured c = tuz_test::capture([&] {
                tuz_counter dropped{};
                sink_count_untraced(&dropped);
                if (batched) {
                    sink_batch();
                }
                run(s, from, to, 1);
                exit(dropped.load() == 0 ? 0 : 3);
            });
            EXPECT_EQ(c.status, 0) << p.name << ": messages dropped or the child failed";
            text += c.out;
            // The pool as the traced inputs left it, for the next chunk.
            // Failed sends are reported with the trace off too: not here.
            const int saved = dup(1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            run(s, from, to, 0);
            sink_flush();
            dup2(saved, 1);
            close(null);
            close(saved);
            from = to;
        }
        if (s.so >= 0) {
            close(s.so);
        }
        return split_traces(text);
    }

    inputs in;
};

std::string fixture_path(const char *build) {
    return std::string(TUZ_GOLDEN_DIR "/") + build + ".trace";
}

// The traces of a fixture file.
std::vector<std::string> read_traces(const char *build) {
    std::ifstream f(fixture_path(build), std::ios::binary);
    return split_traces(
        std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
}

// This build's traces: the base's, with this build's own in their places.
// Empty when a fixture is missing or an "@K" is out of place.
std::vector<std::string> wanted_traces() {
    std::vector<std::string> want = read_traces(TUZ_GOLDEN_BASE);
    if (strcmp(TUZ_GOLDEN_BUILD, TUZ_GOLDEN_BASE) == 0) {
        return want;
    }
    for (const std::string &t : read_traces(TUZ_GOLDEN_BUILD)) {
        const size_t eol = t.find('\n');
        char *end = nullptr;
        const unsigned long k = t[0] == '@' ? strtoul(t.c_str() + 1, &end, 10) : want.size();
        if (eol == std::string::npos || end != t.c_str() + eol || k >= want.size()) {
            return {};
        }
        want[k] = t.substr(eol + 1);
    }
    return want;
}

// Writes this build's fixture from the traces made: all of them for the
// base, and for another build those that differ from the base's fixture.
void write_fixture(const std::vector<std::string> &made) {
    const bool base = strcmp(TUZ_GOLDEN_BUILD, TUZ_GOLDEN_BASE) == 0;
    const std::vector<std::string> base_traces = base ? made : read_traces(TUZ_GOLDEN_BASE);
    ASSERT_EQ(base_traces.size(), made.size())
        << "write " << fixture_path(TUZ_GOLDEN_BASE) << " first";
    std::ofstream f(fixture_path(TUZ_GOLDEN_BUILD), std::ios::binary);
    for (size_t k = 0; k < made.size(); k++) {
        if (base) {
            f << made[k] << kSeparator;
        } else if (made[k] != base_traces[k]) {
            f << '@' << k << '\n' << made[k] << kSeparator;
        }
    }
}

// A fixture's trace as this platform prints it.  A failed send shows what
// sendto returned, -1, as a size_t: the fixtures were made where it has 64
// bits.
std::string as_this_platform(std::string t) {
    static const std::string wide = "|0xffffffffffffffff, ";
    const std::string here = sizeof(size_t) == 8 ? wide : "|0xffffffff, ";
    for (size_t at = 0; (at = t.find(wide, at)) != std::string::npos; at += here.size()) {
        t.replace(at, wide.size(), here);
    }
    return t;
}

std::string hex(const std::string &b) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : b) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

TEST_F(Golden, TraceIsAsItWas) {
    std::vector<std::string> want;
    const bool write = getenv("TUZ_GOLDEN_WRITE") != nullptr;
    if (!write) {
        for (const std::string &t : wanted_traces()) {
            want.push_back(as_this_platform(t));
        }
        ASSERT_FALSE(want.empty()) << fixture_path(TUZ_GOLDEN_BUILD) << " or its base's";
    }
    std::vector<std::string> made;
    size_t compared = 0, failures = 0;
    for (bool batched : {false, true}) {
        size_t k = 0;
        for (const pass &p : kPasses) {
            const std::vector<std::string> got = trace(p, batched);
            const size_t count = p.all_inputs ? in.all.size() : in.firsts;
            ASSERT_EQ(got.size(), count) << p.name << (batched ? " (writer)" : "");
            for (size_t i = 0; i < count; i++, k++) {
                if (write) {
                    if (!batched) {
                        made.push_back(got[i]);
                    }
                    continue;
                }
                ASSERT_LT(k, want.size());
                compared++;
                if (got[i] != want[k] && ++failures <= 10) {
                    ADD_FAILURE() << p.name << (batched ? " (writer)" : "") << ", input " << i
                                  << " " << hex(in.all[i]) << "\n got: " << got[i]
                                  << "\nwant: " << want[k];
                }
            }
        }
        if (!write) {
            EXPECT_EQ(k, want.size());
        }
    }
    EXPECT_EQ(failures, 0u);
    if (write) {
        write_fixture(made);
    }
    printf(":: %zu traces compared with %s\n", compared, fixture_path(TUZ_GOLDEN_BUILD).c_str());
}

}  // namespace
