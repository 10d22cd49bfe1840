// The watcher's decision, with the look-up and the binding injected: no
// interface is made or needed.  The injected binding prints a mark through
// the sink, so that each case's output shows the bindings in their order
// among the console lines.
#include "net/tuz_interface_watch.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tuz_sink.h"
#include "tests/common/capture.h"

namespace {

struct look {
    unsigned index;  // what the look-up finds
    int bound;       // what a binding made after it returns
};

struct watch_case {
    const char *what;
    unsigned start;  // the index the socket is bound to at the start
    std::vector<look> looks;
    const char *out;  // the console, the marks of the bindings and the end
};

const watch_case kCases[] = {
    {"the same index", 5, {{5, 0}, {5, 0}}, "[end index 5 result 0]\n"},
    {"gone",
     5,
     {{0, 0}, {0, 0}, {0, 0}},
     ":: interface tzw0 is gone; waiting for it\n"
     "[end index 0 result 0]\n"},
    {"back with a new index",
     0,
     {{9, 0}, {9, 0}},
     "[bind so 7 tzw0 index 9]\n"
     ":: interface tzw0 is back (index 9): serving\n"
     "[end index 9 result 0]\n"},
    {"gone and back",
     5,
     {{5, 0}, {0, 0}, {9, 0}, {9, 0}},
     ":: interface tzw0 is gone; waiting for it\n"
     "[bind so 7 tzw0 index 9]\n"
     ":: interface tzw0 is back (index 9): serving\n"
     "[end index 9 result 0]\n"},
    {"made again between two looks",
     5,
     {{9, 0}},
     ":: interface tzw0 is gone; waiting for it\n"
     "[bind so 7 tzw0 index 9]\n"
     ":: interface tzw0 is back (index 9): serving\n"
     "[end index 9 result 0]\n"},
    {"gone again before the binding",
     0,
     {{9, ENODEV}, {10, 0}},
     "[bind so 7 tzw0 index 9]\n"
     "[bind so 7 tzw0 index 10]\n"
     ":: interface tzw0 is back (index 10): serving\n"
     "[end index 10 result 0]\n"},
    {"the binding refused",
     5,
     {{0, 0}, {9, EPERM}},
     ":: interface tzw0 is gone; waiting for it\n"
     "[bind so 7 tzw0 index 9]\n"
     "setsockopt(so, SOL_SOCKET, SO_BINDTODEVICE, interface, strlen(interface))\n"
     "   ^ERROR: 1, Operation not permitted\n\n"
     "[end index 0 result 1]\n"},
};

const watch_case *g_case;
size_t g_look;  // the look under way

unsigned fake_look_up(const char *name) {
    EXPECT_STREQ(name, "tzw0");
    return g_case->looks[g_look].index;
}

int fake_bind(int so, const char *name, unsigned index) {
    sink_print(L"[bind so %d %s index %u]\n", so, name, index);
    return g_case->looks[g_look].bound;
}

TEST(TuzInterfaceWatchTest, BindsAgainOnlyWhenTheIndexChanged) {
    for (const watch_case &c : kCases) {
        auto r = tuz_test::capture([&] {
            g_case = &c;
            tuz_interface_watch watch("tzw0", 7, c.start);
            watch.look_up = fake_look_up;
            watch.bind = fake_bind;
            int result = 0;
            for (g_look = 0; g_look < c.looks.size() && result == 0; g_look++) {
                result = watch.check();
            }
            sink_print(L"[end index %u result %d]\n", watch.index, result);
        });
        EXPECT_EQ(r.status, 0) << c.what;
#ifdef __APPLE__
        // The refusal's report quotes the platform's call.
        if (c.looks.back().bound == EPERM) {
            continue;
        }
#endif
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

// By default the watcher looks the name up and binds through the platform.
TEST(TuzInterfaceWatchTest, LooksUpAndBindsThroughThePlatformByDefault) {
    tuz_interface_watch watch("tzw0", 7, 3);
    EXPECT_STREQ(watch.name, "tzw0");
    EXPECT_EQ(watch.so, 7);
    EXPECT_EQ(watch.index, 3u);
    EXPECT_EQ(watch.bind, &tuz_interface_watch::bind_device);
    EXPECT_NE(watch.look_up, nullptr);
}

}  // namespace
