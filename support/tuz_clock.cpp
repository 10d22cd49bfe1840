/*
 * Reads the clock that lease times are kept on, converts its readings to Unix time, and reads the
 * identity of the boot that those readings belong to.
 */
#include "support/tuz_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

namespace {

#ifdef __APPLE__
const clockid_t steady_clock_id = CLOCK_MONOTONIC;
#else
const clockid_t steady_clock_id = CLOCK_BOOTTIME;
#endif

}  // namespace

int64_t tuz_clock_now() {
    timespec ts;
    clock_gettime(steady_clock_id, &ts);
    return ts.tv_sec;
}

int64_t tuz_clock_wall(int64_t at, int64_t now) {
    // With now 200 and at 500, a wall time of 10000 gives 10300; an at before now gives a time in
    // the past.
    return time(nullptr) + (at - now);
}

#ifdef __APPLE__
int tuz_clock_boot_id(char (&id)[40]) {
    size_t size = sizeof id - 1;
    memset(id, 0, sizeof id);
    if (sysctlbyname("kern.bootsessionuuid", id, &size, nullptr, 0) != 0) {
        int err = errno;
        memset(id, 0, sizeof id);
        return err;
    }
    return 0;
}
#else
int tuz_clock_boot_id(char (&id)[40]) {
    memset(id, 0, sizeof id);
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return errno;
    }
    // The last byte is left out of the read, so the zeroed array stays terminated.
    ssize_t n = read(fd, id, sizeof id - 1);
    // Kept before close, which may change errno.
    int err = n < 0 ? errno : 0;
    close(fd);
    // An empty read sets no errno, so it is reported as EIO.
    if (n <= 0) {
        memset(id, 0, sizeof id);
        return n < 0 ? err : EIO;
    }
    // The kernel ends it with a line break.
    id[strcspn(id, "\n")] = 0;
    return 0;
}
#endif
