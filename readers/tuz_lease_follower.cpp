/*
 * Polls the lease file and turns the difference between two looks into script runs and a fresh
 * hosts file. lease_follower_run sets up the signal pipe, then repeats look(), which reads a copy
 * of the file, dates its clock, builds a view of the leases, settles names, works out the calls,
 * and only then writes and runs. The signal handler shares just some flags and the pipe's write
 * end with that loop, so printing and process work stay outside it. What must last from one look
 * to the next lives in a single struct follower.
 */
#include "readers/tuz_lease_follower.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "readers/tuz_hosts_file.h"
#include "readers/tuz_lease_events.h"
#include "readers/tuz_lease_table.h"
#include "readers/tuz_name_owners.h"
#include "readers/tuz_script.h"
#include "support/tuz_sink.h"
#include "tuz_config.h"

namespace {

const int kLookMs = 100;
// Both limits are in milliseconds; report() divides this one by 1000, so 10000 is shown as 10 s.
const int kScriptMs = 10000;

// Set in the handler and read by the loops, so it needs a type that a signal cannot leave half
// written, and volatile so that each test reads it again.
volatile sig_atomic_t stopping = 0;
int wake_write = -1;

// Signals that end nothing: the settings are compiled in, so there is
// nothing to reload, and a script written for another server may send one
// to its parent (kill -HUP $PPID).  Each is said once.
struct ignored_signal {
    int signo;
    const char *name;
};
const ignored_signal kIgnored[] = {
    {SIGHUP, "SIGHUP"},   {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},
};
const size_t kIgnoredCount = sizeof kIgnored / sizeof kIgnored[0];
// Index i means the same signal here, in kIgnored and in said. The handler only sets received, and
// say_ignored only sets said.
volatile sig_atomic_t received[kIgnoredCount];
bool said[kIgnoredCount];

// Wakes the wait between looks, or the wait for a script.
void on_signal(int signo) {
    // The write below can change errno, and the handler may run between a failed call and the code
    // that reads its errno.
    int saved = errno;
    if (signo == SIGTERM || signo == SIGINT) {
        stopping = 1;
    }
    for (size_t i = 0; i < kIgnoredCount; i++) {
        if (kIgnored[i].signo == signo) {
            received[i] = 1;
        }
    }
    // SIGCHLD sets no flag, so this byte is all that tells of it. The write end does not block:
    // when the pipe is full the write fails, which loses nothing, since the bytes already there
    // wake the reader.
    char byte = 0;
    (void)!write(wake_write, &byte, 1);
    errno = saved;
}

// One line for the first of each signal that ends nothing.
void say_ignored() {
    for (size_t i = 0; i < kIgnoredCount; i++) {
        // received stays set for good; said is what holds back a second line.
        if (received[i] != 0 && !said[i]) {
            sink_print_stderr(L"tuz_dhcpd: %s ignored: only SIGTERM or SIGINT ends the follower\n",
                              kIgnored[i].name);
            said[i] = true;
        }
    }
}

// Returns -1 at the first call that fails, with errno left as that call set it. Without O_NONBLOCK
// a handler could hang on a full pipe; without FD_CLOEXEC a script would inherit the pipe.
int set_flags(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl == -1 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) == -1 ||
                   fcntl(fd, F_SETFD, FD_CLOEXEC) == -1
               ? -1
               : 0;
}

// The pipe that the handlers write to; its read end, or -1.
int install_signals() {
    int fds[2];
    if (pipe(fds) == -1 || set_flags(fds[0]) == -1 || set_flags(fds[1]) == -1) {
        return -1;
    }
    // Must be set before the first sigaction below, since on_signal writes to it without looking.
    wake_write = fds[1];
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // A child that is merely stopped raises no SIGCHLD, and an interrupted slow call such as a
    // write to standard error is restarted instead of failing with EINTR.
    sa.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigaction(SIGCHLD, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    for (const ignored_signal &i : kIgnored) {
        // Caught rather than ignored: exec puts a caught signal back to its default, while an
        // ignored one would stay ignored in the program started.
        sigaction(i.signo, &sa, nullptr);
    }
    // Whatever the launcher blocked: these must reach the follower.
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGCHLD);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGINT);
    // A signal mask is inherited through fork and exec. This comes after the handlers are in
    // place, so that a SIGTERM already pending reaches on_signal instead of killing the process by
    // its default action.
    sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
    return fds[0];
}

