#include "support/tuz_sink.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include "support/tuz_format.h"
#include "sync/tuz_atomic.h"
#include "sync/tuz_semaphore.h"

namespace {

// A batch holds at most this much; so does one write(2).
const size_t kOutBytes = 16 * 1024;
// Standard error waits only for the end of its line.
const size_t kErrBytes = 1024;
// What vswprintf formats into, in wide characters; a longer text goes on
// the heap.
const size_t kWideChars = 512;
// The longest text printed at all, in wide characters.
const size_t kMostWideChars = 1024 * 1024;

// Text that waits for its descriptor.
template <size_t N>
struct held {
    size_t used;
    char bytes[N];
};

// Batches handed to the writer thread and not yet written: 512 KiB, of
// which only what is filled is ever touched.  A batch holds what came
// between two flushes: at full load 64 messages, so the ring holds about
// 2,000 messages' trace besides what the console itself holds.
const size_t kBatches = 32;

// The batches of the thread that hands its output to the writer thread: a
// ring with one producer (that thread) and one consumer (the writer).
// Batch number k lives in slots[k % kBatches]; the producer fills batch
// `handed` once the writer has written batch `handed - kBatches`, and hands
// it over by counting `handed` up; the writer counts `written` up once it
// has written it.
struct writer_ring {
    held<kOutBytes> slots[kBatches];
    int fds[kBatches];
    size_t handed;         // written by the producer only
    size_t written;        // written by the writer only
    bool failed;           // a write failed; cleared by the producer's sink_flush
    bool taken;            // a thread hands its output to the writer
    tuz_semaphore *ready;  // counts batches handed and not yet seen
};

writer_ring ring;

// One thread's sink.  Zero-initialised and trivially destructible, so it
// needs no guard on access and is still there while exit() runs the
// handler below.
struct thread_sink {
    bool batching;
    bool failed;  // a write failed since the last sink_flush
    // The thread hands its output to the writer thread; the rest of its
    // state is used only then.
    bool handing;
    // The message in progress has lost its text: it goes into `out` and is
    // thrown away when the message ends.
    bool dropping;
    held<kOutBytes> *batch;       // the ring's batch being filled, or null
    size_t mark;                  // in *batch: the end of the last whole message
    unsigned long long untraced;  // messages dropped and not yet told
    held<kOutBytes> out;
    held<kErrBytes> err;
    wchar_t wide[kWideChars];
};

thread_local thread_sink sink;

// Where the messages dropped are counted besides the thread's own count,
// which is cleared once told.
tuz_counter uncounted;
tuz_counter *untraced_count = &uncounted;

// Writes n bytes on fd.  A write cut short goes on with the rest; a failing
// one drops it.  False when one failed.
bool write_out(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies n bytes for descriptor fd into batches of their own and hands them
// over; what finds the ring full is dropped and counted.  Only a thread
// that hands its output over, and only while it fills no batch.
void hand_copy(int fd, const char *p, size_t n);

// The same, noted in this thread's sink; through the writer for a thread
// that hands its output over.
void write_all(int fd, const char *p, size_t n) {
    if (sink.handing) {
        hand_copy(fd, p, n);
    } else if (!write_out(fd, p, n)) {
        sink.failed = true;
    }
}

// The writer thread: writes each batch as it is handed over, in order.
void *write_r(void *) {
    for (;;) {
        tuz_semaphore_wait(ring.ready);
        const size_t k = ring.written;
        const held<kOutBytes> &b = ring.slots[k % kBatches];
        if (!write_out(ring.fds[k % kBatches], b.bytes, b.used)) {
            tuz_store(ring.failed, true);
        }
        tuz_store(ring.written, k + 1);
    }
}

// The next batch to fill, emptied; null while the ring is full.
held<kOutBytes> *take_batch() {
    const size_t k = ring.handed;
    if (k - tuz_load(ring.written) == kBatches) {
        return nullptr;
    }
    held<kOutBytes> *b = &ring.slots[k % kBatches];
    b->used = 0;
    return b;
}

// Hands the first n bytes of batch b, for descriptor fd, to the writer.
void hand_over(held<kOutBytes> *b, size_t n, int fd) {
    b->used = n;
    ring.fds[ring.handed % kBatches] = fd;
    tuz_store(ring.handed, ring.handed + 1);
    tuz_semaphore_signal(ring.ready);
}

// Waits until the writer has written everything handed to it.
void wait_written() {
    const timespec pause = {0, 1000 * 1000};
    while (tuz_load(ring.written) != tuz_load(ring.handed)) {
        nanosleep(&pause, nullptr);
    }
}

template <size_t N>
void write_held(held<N> &h, int fd) {
    if (h.used != 0) {
        write_all(fd, h.bytes, h.used);
        h.used = 0;
    }
}

// Writes the whole lines held and keeps the unfinished one.
template <size_t N>
void write_lines(held<N> &h, int fd) {
    const size_t last = std::string_view(h.bytes, h.used).rfind('\n');
    if (last == std::string_view::npos) {
        return;
    }
    const size_t n = last + 1;
    write_all(fd, h.bytes, n);
    h.used -= n;
    memmove(h.bytes, h.bytes + n, h.used);
}

// Makes room for at least `least` bytes: the whole lines go, and then also
// a line too long for the buffer.  The buffer to go on in.
template <size_t N>
held<N> &make_room(held<N> &h, int fd, size_t least) {
    if (N - h.used < least) {
        write_lines(h, fd);
    }
    if (N - h.used < least) {
        write_held(h, fd);
    }
    return h;
}

// The same for standard output.  A thread that hands its output over hands
// the full batch to the writer without the message in progress, which moves
// on into the next batch; a message longer than a batch goes in whole lines,
// and a line longer than a batch in pieces.  With the ring full, the message
// in progress is dropped, and so is the rest of its text.
held<kOutBytes> &make_room(held<kOutBytes> &h, int fd, size_t least) {
    thread_sink &s = sink;
    if (!s.handing) {
        return make_room<kOutBytes>(h, fd, least);
    }
    if (kOutBytes - h.used >= least) {
        return h;
    }
    if (s.dropping) {
        h.used = 0;  // h is the thread's own buffer, which takes what is dropped
        return h;
    }
    size_t keep = s.mark;
    if (keep == 0) {
        const size_t last = std::string_view(h.bytes, h.used).rfind('\n');
        keep = last == std::string_view::npos ? h.used : last + 1;
    }
    const size_t end = h.used;
    hand_over(&h, keep, 1);
    // The writer reads only the bytes before keep, the rest stays ours.
    s.batch = take_batch();
    s.mark = 0;
    if (s.batch == nullptr) {
        s.dropping = true;
        s.out.used = 0;
        return s.out;
    }
    memcpy(s.batch->bytes, h.bytes + keep, end - keep);
    s.batch->used = end - keep;
    return *s.batch;
}

// Appends n wide characters as the locale's multibyte text.  False when a
// character cannot be converted; the text before it stays.
template <size_t N>
bool put(held<N> &h, int fd, const wchar_t *text, size_t n) {
    const wchar_t *end = text + n;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    held<N> *t = &h;
    while (text != nullptr && text < end) {
        t = &make_room(*t, fd, MB_LEN_MAX);
        const size_t k = wcsnrtombs(t->bytes + t->used, &text, static_cast<size_t>(end - text),
                                    N - t->used, &state);
        if (k == static_cast<size_t>(-1)) {
            return false;
        }
        t->used += k;  // text is null once a null character ended it
    }
    return true;
}

// Room made for a text before it is formatted straight into the buffer.  A
// longer one goes through vswprintf.
const size_t kInPlaceBytes = 512;

// Formats and appends; the count of wide characters, or -1.
template <size_t N>
int format(held<N> &into, int fd, const wchar_t *fmt, va_list args) {
    held<N> &h = make_room(into, fd, kInPlaceBytes);
    va_list copy;
    va_copy(copy, args);
    int n = tuz_format_ascii(h.bytes + h.used, h.bytes + N, fmt, &copy);
    va_end(copy);
    if (n >= 0) {
        h.used += static_cast<size_t>(n);
        return n;
    }
    va_copy(copy, args);
    n = vswprintf(sink.wide, kWideChars, fmt, copy);
    va_end(copy);
    if (n >= 0) {
        return put(h, fd, sink.wide, static_cast<size_t>(n)) ? n : -1;
    }
    // Too long for the thread's buffer, or not to be formatted at all: try
    // larger buffers, up to the limit.
    for (size_t size = kWideChars * 8; size <= kMostWideChars; size *= 8) {
        wchar_t *text = static_cast<wchar_t *>(malloc(size * sizeof(wchar_t)));
        if (text == nullptr) {
            return -1;
        }
        va_copy(copy, args);
        n = vswprintf(text, size, fmt, copy);
        va_end(copy);
        const bool done = n >= 0 && put(h, fd, text, static_cast<size_t>(n));
        free(text);
        if (n >= 0) {
            return done ? n : -1;
        }
    }
    return -1;
}

int format_to(held<kOutBytes> &h, const wchar_t *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = tuz_format_ascii(h.bytes + h.used, h.bytes + kOutBytes, fmt, &args);
    va_end(args);
    h.used += n > 0 ? static_cast<size_t>(n) : 0;
    return n;
}

// Puts the count of messages dropped, if any, at the end of the batch just
// taken, as a message of its own.
void tell_untraced(thread_sink &s) {
    if (s.untraced != 0) {
        format_to(*s.batch,
                  L"!! trace: %llu messages not traced: the console was not taking output\n",
                  s.untraced);
        s.untraced = 0;
        s.mark = s.batch->used;
    }
}

// Where a thread's next text for standard output goes: its own buffer, or
// for a thread that hands its output over, the batch it fills.  A message
// that starts while the ring is full is dropped: its text goes into the
// thread's own buffer and is thrown away when it ends.
held<kOutBytes> &out_of(thread_sink &s) {
    if (!s.handing) {
        return s.out;
    }
    if (s.batch == nullptr && !s.dropping) {
        s.batch = take_batch();
        s.mark = 0;
        s.dropping = s.batch == nullptr;
        s.out.used = 0;
        if (s.batch != nullptr) {
            tell_untraced(s);
        }
    }
    return s.dropping ? s.out : *s.batch;
}

// Hands the batch being filled over, if it holds anything.
void hand_batch(thread_sink &s) {
    if (s.batch != nullptr && s.batch->used != 0) {
        hand_over(s.batch, s.batch->used, 1);
        s.batch = nullptr;
        s.mark = 0;
    }
}

void hand_copy(int fd, const char *p, size_t n) {
    // The batch being filled goes first: its text came before, and the
    // next batch of the ring is that one.
    hand_batch(sink);
    sink.batch = nullptr;
    while (n > 0) {
        held<kOutBytes> *b = take_batch();
        if (b == nullptr) {
            sink.untraced++;
            (*untraced_count)++;
            return;
        }
        const size_t k = n < kOutBytes ? n : kOutBytes;
        memcpy(b->bytes, p, k);
        hand_over(b, k, fd);
        p += k;
        n -= k;
    }
}

// Whatever the exiting thread holds is written as the process exits, and so
// is everything handed to the writer, with the count of what was dropped.
void flush_on_exit() {
    sink_flush();
    wait_written();
    if (sink.untraced != 0) {
        sink_flush();
        wait_written();
    }
}
const int flush_registered = atexit(flush_on_exit);

}  // namespace

int sink_vprint(const wchar_t *format_, va_list args) {
    const int saved = errno;
    thread_sink &s = sink;
    write_held(s.err, 2);
    const int n = format(out_of(s), 1, format_, args);
    if (!s.batching) {
        write_lines(s.out, 1);
    }
    errno = saved;
    return n;
}

int sink_print(const wchar_t *format_, ...) {
    va_list args;
    va_start(args, format_);
    const int n = sink_vprint(format_, args);
    va_end(args);
    return n;
}

int sink_vprint_stderr(const wchar_t *format_, va_list args) {
    const int saved = errno;
    thread_sink &s = sink;
    if (s.handing) {
        hand_batch(s);
    } else {
        write_held(s.out, 1);
    }
    const int n = format(s.err, 2, format_, args);
    write_lines(s.err, 2);
    errno = saved;
    return n;
}

int sink_print_stderr(const wchar_t *format_, ...) {
    va_list args;
    va_start(args, format_);
    const int n = sink_vprint_stderr(format_, args);
    va_end(args);
    return n;
}

void sink_end_message() {
    thread_sink &s = sink;
    if (s.dropping) {
        s.untraced++;
        (*untraced_count)++;
        s.dropping = false;
        s.out.used = 0;
    } else if (s.batch != nullptr) {
        s.mark = s.batch->used;
    }
}

void sink_count_untraced(tuz_counter *count) {
    untraced_count = count;
}

int sink_flush() {
    const int saved = errno;
    thread_sink &s = sink;
    write_held(s.err, 2);
    if (s.handing) {
        sink_end_message();
        if (s.batch == nullptr && s.untraced != 0) {
            out_of(s);
        }
        hand_batch(s);
        if (tuz_exchange(ring.failed, false)) {
            s.failed = true;
        }
    } else {
        write_held(s.out, 1);
    }
    const int result = s.failed ? -1 : 0;
    s.failed = false;
    errno = saved;
    return result;
}

bool sink_pending() {
    const thread_sink &s = sink;
    if (s.handing) {
        return (s.batch != nullptr && s.batch->used != 0) || s.err.used != 0;
    }
    return s.out.used != 0 || s.err.used != 0;
}

void sink_batch() {
    thread_sink &s = sink;
    if (s.batching) {
        return;
    }
    s.batching = true;
    // One thread hands its output over; another that batches, or this one
    // when the writer cannot be started, writes its batches itself.
    if (tuz_exchange(ring.taken, true)) {
        return;
    }
    ring.ready = tuz_semaphore_create(0);
    pthread_t writer;
    if (ring.ready == nullptr || pthread_create(&writer, nullptr, write_r, nullptr) != 0) {
        return;
    }
    pthread_detach(writer);
    write_held(s.out, 1);
    s.handing = true;
}
