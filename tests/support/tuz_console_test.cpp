/*
 * Each test runs one console print function in a child process and compares the exit status,
 * standard output and standard error that the capture returns. The child passes its result out
 * through the exit status, so one run checks both the text and the return value. Expected texts
 * are exact, including spaces and line ends.
 */
#include "support/tuz_console.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

#include "tests/common/capture.h"

namespace {

// The C library's text for error 2, ENOENT.
const std::string kNoEntry = "No such file or directory";

// Runs a report in a child; the child's exit status says whether the
// function returned its code.
tuz_test::captured report(int (*fn)(int, const wchar_t *), int code, const wchar_t *text) {
    // exit() flushes stdio, so text still buffered in the child reaches the capture before the
    // process ends.
    return tuz_test::capture([=] { exit(fn(code, text) == code ? 0 : 1); });
}

TEST(Console, InlineReportWithText) {
    tuz_test::captured c = report(print_format_inline, 2, L"open(\"x\", O_RDONLY)");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "open(\"x\", O_RDONLY)\n   ^ERROR: 2, " + kNoEntry + "\n\n");
    EXPECT_EQ(c.err, "");
}

TEST(Console, InlineReportWithoutText) {
    tuz_test::captured c = report(print_format_inline, 2, nullptr);
    EXPECT_EQ(c.status, 0);
    // A null text drops its whole line, line end included, so the report starts at the caret line.
    EXPECT_EQ(c.out, "   ^ERROR: 2, " + kNoEntry + "\n\n");
}

TEST(Console, StderrReportWritesOnlyStandardError) {
    tuz_test::captured c = report(print_format_stderr, 2, L"!! bind() failed");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "!! bind() failed\n   ^ERROR: 2, " + kNoEntry + "\n\n");
    c = report(print_format_stderr, 2, nullptr);
    EXPECT_EQ(c.err, "   ^ERROR: 2, " + kNoEntry + "\n\n");
}

TEST(Console, NegativeCodePrintsUnsigned) {
    tuz_test::captured c = report(print_format_inline, -1, nullptr);
    EXPECT_EQ(c.status, 0);
    // The number is printed as 32-bit unsigned, so -1 becomes 4294967295, while the error text is
    // looked up with the signed code.
    EXPECT_EQ(c.out, "   ^ERROR: 4294967295, Unknown error -1\n\n");
    c = report(print_format_message, -1, L"x: ");
    EXPECT_EQ(c.out, "4294967295 x: Unknown error -1");
}

TEST(Console, MessageHasNoLineEnd) {
    tuz_test::captured c = report(print_format_message, 2, L"open: ");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "2 open: " + kNoEntry);
}

struct duration_case {
    unsigned long long ms;
    const char *full;    // print_time
    const char *short_;  // print_time_short
};

// Tenths are cut, not rounded: 59999 ms gives 59.9, not 60.0. The leading unit is padded to two
// columns; those after it are zero-filled. In the last row, 235929661000 less 65536 * 3600000
// leaves 61000 ms, hence 1:01.
const duration_case kDurations[] = {
    {0, " 0.000 s ", " 0.0 "},
    {1234, " 1.234 s ", " 1.2 "},
    {59999, "59.999 s ", "59.9 "},
    {60000, " 1:00.000 [mm:ss.ms]", " 1:00.0 "},
    {3599999, "59:59.999 [mm:ss.ms]", "59:59.9 "},
    {3600000, " 1:00:00.000 [hh:mm:ss.ms]", " 1:00:00.0 "},
    {3725450, " 1:02:05.450 [hh:mm:ss.ms]", " 1:02:05.4 "},
    {360000000, "100:00:00.000 [hh:mm:ss.ms]", "100:00:00.0 "},
    // 65,536 hours wrap to 0 in the 16-bit hour count.
    {235929600000ULL, " 0.000 s ", " 0.0 "},
    {235929661000ULL, " 1:01.000 [mm:ss.ms]", " 1:01.0 "},
};

// The child exits with the print's result, the count of wide characters.
TEST(Console, Durations) {
    for (const duration_case &d : kDurations) {
        SCOPED_TRACE(d.ms);
        tuz_test::captured c = tuz_test::capture([&] { exit(print_time(d.ms)); });
        EXPECT_EQ(c.out, d.full);
        // An exit status keeps only 8 bits, which is enough for these short texts; they are ASCII,
        // so bytes and wide characters count alike.
        EXPECT_EQ(c.status, static_cast<int>(strlen(d.full)));
        c = tuz_test::capture([&] { exit(print_time_short(d.ms)); });
        EXPECT_EQ(c.out, d.short_);
        EXPECT_EQ(c.status, static_cast<int>(strlen(d.short_)));
    }
}

// Text still buffered in standard output follows it to the new destination.
TEST(Console, RedirectStdoutToStderr) {
    tuz_test::captured c = tuz_test::capture([] {
        wprintf(L"before ");
        int r = redirect_stdout_to_stderr();
        wprintf(L"after\n");
        fflush(stdout);
        exit(r);
    });
    // The redirect's own result, handed on by exit().
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "before after\n");
}

}  // namespace
