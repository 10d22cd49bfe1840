/*
 * Formats a wide format string and its arguments into plain ASCII bytes between out and end. The
 * main loop alternates copy_literal, which stops at a percent sign or the end of the format, with
 * one conversion built by integer, pad and append. A null output pointer stands for failure: pad
 * and append pass it on, so steps are chained without checks and the loop condition ends the run.
 * No terminator is written. On -1, part of the text may already be in out and some arguments may
 * be taken.
 */
#include "support/tuz_format.h"

#include <string.h>
#include <sys/types.h>

#include <cstddef>

namespace {

// The text from here to the next conversion, copied while it is ASCII.
// Null when it is not.
char *copy_literal(char *o, const char *end, const wchar_t *&f) {
    // f is the caller's own pointer and is left on the percent sign or terminator. A full buffer
    // fails only when another character is due, so text that fits exactly is accepted.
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
    // Compares with the room left instead of forming o + count, which could point past the buffer.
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
        // The cast turns a negative char or wchar_t into a large value, so bytes from 0x80 up are
        // refused whether char is signed or not.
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
        // The type read must match the type passed. Variadic char and short arguments arrive
        // promoted to int, so hh and h are read as int and narrowed afterwards: 300 under hhd
        // becomes 44.
        long long v = longs == 2   ? va_arg(*args, long long)
                      : longs == 1 ? va_arg(*args, long)
                      : longs == 3 ? va_arg(*args, ssize_t)
                                   : va_arg(*args, int);
        v = longs == -2 ? static_cast<signed char>(v) : longs == -1 ? static_cast<short>(v) : v;
        negative = v < 0;
        // Negated as unsigned, because the lowest long long has no positive counterpart and
        // negating it as signed would overflow.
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

}  // namespace

int tuz_format_ascii(char *out, const char *end, const wchar_t *f, va_list *args) {
    char *o = out;
    while (o != nullptr && (o = copy_literal(o, end, f)) != nullptr && *f != 0) {
        f++;
        if (*f == L'%') {
            f++;
            o = pad(o, end, 1, '%');
            continue;
        }
        bool left = false, zero = false;
        // Flags come in any order and may repeat. Leading zeros are used up here, so the width
        // that follows starts with a nonzero digit.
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
            // A field wider than the whole buffer cannot fit; stopping at the first such digit
            // also keeps width from overflowing on a long run of digits.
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
        // A format that ends within a conversion yields the terminator here and reaches the return
        // of -1 before f, now past the end, is read again.
        const wchar_t conversion = *f++;
        char digits[24];
        // Digits are produced lowest first, so they are stored backwards from the end of the
        // array. A 64-bit value takes at most 20 decimal digits, which fit in the 24.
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
                // The body runs once even for 0, so that zero prints as a single digit.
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
            // Both lengths count characters, and append writes one byte for each, so the padding
            // comes out right for either string type.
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
        // The sign takes a place in the width. For -42, %5d has fill 2 and gives two spaces before
        // the sign, while %05d writes the sign first and gives -0042. With both flags, left wins
        // and the fill is spaces after the digits.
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