// The words are the script's first argument, so changing one breaks scripts. Any event but add and
// old is told as del.
const char *event_name(lease_event event) {
    switch (event) {
        case LEASE_EVENT_ADD:
            return "add";
        case LEASE_EVENT_OLD:
            return "old";
        default:
            return "del";
    }
}

// The text of one call: its arguments and its environment.
struct call_text {
    char mac[sizeof "00:00:00:00:00:00"];
    char address[INET_ADDRSTRLEN];
    char name[64];
    // The sizeof counts the terminator, so a search path of up to 4096 bytes fits.
    char path[4096 + sizeof "PATH="];
    char expires[sizeof "TUZ_LEASE_EXPIRES=" + 24];
    char length[sizeof "TUZ_LEASE_LENGTH=" + 12];
    char domain[sizeof "TUZ_DOMAIN=" + sizeof TUZ_DOMAIN_NAME];
    // argv and envp point into the buffers of this same object: it must outlive the run, and a
    // copy would still point into the first one.
    char *argv[6];
    char *envp[5];

    call_text(const char *script, const lease_call &call, uint32_t network, int64_t zero) {
        const lease_known &k = call.lease;
        const uint8_t *c = k.chaddr;
        snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", c[0], c[1], c[2], c[3], c[4],
                 c[5]);
        uint32_t addr = network;
        reinterpret_cast<uint8_t *>(&addr)[3] = call.host;
        inet_ntop(AF_INET, &addr, address, sizeof address);
        memcpy(name, k.name, k.name_len);
        // The length says where the name ends, so the terminator is added here and takes one of
        // the 64 bytes.
        name[k.name_len] = 0;
        argv[0] = const_cast<char *>(script);
        argv[1] = const_cast<char *>(event_name(call.event));
        argv[2] = mac;
        argv[3] = address;
        // A null here ends the list early, so a lease without a name gives the script three
        // arguments, not an empty fourth.
        argv[4] = k.name_len > 0 ? name : nullptr;
        argv[5] = nullptr;
        size_t e = 0;
        const char *search = getenv("PATH");
        // snprintf returns the length it needed, so a PATH that does not fit is left out whole
        // rather than passed cut short.
        if (search != nullptr &&
            snprintf(path, sizeof path, "PATH=%s", search) < int{sizeof path}) {
            envp[e++] = path;
        }
        // A reservation has no end, so the variable is present but empty. Else the end is moved
        // from the file's clock to Unix time: zero 1000000 and expires 500 give 1000500.
        if (k.reserved == 1) {
            strcpy(expires, "TUZ_LEASE_EXPIRES=");
        } else {
            snprintf(expires, sizeof expires, "TUZ_LEASE_EXPIRES=%lld",
                     static_cast<long long>(zero + k.expires));
        }
        snprintf(length, sizeof length, "TUZ_LEASE_LENGTH=%u", unsigned{TUZ_LEASE_TIME});
        snprintf(domain, sizeof domain, "TUZ_DOMAIN=%s", TUZ_DOMAIN_NAME);
        envp[e++] = expires;
        envp[e++] = length;
        envp[e++] = domain;
        // e is 4 at most, or 3 without PATH, so the closing null fits in the five slots.
        envp[e] = nullptr;
    }
};

