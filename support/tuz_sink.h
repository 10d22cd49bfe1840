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
//    its line, or for sink_flush.  It waits for the descriptor: start-up
//    output is written before the service starts.
//  - A thread that batches keeps its standard output until sink_flush, or
//    until its buffer of 16 KiB cannot take the next text; it then writes
//    the whole lines it holds and keeps the unfinished one.  Its owner
//    flushes before it blocks and bounds what waits.
//  - Before a thread prints on standard error it writes all the standard
//    output it holds, so that the order of the two streams is kept.
//    Standard error is never batched.
//
// The console may stop taking output: a pipe nobody reads, a terminal
// paused with Ctrl-S, a journal that is busy or stopped.  The first thread
// that batches never waits for it, and makes no system call for its
// output while it prints.  It fills batches, where the other threads would
// write them, for a writer thread of the sink's own, through a ring of 32
// batches (512 KiB) that is all the two share; the writer renders and
// writes them in order and waits for the console in its place.  Its
// standard error goes through the same ring, in order with its standard
// output.  Its text comes in messages, each ended by sink_end_message (the
// trace of one DHCP message, say):
//  - Each message is shown to the writer as it ends, in the batch being
//    filled; the writer writes a batch once it is full or flushed, in one
//    write(2) when its text fits 16 KiB, and what it has of the batch being
//    filled once a poll finds no more.  While messages come at least every
//    0.2 s the writer polls for them, at most every 0.5 ms; then it sleeps
//    until the thread wakes it, which costs that thread a system call only
//    on the first message after the pause.  An idle daemon's writer sleeps.
//  - A message is kept or dropped whole.  A message whose text finds the
//    ring full is dropped, with all of its text: no half line, and no text
//    of another message in its place.
//  - The count of messages dropped is kept, and once the ring takes text
//    again, the line "!! trace: N messages not traced: the console was not
//    taking output" comes before the next message kept.
//  - A message longer than a batch is handed over in whole lines as the
//    batches fill: it alone can lose its end to a full ring (it is then
//    counted).
//  - So a console that stalls loses the messages printed while the ring and
//    the console's own buffer (a pipe's 64 KiB, a socket's) are full, and
//    nothing else; a writer that stalls costs the thread nothing until the
//    ring is full.
// A second thread that batches writes its batches itself, as above.
//
// What the process ending loses:
//  - exit(3) writes what the exiting thread holds, then waits until the
//    writer has written everything handed to it, the count of what was
//    dropped included: while the console takes no output, it waits.  Text
//    that any other thread holds is lost.
//  - A kill loses everything held by any thread and everything handed to
//    the writer and not yet written or rendered: at most the ring.
//
// A text that the current locale cannot convert is not printed (one longer
// than the buffer may be cut instead); a write that fails drops the text it
// held, and the next sink_flush of the thread whose text it was says so.
#ifndef TUZ_SUPPORT_TUZ_SINK_H_
#define TUZ_SUPPORT_TUZ_SINK_H_

#include <stdarg.h>
#include <stddef.h>
#include <wchar.h>

#include "support/tuz_counter.h"

// Prints on standard output.  The count of wide characters formatted, or -1
// when the format or an argument cannot be formatted.
int sink_print(const wchar_t *format, ...);
int sink_vprint(const wchar_t *format, va_list args);
// Prints on standard error, after the standard output this thread holds.
int sink_print_stderr(const wchar_t *format, ...);
int sink_vprint_stderr(const wchar_t *format, va_list args);
// Writes everything the calling thread holds, unfinished lines included;
// a thread that hands its output over ends its message and hands it over.
// 0, or -1 when a write of this thread failed since the last sink_flush.
int sink_flush();
// True when the calling thread holds text not yet written.
bool sink_pending();
// From now on the calling thread batches its standard output; the first
// thread to call it hands its output to the writer thread from then on.
void sink_batch();
// Ends the calling thread's message: the text it printed since the last
// end (or flush) is kept or dropped as one.  Does nothing for a thread that
// does not hand its output over.
void sink_end_message();
// A message may carry records besides text: bytes that are rendered into
// the message's text later, by whichever thread writes it.  The trace of a
// DHCP message is one: the datagram and what was decided about it, which
// the thread that handles messages only copies.
//  - A thread that hands its output over hands its records to the writer
//    thread, which renders each in its turn, between the texts printed
//    before and after it, by calling render there.
//  - Any other thread renders a record as soon as it ends.
// render prints with sink_print, reads nothing past the record's n bytes,
// and may run after the thread that made the record has moved on: a record
// holds no pointer into memory that the thread reuses.
typedef void (*sink_render)(const void *record, size_t n);
// The most bytes a record holds.
inline constexpr size_t sink_record_most = 16 * 1024 - 64;
// Room for a record of at most `most` bytes in the calling thread's
// message, to be ended by sink_record_end with nothing printed between the
// two.  Null when the message is dropped: the ring is full, as for text.
void *sink_record_begin(size_t most);
// Ends the record begun last, of which n bytes are in use, to be rendered
// by render.
void sink_record_end(size_t n, sink_render render);
// From now on every message dropped is also counted in *count (which
// outlives the process's output), by the thread that hands its output over
// and by no other.  Call it before that thread starts batching.
void sink_count_untraced(tuz_counter *count);

#endif  // TUZ_SUPPORT_TUZ_SINK_H_
