#include "tests/common/platform.h"

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The stack size that attr holds; attr is destroyed.
size_t stack_size_of(pthread_attr_t &attr) {
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

}  // namespace

#ifdef __APPLE__

#include <dlfcn.h>

namespace tuz_test {

// macOS has no system call wrapper to go past a symbol; the next image in
// the search order after the test's own is libSystem.
int system_nanosleep(const timespec *request, timespec *remaining) {
    using sleep_call = int (*)(const timespec *, timespec *);
    static const sleep_call next = reinterpret_cast<sleep_call>(dlsym(RTLD_NEXT, "nanosleep"));
    return next(request, remaining);
}

size_t thread_stack_size() {
    return pthread_get_stacksize_np(pthread_self());
}

// A fresh attribute object carries the default stack size there.
size_t default_stack_size() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    return stack_size_of(attr);
}

// The kernel holds every process, root's too, to its RLIMIT_MEMLOCK.
bool forbid_memory_lock() {
    rlimit none = {0, 0};
    return setrlimit(RLIMIT_MEMLOCK, &none) == 0;
}

// macOS's allocator has no such setting: it keeps freed large blocks in a
// cache of its own for reuse.
void reuse_freed_large_blocks() {}

// The device is bound by index there (IP_BOUND_IF).
std::string bound_device(int so) {
    unsigned index = 0;
    socklen_t length = sizeof(index);
    char name[IF_NAMESIZE] = {};
    if (getsockopt(so, IPPROTO_IP, IP_BOUND_IF, &index, &length) != 0 || index == 0 ||
        if_indextoname(index, name) == nullptr) {
        return "";
    }
    return name;
}

std::string bound_device_unknown() {
    return "";
}

}  // namespace tuz_test

#else

#include <linux/capability.h>
#include <malloc.h>
#include <sys/syscall.h>

namespace tuz_test {

// The system call itself, past every definition of nanosleep.  A 32-bit CPU
// sleeps on a timespec of 64-bit seconds (built with _TIME_BITS=64) only
// through clock_nanosleep's second call, on nanosleep's clock.
int system_nanosleep(const timespec *request, timespec *remaining) {
#ifdef SYS_clock_nanosleep_time64
    if (sizeof(request->tv_sec) == 8) {
        return static_cast<int>(
            syscall(SYS_clock_nanosleep_time64, CLOCK_MONOTONIC, 0, request, remaining));
    }
#endif
    return static_cast<int>(syscall(SYS_nanosleep, request, remaining));
}

size_t thread_stack_size() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return 0;
    }
    return stack_size_of(attr);
}

size_t default_stack_size() {
    pthread_attr_t attr;
    pthread_getattr_default_np(&attr);
    return stack_size_of(attr);
}

// mlock always succeeds with CAP_IPC_LOCK, so the process gives that up and
// then may lock nothing.
bool forbid_memory_lock() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2];
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    data[0].effective &= ~(1u << CAP_IPC_LOCK);
    data[0].permitted &= ~(1u << CAP_IPC_LOCK);
    rlimit none = {0, 0};
    return syscall(SYS_capset, &header, data) == 0 && setrlimit(RLIMIT_MEMLOCK, &none) == 0;
}

// glibc gives large blocks fresh mappings and returns them to the system
// when freed, unless told otherwise.
void reuse_freed_large_blocks() {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

std::string bound_device(int so) {
    char name[IF_NAMESIZE] = {};
    socklen_t length = sizeof(name);
    if (getsockopt(so, SOL_SOCKET, SO_BINDTODEVICE, name, &length) != 0) {
        return "";
    }
    return name;
}

// Linux has served this getsockopt since 3.8; qemu-user 7.2 passes it on as
// an option of 4 bytes, which the kernel refuses with EINVAL for a bound
// socket.
std::string bound_device_unknown() {
    const int so = socket(AF_INET, SOCK_DGRAM, 0);
    char name[IF_NAMESIZE];
    socklen_t length = sizeof(name);
    const bool refused = setsockopt(so, SOL_SOCKET, SO_BINDTODEVICE, "lo", 2) == 0 &&
                         getsockopt(so, SOL_SOCKET, SO_BINDTODEVICE, name, &length) != 0;
    const int err = errno;
    close(so);
    if (!refused) {
        return "";
    }
    return std::string("getsockopt(SO_BINDTODEVICE) of a socket bound to lo fails (") +
           strerror(err) + "): an emulator that lacks it (qemu-user 7.2), not Linux";
}

}  // namespace tuz_test

#endif
