/*
 * Moves a block of counters into a shared file mapping, or returns null at the first step that
 * fails.
 */
#include "bench/tuz_counts_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

void *tuz_counts_file(const char *variable, const void *early, size_t size) {
    const char *path = getenv(variable);
    if (!path)
        return NULL;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return NULL;
    void *m = MAP_FAILED;
    /* O_TRUNC left the file empty, and writing to a mapping past its end raises SIGBUS. */
    if (ftruncate(fd, (off_t)size) == 0)
        m = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED)
        return NULL;
    memcpy(m, early, size);
    return m;
}
