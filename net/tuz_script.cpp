/*
 * Forks a program into a process group of its own and waits for it until a fixed deadline.
 * wait_until alternates a non-blocking waitpid with script_wake_wait, which sleeps until a
 * signal's byte arrives or the time left runs out. Past the deadline, script_run kills the group
 * and reaps the child.
 */
#include "net/tuz_script.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace {

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the child pid ends or the clock reaches deadline; true when
// it ended, with its status.
bool wait_until(pid_t pid, int64_t deadline, int wake_fd, int &status) {
    for (;;) {
        // Runs again after each wake's bytes are drained, so a child that ended meanwhile is seen
        // here; one that ends later leaves a new byte, which ends the next poll at once.
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid || (got == -1 && errno != EINTR)) {
            return true;
        }
        int64_t left = deadline - now_ms();
        if (left <= 0) {
            return false;
        }
        script_wake_wait(wake_fd, static_cast<int>(left));
    }
}

}  // namespace

script_end script_run(const char *path, char *const argv[], char *const envp[], int timeout_ms,
                      int wake_fd) {
    script_end end = {0, 0, false};
    int64_t deadline = now_ms() + timeout_ms;
    pid_t pid = fork();
    if (pid == -1) {
        end.err = errno;
        return end;
    }
    if (pid == 0) {
        setpgid(0, 0);
        execve(path, argv, envp);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(127);
    }
    // Set from both sides, so that the group exists whichever runs first.
    setpgid(pid, pid);
    if (!wait_until(pid, deadline, wake_fd, end.status)) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &end.status, 0) == -1 && errno == EINTR) {
        }
        end.timed_out = true;
    }
    return end;
}

void script_wake_wait(int wake_fd, int timeout_ms) {
    pollfd p = {wake_fd, POLLIN, 0};
    poll(&p, 1, timeout_ms);
    char bytes[64];
    while (read(wake_fd, bytes, sizeof bytes) > 0) {
    }
}
