#include "support/tuz_sink.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/capture.h"

namespace {

using records = std::vector<std::string>;

std::string joined(const records &r) {
    std::string all;
    for (const std::string &s : r) {
        all += s;
    }
    return all;
}

// A thread that does not batch writes its whole lines as a print ends one,
// in one write, and keeps an unfinished line until its end or a flush.
TEST(Sink, LinesAreWrittenAsTheyEnd) {
    records r = tuz_test::record_writes([] {
        sink_print(L"a");
        sink_print(L"%d", 1);
        sink_print(L"b\n");
        sink_print(L"%ls\nc\nd", L"x");
        if (!sink_pending()) {
            sink_print(L"!! nothing pending\n");
        }
        sink_flush();
        if (sink_pending()) {
            sink_print(L"!! pending after the flush\n");
        }
        sink_print(L"%s:%u\n", "e", 5u);
    });
    EXPECT_EQ(r, (records{"a1b\n", "x\nc\n", "d", "e:5\n"}));
}

// A batching thread writes nothing until it flushes, then all in one write.
TEST(Sink, BatchWaitsForTheFlush) {
    records r = tuz_test::record_writes([] {
        sink_batch();
        for (int i = 0; i < 10; i++) {
            sink_print(L"line %d\n", i);
        }
        sink_print(L"unfinished ");
        if (!sink_pending()) {
            exit(10);
        }
        sink_flush();
        sink_print(L"after\n");
    });
    std::string batch;
    for (int i = 0; i < 10; i++) {
        batch += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(r, (records{batch + "unfinished ", "after\n"}));
}

// A batch that outgrows the buffer is written at most 16 KiB at a time, in
// whole lines; a line longer than the buffer goes in pieces.
TEST(Sink, FullBatchWritesWholeLinesOnly) {
    const std::wstring text(1000, L'x');
    const std::wstring longest(40000, L'y');
    records r = tuz_test::record_writes([&] {
        sink_batch();
        for (int i = 0; i < 50; i++) {
            sink_print(L"%03d %ls\n", i, text.c_str());
        }
        sink_print(L"%ls\n", longest.c_str());
    });
    std::string expected;
    for (int i = 0; i < 50; i++) {
        char number[8];
        snprintf(number, sizeof number, "%03d ", i);
        expected += number + std::string(1000, 'x') + "\n";
    }
    expected += std::string(40000, 'y') + "\n";
    EXPECT_EQ(joined(r), expected);
    ASSERT_GE(r.size(), 4u);
    for (size_t i = 0; i < r.size(); i++) {
        EXPECT_LE(r[i].size(), 16384u);
        if (r[i].find('x') != std::string::npos) {
            EXPECT_EQ(r[i].back(), '\n') << "write " << i << " cuts a line";
        }
    }
}

// Standard output held is written before standard error, and a line of
// standard error goes as it ends, also from a batching thread.
TEST(Sink, StandardErrorComesAfterTheOutputBeforeIt) {
    records r = tuz_test::record_writes([] {
        sink_batch();
        sink_print(L"out 1\n");
        sink_print(L"out ");
        sink_print_stderr(L":: err %d  ", 1);
        sink_print_stderr(L"rest\n");
        sink_print_stderr(L"unfinished");
        sink_print(L"out 2\n");
    });
    EXPECT_EQ(r, (records{"out 1\nout ", ":: err 1  rest\n", "unfinished", "out 2\n"}));
}

// A record prints, where it stands among the texts, what its render
// function makes of its bytes: at once on a thread that does not hand its
// output over, and on the writer's thread for the one that does, in order
// with the text around it.  A record whose message's text leaves no room in
// a batch is dropped with that message, which is counted.
void render_test_record(const void *record, size_t n) {
    sink_print(L"<%.*s:%zu>", static_cast<int>(n), static_cast<const char *>(record), n);
}

void print_record(const char *bytes) {
    const size_t n = strlen(bytes);
    void *room = sink_record_begin(n);
    if (room != nullptr) {
        memcpy(room, bytes, n);
        sink_record_end(n, render_test_record);
    }
}

TEST(Sink, RecordsAreRenderedInTheirPlace) {
    for (bool handing : {false, true}) {
        tuz_test::captured c = tuz_test::capture([handing] {
            static tuz_counter untraced;
            sink_count_untraced(&untraced);
            if (handing) {
                sink_batch();
            }
            sink_print(L"a ");
            print_record("one");
            sink_print(L" b\n");
            sink_end_message();
            print_record("two\nlines");
            sink_end_message();
            const std::wstring long_text(16000, L'x');
            sink_print(L"%ls", long_text.c_str());
            print_record(std::string(1000, 'y').c_str());  // no room left: dropped
            sink_end_message();
            sink_print(L"c\n");
            sink_end_message();
            sink_flush();
            exit(static_cast<int>(untraced.load()));
        });
        const std::string long_text(16000, 'x');
        const std::string kept =
            handing ? "!! trace: 1 messages not traced: the console was not taking output\n"
                    : long_text + "<" + std::string(1000, 'y') + ":1000>";
        EXPECT_EQ(c.out, "a <one:3> b\n<two\nlines:9>" + kept + "c\n") << handing;
        EXPECT_EQ(c.status, handing ? 1 : 0) << handing;
    }
}

// exit() writes what the exiting thread holds, and the result is the count
// of wide characters, as wprintf's.
TEST(Sink, ExitWritesWhatIsHeld) {
    tuz_test::captured c = tuz_test::capture([] {
        sink_batch();
        sink_print(L"held\n");
        sink_print_stderr(L"e");
        exit(sink_print(L"%ls %d", L"tail", 42));
    });
    EXPECT_EQ(c.out, "held\ntail 42");
    EXPECT_EQ(c.err, "e");
    EXPECT_EQ(c.status, 7);
}

// A write that fails drops its text, and the next flush says so, once.
TEST(Sink, FlushReportsAFailedWrite) {
    tuz_test::captured c = tuz_test::capture([] {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) != 1) {
            exit(10);
        }
        sink_print(L"lost\n");
        if (sink_flush() != -1 || sink_flush() != 0) {
            exit(11);
        }
        sink_print(L"held");
        exit(sink_flush() == -1 ? 0 : 12);
    });
    EXPECT_EQ(c.status, 0);
}

