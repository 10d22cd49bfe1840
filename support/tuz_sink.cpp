#include "support/tuz_sink.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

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

// One thread's sink.  Zero-initialised and trivially destructible, so it
// needs no guard on access and is still there while exit() runs the
// handler below.
struct thread_sink {
    bool batching;
    bool failed;  // a write failed since the last sink_flush
    held<kOutBytes> out;
    held<kErrBytes> err;
    wchar_t wide[kWideChars];
};

thread_local thread_sink sink;

// Writes n bytes on fd.  A write cut short goes on with the rest; a failing
// one drops it and is noted.
void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            sink.failed = true;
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
// a line too long for the buffer.
template <size_t N>
void make_room(held<N> &h, int fd, size_t least) {
    if (N - h.used < least) {
        write_lines(h, fd);
    }
    if (N - h.used < least) {
        write_held(h, fd);
    }
}

// Appends n wide characters as the locale's multibyte text.  False when a
// character cannot be converted; the text before it stays.
template <size_t N>
bool put(held<N> &h, int fd, const wchar_t *text, size_t n) {
    const wchar_t *end = text + n;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    while (text != nullptr && text < end) {
        make_room(h, fd, MB_LEN_MAX);
        const size_t k = wcsnrtombs(h.bytes + h.used, &text, static_cast<size_t>(end - text),
                                    N - h.used, &state);
        if (k == static_cast<size_t>(-1)) {
            return false;
        }
        h.used += k;  // text is null once a null character ended it
    }
    return true;
}

// The text from here to the next conversion, copied while it is ASCII.
// Null when it is not.
char *copy_literal(char *o, const char *end, const wchar_t *&f) {
    for (; *f != 0 && *f != L'%'; f++) {
        if (o == end || static_cast<unsigned>(*f) >= 0x80) {
            return nullptr;
        }
        *o++ = static_cast<char>(*f);
    }
    return o;
}

// Appends count copies of c, or text of length n; null when it does not fit.
char *pad(char *o, const char *end, size_t count, char c) {
    if (o == nullptr || count > static_cast<size_t>(end - o)) {
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        *o++ = c;
    }
    return o;
}

template <typename C>
char *append(char *o, const char *end, const C *text, size_t n) {
    if (o == nullptr || n > static_cast<size_t>(end - o)) {
        return nullptr;
    }
    for (size_t i = 0; i < n; i++) {
        if (static_cast<unsigned>(text[i]) >= 0x80) {
            return nullptr;
        }
        *o++ = static_cast<char>(text[i]);
    }
    return o;
}

// Takes the integer argument of a conversion; for d and i its magnitude,
// with negative set.  longs: -2 hh, -1 h, 0 none, 1 l, 2 ll, 3 z.
unsigned long long integer(va_list *args, int longs, bool is_signed, bool &negative) {
    if (is_signed) {
        long long v = longs == 2   ? va_arg(*args, long long)
                      : longs == 1 ? va_arg(*args, long)
                      : longs == 3 ? va_arg(*args, ssize_t)
                                   : va_arg(*args, int);
        v = longs == -2 ? static_cast<signed char>(v) : longs == -1 ? static_cast<short>(v) : v;
        negative = v < 0;
        return negative ? 0 - static_cast<unsigned long long>(v)
                        : static_cast<unsigned long long>(v);
    }
    unsigned long long v = longs == 2   ? va_arg(*args, unsigned long long)
                           : longs == 1 ? va_arg(*args, unsigned long)
                           : longs == 3 ? va_arg(*args, size_t)
                                        : va_arg(*args, unsigned);
    negative = false;
    return longs == -2   ? static_cast<unsigned char>(v)
           : longs == -1 ? static_cast<unsigned short>(v)
                         : v;
}

