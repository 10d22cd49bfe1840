// The console's fast formatter: the wide printf formats of the daemon's
// texts, formatted straight into ASCII bytes.
#ifndef TUZ_SUPPORT_TUZ_FORMAT_H_
#define TUZ_SUPPORT_TUZ_FORMAT_H_

#include <stdarg.h>
#include <wchar.h>

// Formats into [out, end), as vswprintf would but straight into the bytes
// of an ASCII text, the conversions that the daemon's texts use: d, i, u,
// x, X, s, ls and %%, with the flags - and 0, a width and the lengths hh,
// h, l, ll and z.  Setting up vswprintf's string stream costs more than
// these take to format.  The count of characters; -1, leaving the text to
// vswprintf, for any other conversion, flag or length, for a precision, for
// a text that is not all ASCII (it needs the locale's conversion) or a null
// string, and for a text that does not fit.
int tuz_format_ascii(char *out, const char *end, const wchar_t *f, va_list *args);

#endif  // TUZ_SUPPORT_TUZ_FORMAT_H_
