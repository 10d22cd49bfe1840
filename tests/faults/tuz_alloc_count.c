// LD_PRELOAD counter of heap calls, for the soak run.
//
//   TUZ_ALLOC_COUNTS=/tmp/counts LD_PRELOAD=libtuz_alloc_count.so tuz_dhcpd
//
// Every malloc-family call and every free is counted; the calls made after
// the first receive (recv, recvfrom or recvmsg) are counted again apart, as
// the calls made while serving.  The counters live in the file named by
// TUZ_ALLOC_COUNTS, mapped shared, so that they can be read while the
// process runs and after it was killed (the daemon has no orderly end):
// seven unsigned 64-bit words in the machine's byte order, see struct counts.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/tuz_counts_file.h"

struct counts {
    uint64_t allocs;          // malloc, calloc, realloc, memalign family
    uint64_t frees;           // free of a non-null pointer
    uint64_t receives;        // recv, recvfrom, recvmsg calls
    uint64_t serving_allocs;  // allocs after the first receive began
    uint64_t serving_frees;   // frees after the first receive began
    uint64_t serving;         // 1 once the first receive began
    uint64_t pid;             // the process that counts
};

// Calls made before the constructor has mapped the file land here.
static struct counts early;
static struct counts *c = &early;

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static ssize_t (*real_recv)(int, void *, size_t, int);
static ssize_t (*real_recvfrom)(int, void *, size_t, int, struct sockaddr *, socklen_t *);
static ssize_t (*real_recvmsg)(int, struct msghdr *, int);

static void count_alloc(void) {
    __atomic_fetch_add(&c->allocs, 1, __ATOMIC_RELAXED);
    if (__atomic_load_n(&c->serving, __ATOMIC_RELAXED))
        __atomic_fetch_add(&c->serving_allocs, 1, __ATOMIC_RELAXED);
}

static void count_free(void) {
    __atomic_fetch_add(&c->frees, 1, __ATOMIC_RELAXED);
    if (__atomic_load_n(&c->serving, __ATOMIC_RELAXED))
        __atomic_fetch_add(&c->serving_frees, 1, __ATOMIC_RELAXED);
}

static void count_receive(void) {
    __atomic_fetch_add(&c->receives, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&c->serving, 1, __ATOMIC_RELAXED);
}

__attribute__((constructor)) static void counter_init(void) {
    real_recv = (ssize_t(*)(int, void *, size_t, int))dlsym(RTLD_NEXT, "recv");
    real_recvfrom = (ssize_t(*)(int, void *, size_t, int, struct sockaddr *, socklen_t *))dlsym(
        RTLD_NEXT, "recvfrom");
    real_recvmsg = (ssize_t(*)(int, struct msghdr *, int))dlsym(RTLD_NEXT, "recvmsg");
    struct counts *file = tuz_counts_file("TUZ_ALLOC_COUNTS", &early, sizeof early);
    if (file) {
        file->pid = (uint64_t)getpid();
        c = file;
    }
}

void *malloc(size_t n) {
    count_alloc();
    return __libc_malloc(n);
}

void *calloc(size_t k, size_t n) {
    count_alloc();
    return __libc_calloc(k, n);
}

void *realloc(void *p, size_t n) {
    count_alloc();
    return __libc_realloc(p, n);
}

void *reallocarray(void *p, size_t k, size_t n) {
    size_t total;
    if (__builtin_mul_overflow(k, n, &total)) {
        errno = ENOMEM;
        return NULL;
    }
    return realloc(p, total);
}

void *memalign(size_t align, size_t n) {
    count_alloc();
    return __libc_memalign(align, n);
}

void *aligned_alloc(size_t align, size_t n) {
    return memalign(align, n);
}

void *valloc(size_t n) {
    return memalign((size_t)sysconf(_SC_PAGESIZE), n);
}

int posix_memalign(void **out, size_t align, size_t n) {
    if (align < sizeof(void *) || (align & (align - 1)) != 0)
        return EINVAL;
    void *p = memalign(align, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void free(void *p) {
    if (p)
        count_free();
    __libc_free(p);
}

ssize_t recv(int fd, void *buf, size_t n, int flags) {
    count_receive();
    return real_recv(fd, buf, n, flags);
}

ssize_t recvfrom(int fd, void *buf, size_t n, int flags, struct sockaddr *from, socklen_t *len) {
    count_receive();
    return real_recvfrom(fd, buf, n, flags, from, len);
}

ssize_t recvmsg(int fd, struct msghdr *msg, int flags) {
    count_receive();
    return real_recvmsg(fd, msg, flags);
}