// Text is converted to the locale's multibyte text; a text that the locale
// cannot convert is not printed.  errno is left as it was.
TEST(Sink, ConvertsToTheLocaleAndKeepsErrno) {
    tuz_test::captured c = tuz_test::capture([] {
        sink_print(L"ascii %s|", "only");
        sink_print(L"caf\u00e9\n");  // not in the C locale
        if (setlocale(LC_ALL, "C.UTF-8") == nullptr) {
            exit(10);
        }
        errno = EPIPE;
        sink_print(L"caf\u00e9 %s %ls\n", "\xd0\xb6", L"\u20ac");
        exit(errno == EPIPE ? 0 : 11);
    });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "ascii only|caf\xc3\xa9 \xd0\xb6 \xe2\x82\xac\n");
}

// Every case of a table through the sink and through swprintf, the same
// arguments to both: the results and the texts must be the same, for the
// conversions that the sink formats itself and for those it leaves to
// vswprintf.
template <typename Print>
void format_cases(Print print) {
    static const std::wstring longest(3000, L'z');
    print(L"plain text, no conversion");
    print(L"%u|%d|%i|%x|%X|%u", 0u, -1, 42, 0xbeefu, 0xbeefu, 4294967295u);
    print(L"%02x:%02x %2u %3u %-3u| %03d %-4d| %05i %0u %1u", 5u, 0xabu, 7u, 1234u, 7u, -7, -7, -42,
          0u, 123u);
    print(L"%llx %lld %llu %lu %ld %li", static_cast<unsigned long long>(INT64_MAX),
          static_cast<long long>(INT64_MIN), ULLONG_MAX, ULONG_MAX, LONG_MIN, -3L);
    print(L"%zd|0x%zx %zu %zd", static_cast<ssize_t>(-1), static_cast<size_t>(-1),
          static_cast<size_t>(300), static_cast<ssize_t>(243));
    print(L"%hhu %hhd %hu %hd %hhx %hx", 300, 200, 70000, 40000, 511, -1);
    print(L"%s|%5s|%-5s|%ls|%4ls|%-4ls|%s", "abc", "ab", "ab", L"wide", L"w", L"w", "");
    print(L"100%% %s%%", "sure");
    print(L"%2d:%02d:%02d.%03lld [hh:mm:ss.ms] %2d.%lld ", 100, 0, 5, 7LL, 3, 4LL);
    print(L"%ls", longest.c_str());  // longer than the thread's buffer
    print(L"%.3s|%c|%p|%+d|% d|%#x|%*d", "abcdef", 'x', nullptr, 5, 5, 255u, 4, 1);
    print(L"%s", static_cast<const char *>(nullptr));  // "(null)"
    print(L"%s", "caf\xc3\xa9");                       // no such text in the C locale: -1
    print(L"%lc|%5.1f|%-08u|%08.3d", L'w', 2.5, 7u, 7);
}