// One line for a run that failed; nothing for one that succeeded.
void report(const call_text &t, const script_end &end) {
    const char *name = t.argv[4] != nullptr ? t.argv[4] : "";
    // Without a name the blank goes too, so that none stands before the colon.
    const char *space = t.argv[4] != nullptr ? " " : "";
    if (end.err != 0) {
        sink_print_stderr(L"tuz_dhcpd: events: %s %s %s%s%s: not run: %s\n", t.argv[1], t.mac,
                          t.address, space, name, strerror(end.err));
    } else if (end.timed_out) {
        sink_print_stderr(L"tuz_dhcpd: events: %s %s %s%s%s: killed after %d s\n", t.argv[1], t.mac,
                          t.address, space, name, kScriptMs / 1000);
    } else if (WIFSIGNALED(end.status)) {
        sink_print_stderr(L"tuz_dhcpd: events: %s %s %s%s%s: ended by signal %d\n", t.argv[1],
                          t.mac, t.address, space, name, WTERMSIG(end.status));
    } else if (WIFEXITED(end.status) && WEXITSTATUS(end.status) != 0) {
        sink_print_stderr(L"tuz_dhcpd: events: %s %s %s%s%s: exit status %d\n", t.argv[1], t.mac,
                          t.address, space, name, WEXITSTATUS(end.status));
    }
}

// What the follower keeps between looks.
struct follower {
    const char *path;
    const char *script;
    const char *hosts;
    int wake_fd;
    bool started;        // a look has read the file
    bool waiting;        // the line saying why the file is not read is out
    bool hosts_written;  // the hosts file holds hosts_last
    bool hosts_failing;  // the line saying that it cannot be written is out
    lease_file_copy copy;
    lease_view known;  // what the script was told
    lease_view seen;   // what the last look found
    lease_view ended;  // at the first look: leases that ended, maybe unbeknown to the script
    lease_call calls[kLeaseCallsMax];
    name_owners owners;
    name_refusal refusals[256];
    char text[kHostsTextMax];
    // Tells what the file holds only while hosts_written is true; text is the scratch copy built
    // at each look.
    char hosts_last[kHostsTextMax];
    size_t hosts_last_len;
};

// Reads the file into f.copy; false, after one line until it is read
// again, when it cannot be.
bool read_file(follower &f) {
    const char *why = nullptr;
    int err = lease_file_read(f.path, f.copy, &why);
    if (err == 0) {
        f.waiting = false;
        return true;
    }
    if (!f.waiting) {
        // strerror(EINVAL) would say little, so the reader's own reason is printed when it gave
        // one.
        if (err == EINVAL && why != nullptr) {
            sink_print_stderr(L"tuz_dhcpd: %s %s; waiting for a lease file\n", f.path, why);
        } else {
            sink_print_stderr(L"tuz_dhcpd: %s cannot be read: %s; waiting for it\n", f.path,
                              strerror(err));
        }
        f.waiting = true;
    }
    return false;
}

// Skips the write while the text equals the last one written. A failed write clears hosts_written,
// so the next look tries again even if the text is the same.
void keep_hosts(follower &f) {
    size_t len = hosts_text(f.seen, f.copy.header.network, TUZ_DOMAIN_NAME, f.text);
    if (f.hosts_written && len == f.hosts_last_len && memcmp(f.text, f.hosts_last, len) == 0) {
        return;
    }
    int err = hosts_write(f.hosts, f.text, len);
    f.hosts_written = err == 0;
    // Tried again at every look, and said once until it works.
    if (err != 0 && !f.hosts_failing) {
        sink_print_stderr(L"tuz_dhcpd: hosts: %s cannot be written: %s\n", f.hosts, strerror(err));
    }
    f.hosts_failing = err != 0;
    if (err != 0) {
        return;
    }
    // Reached only after a write that worked, so a failed text is never taken for the file's
    // content.
    memcpy(f.hosts_last, f.text, len);
    f.hosts_last_len = len;
}

// A host's client and address, as "MAC ADDRESS".
struct host_text {
    char text[sizeof "00:00:00:00:00:00 " + INET_ADDRSTRLEN];

