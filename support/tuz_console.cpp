/*
 * Prints error reports and durations through the console sink. The report functions add strerror's
 * text and hand the code back, so that a caller can report and return it in one statement. Both
 * duration printers take their fields from split and drop the leading hour and minute fields that
 * are zero.
 */
#include "support/tuz_console.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "support/tuz_sink.h"

int print_format_message(int code, const wchar_t *text) {
    sink_print(L"%u %ls%s", static_cast<unsigned>(code), text, strerror(code));
    return code;
}

int print_format_inline(int code, const wchar_t *text) {
    if (text != nullptr) {
        sink_print(L"%ls\n", text);
    }
    sink_print(L"   ^ERROR: %u, %s\n\n", static_cast<unsigned>(code), strerror(code));
    return code;
}

int print_format_stderr(int code, const wchar_t *text) {
    if (text != nullptr) {
        sink_print_stderr(L"%ls\n", text);
    }
    sink_print_stderr(L"   ^ERROR: %u, %s\n\n", static_cast<unsigned>(code), strerror(code));
    return code;
}

namespace {

// A duration split as both time functions print it.  The hour count is held
// in 16 bits and wraps at 65,536 hours.
struct duration {
    uint16_t hours;
    unsigned long long rest;  // within the hour
    int minutes;
    int seconds;
    long long millis;
};

// Each field comes from the remainder of the one above it: 3723004 ms is 1 hour with rest 123004,
// which is 2 minutes, 3 seconds and 4 ms.
duration split(unsigned long long ms) {
    duration d;
    d.hours = static_cast<uint16_t>(ms / 3600000);
    d.rest = ms % 3600000;
    d.minutes = static_cast<int>(d.rest / 60000);
    d.seconds = static_cast<int>(d.rest % 60000 / 1000);
    d.millis = static_cast<long long>(d.rest % 60000 % 1000);
    return d;
}

}  // namespace

int print_time(unsigned long long ms) {
    duration d = split(ms);
    if (d.hours != 0) {
        return sink_print(L"%2d:%02d:%02d.%03lld [hh:mm:ss.ms]", static_cast<int>(d.hours),
                          d.minutes, d.seconds, d.millis);
    }
    // The minute form starts at exactly one minute: 60000 prints as 1:00.000, while 59999 still
    // prints as 59.999 s.
    if (d.rest >= 60000) {
        return sink_print(L"%2d:%02d.%03lld [mm:ss.ms]", d.minutes, d.seconds, d.millis);
    }
    return sink_print(L"%2d.%03lld s ", d.seconds, d.millis);
}

int print_time_short(unsigned long long ms) {
    duration d = split(ms);
    // Integer division cuts, so 59999 ms shows 59.9 and the seconds never need a carry.
    long long tenths = d.millis / 100;
    if (d.hours != 0) {
        return sink_print(L"%2d:%02d:%02d.%lld ", static_cast<int>(d.hours), d.minutes, d.seconds,
                          tenths);
    }
    if (d.rest >= 60000) {
        return sink_print(L"%2d:%02d.%lld ", d.minutes, d.seconds, tenths);
    }
    return sink_print(L"%2d.%lld ", d.seconds, tenths);
}

int redirect_stdout_to_stderr() {
    // Only what is written to fd 1 from here on moves; the result is 1, or -1 on failure.
    return dup2(fileno(stderr), 1);
}