TEST(Sink, FormatsAsSwprintf) {
    tuz_test::captured c = tuz_test::capture([] {
        format_cases([](const wchar_t *f, auto... args) {
            const int n = sink_print(f, args...);
            sink_print(L"\x01%d\n", n);
        });
    });
    std::string expected;
    format_cases([&](const wchar_t *f, auto... args) {
        static wchar_t wide[8192];
        const int n = swprintf(wide, 8192, f, args...);
        for (int i = 0; i < n; i++) {
            expected += static_cast<char>(wide[i]);
        }
        expected += "\x01" + std::to_string(n) + "\n";
    });
    EXPECT_EQ(c.out, expected);
}

// Two threads printing at once, one batching and one not: every write holds
// whole lines, and none is lost.  Under the thread sanitizer a shared buffer
// would show as a race.
TEST(Sink, TwoThreadsNeverMixTheirLines) {
    static constexpr int kLines = 2000;
    records r = tuz_test::record_writes([] {
        pthread_t other;
        pthread_create(
            &other, nullptr,
            [](void *) -> void * {
                sink_batch();
                for (int i = 0; i < kLines; i++) {
                    sink_print(L"worker %d ", i);
                    sink_print(L"of %d\n", kLines);
                }
                sink_flush();
                return nullptr;
            },
            nullptr);
        for (int i = 0; i < kLines; i++) {
            sink_print(L"main %d ", i);
            sink_print(L"of %d\n", kLines);
        }
        pthread_join(other, nullptr);
    });
    int worker = 0, main = 0;
    for (const std::string &w : r) {
        ASSERT_EQ(w.back(), '\n');
        size_t start = 0;
        while (start < w.size()) {
            const size_t end = w.find('\n', start);
            const std::string line = w.substr(start, end - start);
            int *next = line.compare(0, 7, "worker ") == 0 ? &worker : &main;
            const std::string who = next == &worker ? "worker " : "main ";
            ASSERT_EQ(line, who + std::to_string(*next) + " of " + std::to_string(kLines));
            ++*next;
            start = end + 1;
        }
    }
    EXPECT_EQ(worker, kLines);
    EXPECT_EQ(main, kLines);
    EXPECT_LT(r.size(), static_cast<size_t>(kLines + 20));  // the worker's batches
}

