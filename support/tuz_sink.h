// The console sink: every text the daemon prints reaches standard output or
// standard error through here.
//
// A print takes the same wide format strings and arguments as wprintf, so a
// narrow string is printed with "%s" and a wide one with "%ls".  The text is
// formatted, converted to the multibyte text of the current locale and
// written with write(2) on descriptor 1 or 2.  Each thread keeps its output
// in buffers of its own: printing takes no lock, and a thread's lines reach
// the descriptor whole, in one write(2) each time, never mixed with another
// thread's.
//
// When a thread's text is written:
//  - A thread that does not batch (every thread, until it calls sink_batch)
//    writes its lines as each print ends one, all the whole lines it holds
//    in one write(2).  Text after the last line end waits for the rest of
//    its line, or for sink_flush.
//  - A thread that batches keeps its standard output until sink_flush, or
//    until its buffer of 16 KiB cannot take the next text; it then writes
//    the whole lines it holds and keeps the unfinished one.  Its owner
//    flushes before it blocks and bounds what waits.
//  - Before a thread prints on standard error it writes all the standard
//    output it holds, so that the order of the two streams is kept.
//    Standard error is never batched.
//  - exit(3) writes what the exiting thread holds.  Text held by any other
//    thread is lost when the process ends, and so is everything held when
//    it is killed.
//
// A text that the current locale cannot convert is not printed (one longer
// than the buffer may be cut instead); a write that fails drops the text it
// held, and the next sink_flush says so.
#ifndef TUZ_SUPPORT_TUZ_SINK_H_
#define TUZ_SUPPORT_TUZ_SINK_H_

#include <stdarg.h>
#include <wchar.h>

// Prints on standard output.  The count of wide characters formatted, or -1
// when the format or an argument cannot be formatted.
int sink_print(const wchar_t *format, ...);
int sink_vprint(const wchar_t *format, va_list args);
// Prints on standard error, after the standard output this thread holds.
int sink_print_stderr(const wchar_t *format, ...);
int sink_vprint_stderr(const wchar_t *format, va_list args);
// Writes everything the calling thread holds, unfinished lines included.
// 0, or -1 when a write of this thread failed since the last sink_flush.
int sink_flush();
// True when the calling thread holds text not yet written.
bool sink_pending();
// From now on the calling thread batches its standard output.
void sink_batch();

#endif  // TUZ_SUPPORT_TUZ_SINK_H_
