// Runs a program, never through a shell, and waits for it a bounded time.
//
// The program starts with nothing of the caller's but what it is given:
//  - standard input from /dev/null, standard output and error the caller's;
//  - no other descriptor, once the caller has marked those it was given
//    close-on-exec (script_close_inherited), as it opens its own;
//  - every signal at its default action and none blocked, whatever the
//    caller ignores, handles or blocks;
//  - the environment given, and nothing else.
// It runs in a process group of its own, so that a kill at the end of its
// time reaches whatever it started.  Calls from one thread only: the wait
// reads the caller's wake descriptor, to which the caller's SIGCHLD handler
// writes a byte.
#ifndef TUZ_READERS_TUZ_SCRIPT_H_
#define TUZ_READERS_TUZ_SCRIPT_H_

// How a run ended.
struct script_end {
    int err;         // 0, or the errno of a fork that failed
    int status;      // waitpid's status of the program; 0 when it was not reaped
    bool timed_out;  // killed, with its group, when its time ran out
    bool reaped;     // its end was seen; else it is reaped by a later run
};

// Runs path with argv and envp (each ended by nullptr) and waits until it
// ends, or for timeout_ms, after which it kills the program itself and its
// process group (a program that left its group is still ended) and waits
// for it at most a second more.  wake_fd is a non-blocking descriptor that
// becomes readable on SIGCHLD; its bytes are read and dropped.  A program
// that cannot be executed ends with status 127.
script_end script_run(const char *path, char *const argv[], char *const envp[], int timeout_ms,
                      int wake_fd);

// Waits up to timeout_ms for wake_fd to become readable, then reads and
// drops its bytes, so that each signal wakes one wait only.
void script_wake_wait(int wake_fd, int timeout_ms);

// Marks every descriptor above standard error that this process was given
// close-on-exec, so that no program it runs inherits one.  Once, at start.
void script_close_inherited();

// Why the program at path must not be run: its group or others can write
// it or the folder that holds it, and so make it run what they want ("is
// writable by its group or others", ...); nullptr when neither can, or when
// it cannot be looked at (its runs then fail and say why).
const char *script_unsafe(const char *path);

#endif  // TUZ_READERS_TUZ_SCRIPT_H_