// The console of a child process that prints messages through a thread
// that hands its output to the writer: a datagram socket, which keeps each
// write(2) apart and takes no more once a few wait unread, and two pipes by
// which the test and the child take turns.
class StalledConsole : public ::testing::Test {
  protected:
    static constexpr int kMessages = 10000;  // per phase; three phases
    int console[2] = {-1, -1};
    int turn[2] = {-1, -1};  // the test's go
    int told[2] = {-1, -1};  // the child's done
    pid_t pid = -1;
    records writes;

    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, console), 0);
        ASSERT_EQ(pipe(turn), 0);
        ASSERT_EQ(pipe(told), 0);
        sink_flush();
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(console[1], 1);
            child();
        }
        close(console[1]);
    }

    void TearDown() override {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Message i: three lines, the middle one padded.  With flush_every, a
    // flush after so many messages, as the serving worker does after a
    // burst; without, the batches fill up within a message.
    static void print_messages(int first, int last, int flush_every, bool paced) {
        static const std::wstring pad(120, L'.');
        const timespec pause = {0, 1000 * 1000};
        for (int i = first; i < last; i++) {
            sink_print(L"m %d begin\n", i);
            sink_print(L"m %d middle %ls\n", i, pad.c_str());
            sink_print(L"m %d end\n", i);
            sink_end_message();
            if (flush_every != 0 && i % flush_every == flush_every - 1) {
                sink_flush();
                if (paced) {
                    nanosleep(&pause, nullptr);
                }
            }
        }
    }

    // Each phase is printed at once, the last one paced, the first one
    // without a flush; the child tells
    // when a phase is done and waits for its turn.  exit() then writes
    // what is left.
    [[noreturn]] void child() {
        static tuz_counter untraced;
        sink_count_untraced(&untraced);
        sink_batch();
        char c = 0;
        print_messages(0, kMessages, 0, false);
        if (write(told[1], "1", 1) != 1 || read(turn[0], &c, 1) != 1) {
            _exit(10);
        }
        print_messages(kMessages, 2 * kMessages, 8, false);
        if (write(told[1], "2", 1) != 1 || read(turn[0], &c, 1) != 1) {
            _exit(11);
        }
        print_messages(2 * kMessages, 3 * kMessages, 8, true);
        sink_flush();
        const uint64_t counted = untraced.load();
        if (write(told[1], &counted, sizeof counted) != sizeof counted) {
            _exit(12);
        }
        exit(0);
    }

    // True once the child has told that a phase is done, within 10 s.
    bool phase_done() {
        struct pollfd p = {told[0], POLLIN, 0};
        char c;
        return poll(&p, 1, 10000) == 1 && read(told[0], &c, 1) == 1;
    }

    // Takes the writes queued now, no more: the writer wakes and fills the
    // socket again from what waits in the sink, and the console stalls
    // again.  (A datagram socket wakes its writer only once most of its
    // buffer is free.)
    void take_queued() {
        static char buf[1 << 17];
        ssize_t n;
        while ((n = recv(console[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            writes.emplace_back(buf, static_cast<size_t>(n));
        }
    }

    // Takes everything until the child has ended and its writes are read.
    void take_all() {
        static char buf[1 << 17];
        struct pollfd p = {console[0], POLLIN, 0};
        bool ended = false;
        for (int waited = 0; waited < 20000;) {
            if (!ended && poll(&p, 1, 100) == 0) {
                waited += 100;
                ended = waitpid(pid, nullptr, WNOHANG) == pid;
                continue;
            }
            const ssize_t n = recv(console[0], buf, sizeof buf, ended ? MSG_DONTWAIT : 0);
            if (n < 0) {
                pid = -1;
                return;
            }
            writes.emplace_back(buf, static_cast<size_t>(n));
        }
    }
};

// A console that takes nothing, then some, then all.  The printing thread
// never waits for it; every message is written whole or not at all; the
// messages dropped are counted on a line before the next one written, or
// at exit; each write holds whole messages.
TEST_F(StalledConsole, DropsWholeMessagesAndCountsThem) {
    ASSERT_TRUE(phase_done()) << "the thread waited for a console that takes nothing";
    take_queued();
    usleep(100 * 1000);  // the writer fills the socket again
    ASSERT_EQ(write(turn[1], "2", 1), 1);
    ASSERT_TRUE(phase_done()) << "the thread waited for a console that took some";
    ASSERT_EQ(write(turn[1], "3", 1), 1);
    take_all();

    const std::string counted = "!! trace: ";
    const std::string reason = " messages not traced: the console was not taking output";
    int next = 0;             // the first message not yet seen, kept or counted
    long long announced = 0;  // counted on lines since the last message kept
    int kept[3] = {0, 0, 0};  // per phase
    long long dropped = 0;
    int count_lines = 0;
    const std::string pad(120, '.');
    for (const std::string &w : writes) {
        ASSERT_EQ(w.back(), '\n');
        size_t at = 0;
        while (at < w.size()) {
            const size_t end = w.find('\n', at);
            const std::string line = w.substr(at, end - at);
            at = end + 1;
            if (line.compare(0, counted.size(), counted) == 0) {
                const long long n = atoll(line.c_str() + counted.size());
                EXPECT_EQ(line, counted + std::to_string(n) + reason);
                EXPECT_GT(n, 0);
                announced += n;
                count_lines++;
                continue;
            }
            // A message: its three lines, in one write.
            int i = -1;
            ASSERT_EQ(sscanf(line.c_str(), "m %d begin", &i), 1)
                << "not a message's start: " << line;
            const std::string number = "m " + std::to_string(i);
            ASSERT_LT(at, w.size()) << "message " << i << " is split";
            const size_t middle_end = w.find('\n', at);
            EXPECT_EQ(w.substr(at, middle_end - at), number + " middle " + pad);
            at = middle_end + 1;
            ASSERT_LT(at, w.size()) << "message " << i << " is split";
            const size_t last = w.find('\n', at);
            EXPECT_EQ(w.substr(at, last - at), number + " end");
            at = last + 1;
            ASSERT_GE(i, next) << "message " << i << " again or out of order";
            EXPECT_EQ(announced, i - next)
                << "messages " << next << " to " << i - 1 << " went without their count";
            dropped += i - next;
            announced = 0;
            next = i + 1;
            kept[i / kMessages]++;
        }
    }
    EXPECT_EQ(announced, 3 * kMessages - next) << "the last ones dropped are not counted";
    EXPECT_GT(dropped, 0);
    EXPECT_GT(count_lines, 0);
    EXPECT_GT(kept[0], 0);
    EXPECT_LT(kept[0], kMessages);
    EXPECT_GT(kept[1], 0) << "none kept once the console took some";
    EXPECT_EQ(next, 3 * kMessages) << "the last message, printed with the console taking all";
    uint64_t untraced = 0;
    ASSERT_EQ(read(told[0], &untraced, sizeof untraced), static_cast<ssize_t>(sizeof untraced));
    EXPECT_EQ(untraced, static_cast<uint64_t>(dropped + announced))
        << "the counter given to the sink counts every message dropped";
}

}  // namespace
