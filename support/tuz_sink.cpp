#include "support/tuz_sink.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// A batch holds at most this much; so does one write(2).
const size_t kOutBytes = 16 * 1024;
// Standard error waits only for the end of its line.
const size_t kErrBytes = 1024;
// Wide characters formatted in place; a longer text is formatted on the heap.
const size_t kWideChars = 512;
// The longest text printed at all, in wide characters.
const size_t kMostWideChars = 1024 * 1024;

// Text that waits for its descriptor.
template <size_t N>
struct held {
    size_t used;
    char bytes[N];
};

// One thread's sink.  Zero-initialised and trivially destructible, so it
// needs no guard on access and is still there while exit() runs the
// handler below.
struct thread_sink {
    bool batching;
    held<kOutBytes> out;
    held<kErrBytes> err;
    wchar_t wide[kWideChars];
};

thread_local thread_sink sink;

// Writes n bytes on fd.  A write cut short goes on with the rest; a failing
// one drops it.
void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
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
    const char *last = static_cast<const char *>(memrchr(h.bytes, '\n', h.used));
    if (last == nullptr) {
        return;
    }
    const size_t n = static_cast<size_t>(last + 1 - h.bytes);
    write_all(fd, h.bytes, n);
    h.used -= n;
    memmove(h.bytes, h.bytes + n, h.used);
}

// Makes room for at least one multibyte character: the whole lines go, and
// so does a line too long for the buffer.
template <size_t N>
void make_room(held<N> &h, int fd) {
    if (N - h.used < MB_LEN_MAX) {
        write_lines(h, fd);
    }
    if (N - h.used < MB_LEN_MAX) {
        write_held(h, fd);
    }
}

// Appends n wide characters as the locale's multibyte text.  ASCII is the
// same bytes in every locale, so it is copied; from the first other
// character on, the rest is converted.  False when a character cannot be
// converted; the text before it stays.
template <size_t N>
bool put(held<N> &h, int fd, const wchar_t *text, size_t n) {
    const wchar_t *end = text + n;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    bool ascii = true;
    while (text < end) {
        make_room(h, fd);
        char *dst = h.bytes + h.used;
        const size_t room = N - h.used;
        size_t k = 0;
        if (ascii) {
            while (k < room && text < end && static_cast<unsigned>(*text) < 0x80) {
                dst[k++] = static_cast<char>(*text++);
            }
            ascii = text == end || k == room;
        } else {
            k = wcsnrtombs(dst, &text, static_cast<size_t>(end - text), room, &state);
            if (k == static_cast<size_t>(-1)) {
                return false;
            }
            if (text == nullptr) {  // a null character ends the text
                h.used += k;
                return true;
            }
        }
        h.used += k;
    }
    return true;
}

// Formats and appends; the count of wide characters, or -1.
template <size_t N>
int format(held<N> &h, int fd, const wchar_t *fmt, va_list args) {
    if (wcschr(fmt, L'%') == nullptr) {
        const size_t n = wcslen(fmt);
        return put(h, fd, fmt, n) ? static_cast<int>(n) : -1;
    }
    va_list copy;
    va_copy(copy, args);
    int n = vswprintf(sink.wide, kWideChars, fmt, copy);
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

// Whatever the exiting thread holds is written as the process exits.
const int flush_at_exit = atexit(sink_flush);

}  // namespace

int sink_vprint(const wchar_t *format_, va_list args) {
    const int saved = errno;
    thread_sink &s = sink;
    write_held(s.err, 2);
    const int n = format(s.out, 1, format_, args);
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
    write_held(s.out, 1);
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

void sink_flush() {
    const int saved = errno;
    thread_sink &s = sink;
    write_held(s.err, 2);
    write_held(s.out, 1);
    errno = saved;
}

bool sink_pending() {
    return sink.out.used != 0 || sink.err.used != 0;
}

void sink_batch() {
    sink.batching = true;
}
