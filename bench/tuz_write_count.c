// LD_PRELOAD counter of the daemon's console writes, for scripts/bench.
//
//   TUZ_WRITE_COUNTS=/tmp/counts LD_PRELOAD=libtuz_write_count.so tuz_dhcpd
//
// Counts write(2) calls on standard output and standard error, the sendto
// calls (one per reply) and the receive calls, and times how long the trace
// of a reply waits: from the return of a sendto to the return of the next
// write on standard output, which carries the reply's trace lines (they are printed right
// after the sendto).  A strace would count the same calls but slow the
// daemon down, and a slower daemon batches less.  The counters live in the
// file named by TUZ_WRITE_COUNTS, mapped shared, so that they can be read
// while the process runs and after it was killed: nine unsigned 64-bit
// words in the machine's byte order, see struct counts.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "bench/tuz_counts_file.h"

struct counts {
    uint64_t out_writes;      // write and writev calls on fd 1
    uint64_t out_bytes;       // bytes they wrote
    uint64_t err_writes;      // write and writev calls on fd 2
    uint64_t sends;           // sendto calls
    uint64_t receives;        // recv, recvfrom and recvmsg calls
    uint64_t waits;           // writes on fd 1 that followed at least one sendto
    uint64_t wait_max_ns;     // the longest from a sendto to the write after it
    uint64_t waits_over_1ms;  // such writes that came more than 1 ms after it
    uint64_t pid;             // the process that counts
};

static struct counts early;
static struct counts *c = &early;
// Time of the oldest sendto whose trace has not been written yet; 0 if none.
static uint64_t unwritten_since;

static ssize_t (*real_write)(int, const void *, size_t);
static ssize_t (*real_writev)(int, const struct iovec *, int);
static ssize_t (*real_sendto)(int, const void *, size_t, int, const struct sockaddr *, socklen_t);
static ssize_t (*real_recv)(int, void *, size_t, int);
static ssize_t (*real_recvfrom)(int, void *, size_t, int, struct sockaddr *, socklen_t *);
static ssize_t (*real_recvmsg)(int, struct msghdr *, int);

static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static void add(uint64_t *counter, uint64_t n) {
    __atomic_fetch_add(counter, n, __ATOMIC_RELAXED);
}

static void counted_write(int fd, ssize_t written) {
    if (fd == 2) {
        add(&c->err_writes, 1);
    }
    if (fd != 1) {
        return;
    }
    add(&c->out_writes, 1);
    if (written > 0) {
        add(&c->out_bytes, (uint64_t)written);
    }
    const uint64_t since = __atomic_exchange_n(&unwritten_since, 0, __ATOMIC_RELAXED);
    if (since == 0) {
        return;
    }
    const uint64_t waited = now_ns() - since;
    add(&c->waits, 1);
    if (waited > 1000000) {
        add(&c->waits_over_1ms, 1);
    }
    uint64_t most = __atomic_load_n(&c->wait_max_ns, __ATOMIC_RELAXED);
    while (waited > most && !__atomic_compare_exchange_n(&c->wait_max_ns, &most, waited, 1,
                                                         __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

__attribute__((constructor)) static void counter_init(void) {
    real_write = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    real_writev = (ssize_t(*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "writev");
    real_sendto = (ssize_t(*)(int, const void *, size_t, int, const struct sockaddr *,
                              socklen_t))dlsym(RTLD_NEXT, "sendto");
    real_recv = (ssize_t(*)(int, void *, size_t, int))dlsym(RTLD_NEXT, "recv");
    real_recvfrom = (ssize_t(*)(int, void *, size_t, int, struct sockaddr *, socklen_t *))dlsym(
        RTLD_NEXT, "recvfrom");
    real_recvmsg = (ssize_t(*)(int, struct msghdr *, int))dlsym(RTLD_NEXT, "recvmsg");
    struct counts *file = tuz_counts_file("TUZ_WRITE_COUNTS", &early, sizeof early);
    if (file) {
        file->pid = (uint64_t)getpid();
        c = file;
    }
}

ssize_t write(int fd, const void *p, size_t n) {
    const ssize_t r = real_write(fd, p, n);
    counted_write(fd, r);
    return r;
}

ssize_t writev(int fd, const struct iovec *v, int n) {
    const ssize_t r = real_writev(fd, v, n);
    counted_write(fd, r);
    return r;
}

ssize_t sendto(int fd, const void *p, size_t n, int flags, const struct sockaddr *to,
               socklen_t len) {
    const ssize_t r = real_sendto(fd, p, n, flags, to, len);
    uint64_t none = 0;
    __atomic_compare_exchange_n(&unwritten_since, &none, now_ns(), 0, __ATOMIC_RELAXED,
                                __ATOMIC_RELAXED);
    add(&c->sends, 1);
    return r;
}

ssize_t recv(int fd, void *p, size_t n, int flags) {
    add(&c->receives, 1);
    return real_recv(fd, p, n, flags);
}

ssize_t recvfrom(int fd, void *p, size_t n, int flags, struct sockaddr *from, socklen_t *len) {
    add(&c->receives, 1);
    return real_recvfrom(fd, p, n, flags, from, len);
}

ssize_t recvmsg(int fd, struct msghdr *msg, int flags) {
    add(&c->receives, 1);
    return real_recvmsg(fd, msg, flags);
}