// Formats into [out, end), as vswprintf would but straight into the bytes
// of an ASCII text, the conversions that the daemon's texts use: d, i, u,
// x, X, s, ls and %%, with the flags - and 0, a width and the lengths hh,
// h, l, ll and z.  Setting up vswprintf's string stream costs more than
// these take to format.  The count of characters; -1, leaving the text to
// vswprintf, for any other conversion, flag or length, for a precision, for
// a text that is not all ASCII (it needs the locale's conversion) or a null
// string, and for a text that does not fit.
int format_ascii(char *out, const char *end, const wchar_t *f, va_list *args) {
    char *o = out;
    while (o != nullptr && (o = copy_literal(o, end, f)) != nullptr && *f != 0) {
        f++;
        if (*f == L'%') {
            f++;
            o = pad(o, end, 1, '%');
            continue;
        }
        bool left = false, zero = false;
        for (;; f++) {
            if (*f == L'-') {
                left = true;
            } else if (*f == L'0') {
                zero = true;
            } else {
                break;
            }
        }
        size_t width = 0;
        while (*f >= L'0' && *f <= L'9') {
            width = width * 10 + static_cast<size_t>(*f++ - L'0');
            if (width > static_cast<size_t>(end - out)) {
                return -1;
            }
        }
        int longs = 0;
        if (*f == L'h') {
            longs = f[1] == L'h' ? -2 : -1;
            f += -longs;
        } else if (*f == L'l') {
            longs = f[1] == L'l' ? 2 : 1;
            f += longs;
        } else if (*f == L'z') {
            longs = 3;
            f++;
        }
        const wchar_t conversion = *f++;
        char digits[24];
        char *text = digits + sizeof digits;
        size_t n = 0;
        bool negative = false;
        if (conversion == L'd' || conversion == L'i' || conversion == L'u' || conversion == L'x' ||
            conversion == L'X') {
            unsigned long long v =
                integer(args, longs, conversion == L'd' || conversion == L'i', negative);
            // Constant divisors: a division by a variable base would cost
            // more than all the rest of the formatting.
            if (conversion == L'x' || conversion == L'X') {
                const char *glyphs = conversion == L'X' ? "0123456789ABCDEF" : "0123456789abcdef";
                do {
                    *--text = glyphs[v & 15];
                    v >>= 4;
                } while (v != 0);
            } else {
                do {
                    *--text = static_cast<char>('0' + v % 10);
                    v /= 10;
                } while (v != 0);
            }
            n = static_cast<size_t>(digits + sizeof digits - text);
        } else if (conversion == L's' && !zero && (longs == 0 || longs == 1)) {
            const void *string = va_arg(*args, const void *);
            if (string == nullptr) {
                return -1;
            }
            const size_t length = longs == 1 ? wcslen(static_cast<const wchar_t *>(string))
                                             : strlen(static_cast<const char *>(string));
            const size_t fill = width > length ? width - length : 0;
            o = left ? o : pad(o, end, fill, ' ');
            o = longs == 1 ? append(o, end, static_cast<const wchar_t *>(string), length)
                           : append(o, end, static_cast<const char *>(string), length);
            o = left ? pad(o, end, fill, ' ') : o;
            continue;
        } else {
            return -1;
        }
        const size_t fill = width > n + negative ? width - n - negative : 0;
        if (!left && !zero) {
            o = pad(o, end, fill, ' ');
        }
        o = negative ? pad(o, end, 1, '-') : o;
        if (!left && zero) {
            o = pad(o, end, fill, '0');
        }
        o = append(o, end, text, n);
        if (left) {
            o = pad(o, end, fill, ' ');
        }
    }
    return o == nullptr ? -1 : static_cast<int>(o - out);
}

// Room made for a text before it is formatted straight into the buffer.  A
// longer one goes through vswprintf.
const size_t kInPlaceBytes = 512;

// Formats and appends; the count of wide characters, or -1.
template <size_t N>
int format(held<N> &h, int fd, const wchar_t *fmt, va_list args) {
    make_room(h, fd, kInPlaceBytes);
    va_list copy;
    va_copy(copy, args);
    int n = format_ascii(h.bytes + h.used, h.bytes + N, fmt, &copy);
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

// Whatever the exiting thread holds is written as the process exits.
void flush_on_exit() {
    sink_flush();
}
const int flush_registered = atexit(flush_on_exit);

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

int sink_flush() {
    const int saved = errno;
    thread_sink &s = sink;
    write_held(s.err, 2);
    write_held(s.out, 1);
    const int result = s.failed ? -1 : 0;
    s.failed = false;
    errno = saved;
    return result;
}

bool sink_pending() {
    return sink.out.used != 0 || sink.err.used != 0;
}

void sink_batch() {
    sink.batching = true;
}
