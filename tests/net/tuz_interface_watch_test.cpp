// The watcher's decision, with the look-up and the move injected: no
// interface is made or needed.  The injected move prints a mark through the
// sink, so that each case's output shows the moves in their order among the
// console lines.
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
    int moved;       // what a move made after it returns
};

struct watch_case {
    const char *what;
    unsigned start;  // the index the socket serves at the start
    std::vector<look> looks;
    const char *out;  // the console, the marks of the moves and the end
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
     "[move index 9]\n"
     ":: interface tzw0 is back (index 9): serving\n"
     "[end index 9 result 0]\n"},
    {"gone and back",
     5,
     {{5, 0}, {0, 0}, {9, 0}, {9, 0}},
     ":: interface tzw0 is gone; waiting for it\n"
     "[move index 9]\n"
     ":: interface tzw0 is back (index 9): serving\n"
     "[end index 9 result 0]\n"},
    {"made again between two looks",
     5,
     {{9, 0}},
     ":: interface tzw0 is gone; waiting for it\n"
     "[move index 9]\n"
     ":: interface tzw0 is back (index 9): serving\n"
     "[end index 9 result 0]\n"},
    {"gone again before the move",
     0,
     {{9, ENODEV}, {10, 0}},
     "[move index 9]\n"
     "[move index 10]\n"
     ":: interface tzw0 is back (index 10): serving\n"
     "[end index 10 result 0]\n"},
    {"the move refused",
     5,
     {{0, 0}, {9, EADDRINUSE}},
     ":: interface tzw0 is gone; waiting for it\n"
     "[move index 9]\n"
     "[end index 0 result EADDRINUSE]\n"},
};

const watch_case *g_case;
size_t g_look;  // the look under way

unsigned fake_look_up(const char *name) {
    EXPECT_STREQ(name, "tzw0");
    return g_case->looks[g_look].index;
}

int g_owner;  // the move's owner

int fake_move(void *owner, unsigned index) {
    EXPECT_EQ(owner, &g_owner);
    sink_print(L"[move index %u]\n", index);
    return g_case->looks[g_look].moved;
}

TEST(TuzInterfaceWatchTest, MovesOnlyWhenTheIndexChanged) {
    for (const watch_case &c : kCases) {
        auto r = tuz_test::capture([&] {
            g_case = &c;
            tuz_interface_watch watch("tzw0", c.start, fake_move, &g_owner);
            watch.look_up = fake_look_up;
            int result = 0;
            for (g_look = 0; g_look < c.looks.size() && result == 0; g_look++) {
                result = watch.check();
            }
            sink_print(L"[end index %u result %s]\n", watch.index,
                       result == 0            ? "0"
                       : result == EADDRINUSE ? "EADDRINUSE"
                                              : "other");
        });
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

// By default the watcher looks the name up through the platform.
TEST(TuzInterfaceWatchTest, LooksUpThroughThePlatformByDefault) {
    tuz_interface_watch watch("tzw0", 3, fake_move, &g_owner);
    EXPECT_STREQ(watch.name, "tzw0");
    EXPECT_EQ(watch.index, 3u);
    EXPECT_EQ(watch.move, &fake_move);
    EXPECT_EQ(watch.owner, &g_owner);
    EXPECT_NE(watch.look_up, nullptr);
}

}  // namespace
