#include "readers/tuz_script.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace {

const int kReapMs = 1000;

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the child pid ends or the clock reaches deadline; true when
// it ended, with its status.
bool wait_until(pid_t pid, int64_t deadline, int wake_fd, int &status) {
    for (;;) {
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

// In the child, between fork and exec: only async-signal-safe calls.  The
// handlers of the caller went with the exec anyway; what it ignores or
// blocks would stay.
[[noreturn]] void exec_child(const char *path, char *const argv[], char *const envp[]) {
    setpgid(0, 0);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int signo = 1; signo < NSIG; signo++) {
        sigaction(signo, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDONLY);
    if (null == -1 || dup2(null, STDIN_FILENO) == -1) {
        _exit(127);
    }
    if (null != STDIN_FILENO) {
        close(null);
    }
    execve(path, argv, envp);
    _exit(127);
}

// Ends the program pid, and its group, when its time ran out; reaps it
// within kReapMs.
void kill_child(pid_t pid, int wake_fd, script_end &end) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    end.timed_out = true;
    end.reaped = wait_until(pid, now_ms() + kReapMs, wake_fd, end.status);
    if (!end.reaped) {
        end.status = 0;
    }
}

}  // namespace

script_end script_run(const char *path, char *const argv[], char *const envp[], int timeout_ms,
                      int wake_fd) {
    script_end end = {0, 0, false, true};
    // A program that an earlier run could not reap within its time.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    int64_t deadline = now_ms() + timeout_ms;
    // Blocked across the fork, so that no handler of the caller's runs in
    // the child before it sets every signal to its default.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    pid_t pid = fork();
    if (pid == 0) {
        exec_child(path, argv, envp);
    }
    const int err = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid == -1) {
        end.err = err;
        return end;
    }
    // Set from both sides, so that the group exists whichever runs first.
    setpgid(pid, pid);
    if (!wait_until(pid, deadline, wake_fd, end.status)) {
        kill_child(pid, wake_fd, end);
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

void script_close_inherited() {
    const long max = sysconf(_SC_OPEN_MAX);
    for (int fd = STDERR_FILENO + 1; fd < max; fd++) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && (flags & FD_CLOEXEC) == 0) {
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

const char *script_unsafe(const char *path) {
    struct stat st;
    if (stat(path, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "is writable by its group or others";
    }
    char folder[4096];
    const char *slash = strrchr(path, '/');
    size_t len = slash == nullptr ? 1 : slash == path ? 1 : static_cast<size_t>(slash - path);
    if (len >= sizeof folder) {
        return nullptr;
    }
    memcpy(folder, slash == nullptr ? "." : path, len);
    folder[len] = 0;
    if (stat(folder, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "is in a folder writable by its group or others";
    }
    return nullptr;
}
