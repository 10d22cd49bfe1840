// Runs a program, never through a shell, and waits for it a bounded time.
//
// The program runs in a process group of its own, so that a kill at the
// end of its time reaches whatever it started, and nothing of the caller
// but the descriptors without FD_CLOEXEC (standard input, output and error)
// and the environment given.  Calls from one thread only: the wait reads
// the caller's wake descriptor, to which the caller's SIGCHLD handler
// writes a byte.
#ifndef TUZ_NET_TUZ_SCRIPT_H_
#define TUZ_NET_TUZ_SCRIPT_H_

// How a run ended.
struct script_end {
    int err;         // 0, or the errno of a fork that failed
    int status;      // waitpid's status of the program
    bool timed_out;  // killed, with its group, when its time ran out
};

// Runs path with argv and envp (each ended by nullptr) and waits until it
// ends, or for timeout_ms, after which it kills the program's process group
// and reaps it.  wake_fd is a non-blocking descriptor that becomes readable
// on SIGCHLD; its bytes are read and dropped.  A program that cannot be
// executed ends with status 127.
script_end script_run(const char *path, char *const argv[], char *const envp[], int timeout_ms,
                      int wake_fd);

// Waits up to timeout_ms for wake_fd to become readable, then reads and
// drops its bytes, so that each signal wakes one wait only.
void script_wake_wait(int wake_fd, int timeout_ms);

#endif  // TUZ_NET_TUZ_SCRIPT_H_
