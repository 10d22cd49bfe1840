#include "tests/common/capture.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/tuz_sink.h"

namespace tuz_test {

namespace {

// Reads both pipes to their end, in turns, so that neither can fill up and
// block the child while the other is drained.
void drain(int out_fd, int err_fd, captured &c) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *dest[2] = {&c.out, &c.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            return;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                dest[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

}  // namespace

captured capture(const std::function<void()> &fn) {
    captured c{{}, {}, -1};
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return c;
    }
    // Nothing the parent holds may reach the child's pipes.
    sink_flush();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        // freopen drops the orientation that the parent's narrow output gave.
        if (freopen(nullptr, "w", stdout) == nullptr || freopen(nullptr, "w", stderr) == nullptr) {
            _exit(127);
        }
        fn();
        exit(0);  // flushes the streams, and the sink's exit handler flushes it
    }
    close(out[1]);
    close(err[1]);
    drain(out[0], err[0], c);
    int status = 0;
    waitpid(pid, &status, 0);
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return c;
}

std::vector<std::string> record_writes(
    const std::function<void()> &fn,
    const std::function<bool(const std::vector<std::string> &)> &done) {
    std::vector<std::string> records;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) {
        return records;
    }
    // Room for a whole batch in one datagram: macOS takes no datagram longer
    // than the send buffer, 2 KiB by default.
    const int room = 256 * 1024;
    for (int fd : fds) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    sink_flush();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        fn();
        exit(0);  // through the sink's exit handler, which writes what it holds
    }
    close(fds[1]);
    static char buf[1 << 17];
    struct pollfd p = {fds[0], POLLIN, 0};
    // A datagram socket has no end of file: the child's end shows as its
    // exit, after which whatever it wrote is queued already.
    bool ended = false;
    for (int waited = 0; waited < 20000 && !(done && done(records));) {
        if (!ended && poll(&p, 1, 100) == 0) {
            waited += 100;
            ended = waitpid(pid, nullptr, WNOHANG) == pid;
            continue;
        }
        const ssize_t n = recv(fds[0], buf, sizeof buf, ended ? MSG_DONTWAIT : 0);
        if (n < 0) {
            break;
        }
        records.emplace_back(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return records;
}

}  // namespace tuz_test
