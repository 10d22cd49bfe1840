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

// A conversion as its format gives it: the flags - and 0, the width, the
// length (as integer's longs) and the conversion's letter.
struct conversion_spec {
    bool left;
    bool zero;
    size_t width;
    int longs;
    wchar_t conversion;
};

// Reads a conversion from just after its '%'.  False for a width wider than
// room, which no text can fill.
bool read_spec(const wchar_t *&f, size_t room, conversion_spec &c) {
    c = conversion_spec{false, false, 0, 0, 0};
    for (;; f++) {
        if (*f == L'-') {
            c.left = true;
        } else if (*f == L'0') {
            c.zero = true;
        } else {
            break;
        }
    }
    while (*f >= L'0' && *f <= L'9') {
        c.width = c.width * 10 + static_cast<size_t>(*f++ - L'0');
        if (c.width > room) {
            return false;
        }
    }
    if (*f == L'h') {
        c.longs = f[1] == L'h' ? -2 : -1;
        f += -c.longs;
    } else if (*f == L'l') {
        c.longs = f[1] == L'l' ? 2 : 1;
        f += c.longs;
    } else if (*f == L'z') {
        c.longs = 3;
        f++;
    }
    c.conversion = *f++;
    return true;
}

bool is_integer(wchar_t conversion) {
    return conversion == L'd' || conversion == L'i' || conversion == L'u' || conversion == L'x' ||
           conversion == L'X';
}

// Writes v's digits in the conversion's base, ending at end; their start.
char *digits_of(unsigned long long v, wchar_t conversion, char *end) {
    // Constant divisors: a division by a variable base would cost more than
    // all the rest of the formatting.
    if (conversion == L'x' || conversion == L'X') {
        const char *glyphs = conversion == L'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            *--end = glyphs[v & 15];
            v >>= 4;
        } while (v != 0);
    } else {
        do {
            *--end = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
    }
    return end;
}

// An integer conversion, its sign and its padding; null when it does not fit.
char *put_integer(char *o, const char *end, const conversion_spec &c, va_list *args) {
    bool negative = false;
    const unsigned long long v =
        integer(args, c.longs, c.conversion == L'd' || c.conversion == L'i', negative);
    char digits[24];
    const char *text = digits_of(v, c.conversion, digits + sizeof digits);
    const size_t n = static_cast<size_t>(digits + sizeof digits - text);
    const size_t fill = c.width > n + negative ? c.width - n - negative : 0;
    if (!c.left && !c.zero) {
        o = pad(o, end, fill, ' ');
    }
    o = negative ? pad(o, end, 1, '-') : o;
    if (!c.left && c.zero) {
        o = pad(o, end, fill, '0');
    }
    o = append(o, end, text, n);
    return c.left ? pad(o, end, fill, ' ') : o;
}

// A string conversion, narrow or wide, and its padding; null when it does
// not fit or the string is null.
char *put_string(char *o, const char *end, const conversion_spec &c, va_list *args) {
    const void *string = va_arg(*args, const void *);
    if (string == nullptr) {
        return nullptr;
    }
    const bool wide = c.longs == 1;
    const size_t length = wide ? wcslen(static_cast<const wchar_t *>(string))
                               : strlen(static_cast<const char *>(string));
    const size_t fill = c.width > length ? c.width - length : 0;
    o = c.left ? o : pad(o, end, fill, ' ');
    o = wide ? append(o, end, static_cast<const wchar_t *>(string), length)
             : append(o, end, static_cast<const char *>(string), length);
    return c.left ? pad(o, end, fill, ' ') : o;
}

// One conversion, from just after its '%'; null for one that this
// formatter leaves to vswprintf, and for one that does not fit.
char *put_conversion(char *o, const char *end, size_t room, const wchar_t *&f, va_list *args) {
    if (*f == L'%') {
        f++;
        return pad(o, end, 1, '%');
    }
    conversion_spec c;
    if (!read_spec(f, room, c)) {
        return nullptr;
    }
    if (is_integer(c.conversion)) {
        return put_integer(o, end, c, args);
    }
    if (c.conversion == L's' && !c.zero && (c.longs == 0 || c.longs == 1)) {
        return put_string(o, end, c, args);
    }
    return nullptr;
}

}  // namespace

int tuz_format_ascii(char *out, const char *end, const wchar_t *f, va_list *args) {
    const size_t room = static_cast<size_t>(end - out);
    char *o = out;
    while (o != nullptr && (o = copy_literal(o, end, f)) != nullptr && *f != 0) {
        f++;
        o = put_conversion(o, end, room, f, args);
    }
    return o == nullptr ? -1 : static_cast<int>(o - out);
}
