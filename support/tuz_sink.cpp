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
// ring with one producer (that thread) and one consumer (the writer), which
// share nothing else.  Batch number k lives in slots[k % kBatches]; the
// producer fills batch `handed` once the writer has written batch
// `handed - kBatches`, and hands it over by counting `handed` up; the writer
// counts `written` up once it has written it.  While the producer fills a
// batch it shows the writer the end of its last whole message in `visible`,
// so that the writer renders and writes messages as they end, without
// waiting for the batch to fill; the writer reads no byte of a batch past
// `visible`, and the producer changes none before it.
//
// A batch for standard output holds text and records: a record is a zero
// byte (which no text holds), its size and its render function (record_head),
// then its bytes.  A batch for standard error holds text only.
struct writer_ring {
    held<kOutBytes> slots[kBatches];
    int fds[kBatches];         // of each batch handed
    bool flushed[kBatches];    // handed by sink_flush: the producer's burst has ended
    size_t visible[kBatches];  // of batch k, while filled: its whole messages; handed: all
    size_t handed;             // written by the producer only
    size_t written;            // written by the writer only
    bool failed;               // a write failed; cleared by the producer's sink_flush
    bool taken;                // a thread hands its output to the writer
    bool sleeping;             // the writer waits on ready, or is about to
    tuz_semaphore *ready;      // woken once the writer has told that it sleeps
};

// What stands before a record's bytes in a batch.
struct record_head {
    uint32_t size;
    sink_render render;
};
const size_t kRecordHead = 1 + sizeof(record_head);
static_assert(sink_record_most + kRecordHead <= kOutBytes);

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
    size_t records_end;           // in *batch: the end of the last record, or 0
    unsigned long long untraced;  // messages dropped and not yet told
    held<kOutBytes> out;
    held<kErrBytes> err;
    wchar_t wide[kWideChars];
    // A record of a thread that does not hand its output over, rendered as
    // soon as it ends.
    char record[sink_record_most];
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

// Wakes the writer when it has told that it sleeps: a system call only when
// the writer has been idle, never while messages keep coming.
void wake_writer() {
    if (tuz_load(ring.sleeping) && tuz_exchange(ring.sleeping, false)) {
        tuz_semaphore_signal(ring.ready);
    }
}

// Shows the writer the first n bytes of the batch being filled.
void show(size_t n) {
    tuz_store(ring.visible[ring.handed % kBatches], n);
    wake_writer();
}

// Hands the first n bytes of batch b, for descriptor fd, to the writer;
// flushed when the producer is done for now.
void hand_over(held<kOutBytes> *b, size_t n, int fd, bool flushed = false) {
    b->used = n;
    const size_t k = ring.handed;
    ring.fds[k % kBatches] = fd;
    ring.flushed[k % kBatches] = flushed;
    tuz_store(ring.visible[k % kBatches], n);
    tuz_store(ring.handed, k + 1);
    wake_writer();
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
        // A line end within a record's bytes is none.
        const size_t from = s.records_end;
        const size_t last = std::string_view(h.bytes + from, h.used - from).rfind('\n');
        keep = last == std::string_view::npos ? h.used : from + last + 1;
    }
    const size_t end = h.used;
    hand_over(&h, keep, 1);
    // The writer reads only the bytes before keep, the rest stays ours.
    s.batch = take_batch();
    s.mark = 0;
    s.records_end = s.records_end > keep ? s.records_end - keep : 0;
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
        s.records_end = 0;
        s.dropping = s.batch == nullptr;
        s.out.used = 0;
        if (s.batch != nullptr) {
            tell_untraced(s);
        }
    }
    return s.dropping ? s.out : *s.batch;
}

