/*
 * Turns a lease view into hosts-file text in memory, then puts text on disk through a temporary
 * file renamed over the old one. The halves share no state: the caller carries the buffer and its
 * length from hosts_text to hosts_write, which reports failures as errno values.
 */
#include "readers/tuz_hosts_file.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

size_t hosts_text(const lease_view &view, uint32_t network, const char *domain,
                  char (&text)[kHostsTextMax]) {
    size_t len = 0;
    for (unsigned n = 0; n < 256; n++) {
        const lease_known &k = view.hosts[n];
        if (k.held == 0 || k.name_len == 0) {
            continue;
        }
        uint32_t addr = network;
        reinterpret_cast<uint8_t *>(&addr)[3] = n;
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &addr, address, sizeof address);
        int name_len = k.name_len;
        int wrote = domain[0] != 0 ? snprintf(text + len, sizeof text - len, "%s %.*s %.*s.%s\n",
                                              address, name_len, k.name, name_len, k.name, domain)
                                   : snprintf(text + len, sizeof text - len, "%s %.*s\n", address,
                                              name_len, k.name);
        // Excludes the terminator, so the next line overwrites it. Each host has 16 + 3 * 64 = 208
        // bytes of room and a line needs at most 145 besides the domain, so the domain must stay
        // within 63.
        len += static_cast<size_t>(wrote);
    }
    return len;
}

namespace {

// path's folder and name, with the name behind a dot and a template.
int temporary_name(const char *path, char (&name)[4096]) {
    const char *slash = strrchr(path, '/');
    // For /run/dns/lan, folder is 9 and the result /run/dns/.lan.XXXXXX; sharing the folder keeps
    // the later rename within one file system.
    size_t folder = slash != nullptr ? static_cast<size_t>(slash - path + 1) : 0;
    int n = snprintf(name, sizeof name, "%.*s.%s.XXXXXX", static_cast<int>(folder), path,
                     path + folder);
    return n > 0 && static_cast<size_t>(n) < sizeof name ? 0 : ENAMETOOLONG;
}

int write_all(int fd, const char *text, size_t len) {
    size_t done = 0;
    while (done < len) {
        // A short write resumes where it stopped; an interrupted one adds nothing to done and is
        // repeated.
        ssize_t n = write(fd, text + done, len - done);
        if (n < 0 && errno != EINTR) {
            return errno;
        }
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return 0;
}

}  // namespace

int hosts_write(const char *path, const char *text, size_t len) {
    char name[4096];
    int err = temporary_name(path, name);
    if (err != 0) {
        return err;
    }
    int fd = mkstemp(name);
    if (fd == -1) {
        return errno;
    }
    // The DNS server reads it as a user of its own.
    err = fchmod(fd, 0644) == -1 ? errno : write_all(fd, text, len);
    // A failed close may be the first sign of lost data, so it blocks the rename, but an earlier
    // error is kept.
    if (close(fd) == -1 && err == 0) {
        err = errno;
    }
    if (err == 0 && rename(name, path) == -1) {
        err = errno;
    }
    if (err != 0) {
        unlink(name);
    }
    return err;
}
