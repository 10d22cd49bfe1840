#include "tests/common/capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

// The parent has printed narrow text by now (GoogleTest's banner), so this
// shows that the child's streams start without an orientation.
TEST(Capture, WideOutputOnBothStreamsAndExitStatus) {
    printf("narrow in the parent\n");
    tuz_test::captured c = tuz_test::capture([] {
        wprintf(L"out %d\n", 1);
        fwprintf(stderr, L"err %ls\n", L"two");
        exit(3);
    });
    EXPECT_EQ(c.out, "out 1\n");
    EXPECT_EQ(c.err, "err two\n");
    EXPECT_EQ(c.status, 3);
}

}  // namespace