    host_text(const lease_known &k, uint32_t network, unsigned host) {
        const uint8_t *c = k.chaddr;
        uint32_t addr = network;
        reinterpret_cast<uint8_t *>(&addr)[3] = static_cast<uint8_t>(host);
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &addr, address, sizeof address);
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x %s", c[0], c[1], c[2], c[3],
                 c[4], c[5], address);
    }
};

// One line for each name refused, saying who holds it.
void say_refusals(const follower &f, size_t count) {
    uint32_t network = f.copy.header.network;
    for (size_t i = 0; i < count; i++) {
        const name_refusal &r = f.refusals[i];
        host_text refused(f.seen.hosts[r.host], network, r.host);
        int len = r.name_len;
        // A blocked name is held by nobody, so the holder's number is not used.
        if (r.blocked) {
            sink_print_stderr(L"tuz_dhcpd: names: %s gets no name: %.*s is never given\n",
                              refused.text, len, r.name);
            continue;
        }
        const lease_known &k = f.seen.hosts[r.holder];
        host_text holder(k, network, r.holder);
        sink_print_stderr(L"tuz_dhcpd: names: %s gets no name: %.*s is held by %s%s\n",
                          refused.text, len, r.name, k.reserved == 1 ? "the reservation " : "",
                          holder.text);
    }
}

void run_calls(follower &f, size_t count, int64_t zero) {
    // The flag is tested before each call: a SIGTERM during the second of five lets that one
    // finish or time out and drops the other three.
    for (size_t i = 0; i < count && stopping == 0; i++) {
        call_text t(f.script, f.calls[i], f.copy.header.network, zero);
        report(t, script_run(f.script, t.argv, t.envp, kScriptMs, f.wake_fd));
    }
}

void look(follower &f) {
    // A failed read leaves known and started as they were, so the next good read is compared with
    // the last one that worked and changes in between still give calls.
    if (!read_file(f)) {
        return;
    }
    int64_t now_wall = time(nullptr);
    // Worked out again at each look, because the zero point moves when the wall clock is set or
    // the file's header changes.
    int64_t zero = lease_table_zero(f.copy.header, lease_this_boot(), now_wall);
    lease_view_read(f.copy, zero, now_wall, f.known, f.seen);
    if (!f.started) {
        lease_view_ended(f.copy, zero, now_wall, f.ended);
    }
    say_refusals(f, name_owners_settle(f.owners, f.known, f.seen, f.refusals));
    // The first look has no earlier view to compare with, so its calls come from the ended leases
    // and those seen now.
    size_t count = f.started ? lease_events_compare(f.known, f.seen, f.calls)
                             : lease_events_start(f.ended, f.seen, f.calls);
    // Replaced only after the names and the calls were worked out from the old view. It happens
    // whatever the scripts return, so a failed run is not repeated for the same change.
    f.known = f.seen;
    f.started = true;
    if (f.hosts != nullptr) {
        keep_hosts(f);
    }
    if (f.script != nullptr) {
        run_calls(f, count, zero);
    }
}

}  // namespace

int lease_follower_run(const char *path, const char *script, const char *hosts) {
    const char *unsafe = script != nullptr ? script_unsafe(script) : nullptr;
    if (unsafe != nullptr) {
        sink_print_stderr(L"tuz_dhcpd: events: %s %s; not run\n", script, unsafe);
        return 2;
    }
    script_close_inherited();
    // Static storage keeps the views and texts off the stack and starts out zeroed, which the
    // first look relies on: started, waiting and hosts_written must begin false.
    static follower f;
    f.path = path;
    f.script = script;
    f.hosts = hosts;
    f.wake_fd = install_signals();
    if (f.wake_fd == -1) {
        sink_print_stderr(L"tuz_dhcpd: the follower's signal pipe cannot be made: %s\n",
                          strerror(errno));
        return 1;
    }
    while (stopping == 0) {
        look(f);
        say_ignored();
        // Tested again so that a stop asked for during the look ends the loop without another
        // wait.
        if (stopping == 0) {
            script_wake_wait(f.wake_fd, kLookMs);
        }
    }
    return 0;
}
