// Console reports and durations, printed through the console sink
// (support/tuz_sink.h).
//
// A report is "   ^ERROR: %u, %s\n\n" with the code (so -1 prints as
// 4294967295) and strerror's text for it, after an optional line with the
// caller's text.  The report functions return the code they were given.
#ifndef TUZ_SUPPORT_TUZ_CONSOLE_H_
#define TUZ_SUPPORT_TUZ_CONSOLE_H_

#include <wchar.h>

// "%u %ls%s" on standard output: code, text, message text.  text not null.
int print_format_message(int code, const wchar_t *text);
// text on a line of its own (skipped when null), then the report line and an
// empty line, on standard output.
int print_format_inline(int code, const wchar_t *text);
// The same on standard error.
int print_format_stderr(int code, const wchar_t *text);
// ms as a duration with milliseconds (seconds, minute or hour form), ending
// no line; the wide print's result.  Hours wrap at 65,536.
int print_time(unsigned long long ms);
// The same with tenths of a second, cut, not rounded.
int print_time_short(unsigned long long ms);
// Makes fd 1 a duplicate of standard error's; dup2's result.
int redirect_stdout_to_stderr();

#endif  // TUZ_SUPPORT_TUZ_CONSOLE_H_
