/* script_state EVENT MAC ADDRESS [NAME]: an event script for the lab tests
 * that appends to the file of its own path with ".out" after it what it was
 * started with, one line each:
 *   fds 0 1 2            its open descriptors, in order
 *   ignored 0            the mask of signals it ignores (SigIgn), in hex
 *   blocked 0            the mask of signals it blocks (SigBlk), in hex
 *   stdin /dev/null      where its standard input leads
 *   env NAME ...         the names of its environment, in order
 * From /proc, so Linux only, as the lab is. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

static int by_number(const void *a, const void *b) {
    return *(const int *)a - *(const int *)b;
}

static void print_fds(FILE *out) {
    DIR *d = opendir("/proc/self/fd");
    int fds[1024], n = 0;
    struct dirent *e;
    while (d != NULL && (e = readdir(d)) != NULL && n < 1024) {
        if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d)) {
            fds[n++] = atoi(e->d_name);
        }
    }
    if (d != NULL) {
        closedir(d);
    }
    qsort(fds, n, sizeof fds[0], by_number);
    fprintf(out, "fds");
    for (int i = 0; i < n; i++) {
        fprintf(out, " %d", fds[i]);
    }
    fprintf(out, "\n");
}

static void print_masks(FILE *out) {
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    while (status != NULL && fgets(line, sizeof line, status) != NULL) {
        unsigned long long mask;
        if (sscanf(line, "SigIgn: %llx", &mask) == 1) {
            fprintf(out, "ignored %llx\n", mask);
        } else if (sscanf(line, "SigBlk: %llx", &mask) == 1) {
            fprintf(out, "blocked %llx\n", mask);
        }
    }
    if (status != NULL) {
        fclose(status);
    }
}

int main(int argc, char **argv) {
    char path[4096];
    if (argc < 2 || snprintf(path, sizeof path, "%s.out", argv[0]) >= (int)sizeof path) {
        return 2;
    }
    /* Before the output's own descriptor is open. */
    char fds[4096];
    FILE *mem = fmemopen(fds, sizeof fds, "w");
    print_fds(mem);
    fclose(mem);
    FILE *out = fopen(path, "a");
    if (out == NULL) {
        return 1;
    }
    fputs(fds, out);
    print_masks(out);
    char in[256] = "";
    ssize_t len = readlink("/proc/self/fd/0", in, sizeof in - 1);
    in[len > 0 ? len : 0] = 0;
    fprintf(out, "event %s\nstdin %s\nenv", argv[1], in);
    for (char **e = environ; *e != NULL; e++) {
        fprintf(out, " %.*s", (int)strcspn(*e, "="), *e);
    }
    fprintf(out, "\n");
    return fclose(out) == 0 ? 0 : 1;
}