// Hands the batch being filled over, if it holds anything; flushed when the
// thread is done for now.
void hand_batch(thread_sink &s, bool flushed = false) {
    if (s.batch != nullptr && s.batch->used != 0) {
        hand_over(s.batch, s.batch->used, 1, flushed);
        s.batch = nullptr;
        s.mark = 0;
        s.records_end = 0;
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

// How the writer looks for new messages while they keep coming: it sleeps
// this long at first, twice as long each time it finds none, up to the most;
// after the quiet time with none it tells the producer that it sleeps and
// waits to be woken.  So the producer makes no system call for its output
// while it prints a message at least every quiet time, and an idle daemon's
// writer is never woken.
const long kPollFirstNs = 50 * 1000;
const long kPollMostNs = 500 * 1000;
const long kQuietNs = 200 * 1000 * 1000;

long long monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Appends n bytes of text to the writer's own buffer, writing out its whole
// lines when it is full.
void append_text(held<kOutBytes> &h, const char *p, size_t n) {
    while (n > 0) {
        held<kOutBytes> &t = make_room<kOutBytes>(h, 1, n < kOutBytes ? n : kOutBytes);
        const size_t k = n < kOutBytes - t.used ? n : kOutBytes - t.used;
        memcpy(t.bytes + t.used, p, k);
        t.used += k;
        p += k;
        n -= k;
    }
}

// Bytes [from, to) of a batch for standard output, into the writer's own
// buffer: text as it is, and each record rendered by its function.
void render_batch(const char *b, size_t from, size_t to) {
    thread_sink &s = sink;
    while (from < to) {
        if (b[from] != 0) {
            const void *zero = memchr(b + from, 0, to - from);
            const size_t n = (zero != nullptr ? static_cast<const char *>(zero) - b : to) - from;
            append_text(s.out, b + from, n);
            from += n;
            continue;
        }
        record_head head;
        memcpy(&head, b + from + 1, sizeof head);
        head.render(b + from + kRecordHead, head.size);
        from += kRecordHead + head.size;
    }
}

// Writes what the writer holds, noting a failure for the producer.
void write_rendered() {
    thread_sink &s = sink;
    write_held(s.out, 1);
    if (s.failed) {
        s.failed = false;
        tuz_store(ring.failed, true);
    }
}

// True when batch k holds more than pos bytes for the writer, or is handed.
bool more_for_writer(size_t k, size_t pos) {
    return tuz_load(ring.handed) > k || tuz_load(ring.visible[k % kBatches]) > pos;
}

// Sleeps until the producer wakes it, unless something came in the
// meantime.
void sleep_writer(size_t k, size_t pos) {
    tuz_store(ring.sleeping, true);
    if (!more_for_writer(k, pos)) {
        tuz_semaphore_wait(ring.ready);
    } else if (!tuz_exchange(ring.sleeping, false)) {
        tuz_semaphore_wait(ring.ready);  // the producer's wake, already on its way
    }
}

// Where the writer is: in batch `written`, what it has rendered, and how it
// looks for more.
struct writer_state {
    size_t pos;      // bytes of the batch rendered
    bool fresh;      // rendered since the last poll
    long pause;      // the next poll's, in nanoseconds
    long long last;  // when something last came
};

// Something came: polls start again from the shortest pause.
void writer_busy(writer_state &w) {
    w.pause = kPollFirstNs;
    w.last = monotonic_ns();
}

// Writes what was rendered of batch k, which has been handed over, and moves
// on to the next.  After a batch that the producer flushed, it sleeps: the
// producer waits for something else now.
void finish_batch(writer_state &w, size_t k) {
    write_rendered();
    const bool flushed = ring.flushed[k % kBatches];
    tuz_store(ring.visible[k % kBatches], size_t{0});
    tuz_store(ring.written, k + 1);
    w.pos = 0;
    if (flushed) {
        sleep_writer(k + 1, 0);
        writer_busy(w);
    }
}

// Nothing new in batch k: what was rendered is written once a poll has
// found no more, so that a burst goes out in one write; then the writer
// polls again after a pause, or sleeps after the quiet time.
void wait_for_more(writer_state &w, size_t k) {
    if (!w.fresh) {
        write_rendered();
    }
    w.fresh = false;
    if (monotonic_ns() - w.last >= kQuietNs) {
        sleep_writer(k, w.pos);
        writer_busy(w);
        return;
    }
    const timespec t = {0, w.pause};
    nanosleep(&t, nullptr);
    w.pause = w.pause * 2 < kPollMostNs ? w.pause * 2 : kPollMostNs;
}

// The writer thread: renders and writes each batch in order, the batch
// being filled as far as its messages have ended.  A batch handed over is
// written as one write(2) when its text fits the buffer; a batch for
// standard error is written as it is.
void *write_r(void *) {
    sink.batching = true;
    writer_state w = {0, false, kPollFirstNs, monotonic_ns()};
    for (;;) {
        const size_t k = ring.written;
        const bool handed = tuz_load(ring.handed) > k;
        const size_t end = tuz_load(ring.visible[k % kBatches]);
        const held<kOutBytes> &b = ring.slots[k % kBatches];
        if (handed && ring.fds[k % kBatches] != 1) {
            write_rendered();
            if (!write_out(ring.fds[k % kBatches], b.bytes, end)) {
                tuz_store(ring.failed, true);
            }
            finish_batch(w, k);
        } else if (w.pos < end) {
            render_batch(b.bytes, w.pos, end);
            w.pos = end;
            w.fresh = true;
            writer_busy(w);
        } else if (handed) {
            finish_batch(w, k);
        } else {
            wait_for_more(w, k);
        }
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
        show(s.mark);
    }
}

void *sink_record_begin(size_t most) {
    thread_sink &s = sink;
    if (!s.handing) {
        return most <= sizeof s.record ? s.record : nullptr;
    }
    write_held(s.err, 2);
    held<kOutBytes> &h = out_of(s);
    if (s.dropping || most > sink_record_most) {
        return nullptr;
    }
    held<kOutBytes> &room = make_room(h, 1, kRecordHead + most);
    if (s.dropping) {
        return nullptr;
    }
    if (kOutBytes - room.used < kRecordHead + most) {
        // The message's text before it leaves a batch no room for the
        // record: the message is dropped, its text with it, and the count
        // is told in the next batch, before the next message kept.
        room.used = s.mark;
        if (s.mark != 0) {
            hand_over(&room, s.mark, 1);
        }
        s.batch = nullptr;
        s.dropping = true;
        s.out.used = 0;
        return nullptr;
    }
    return room.bytes + room.used + kRecordHead;
}

void sink_record_end(size_t n, sink_render render) {
    const int saved = errno;
    thread_sink &s = sink;
    if (!s.handing) {
        render(s.record, n);
        if (!s.batching) {
            write_lines(s.out, 1);
        }
    } else if (!s.dropping && s.batch != nullptr) {
        held<kOutBytes> &b = *s.batch;
        const record_head head = {static_cast<uint32_t>(n), render};
        b.bytes[b.used] = 0;
        memcpy(b.bytes + b.used + 1, &head, sizeof head);
        b.used += kRecordHead + n;
        s.records_end = b.used;
    }
    errno = saved;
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
        hand_batch(s, true);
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
