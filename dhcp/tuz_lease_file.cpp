#include "dhcp/tuz_lease_file.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <ctime>

#include "support/tuz_clock.h"
#include "support/tuz_console.h"
#include "support/tuz_sink.h"
#include "sync/tuz_atomic.h"

const dhcp_count lease_counts_48[lease_counts_48_all] = {
    DHCP_COUNT_RECEIVED_DISCOVER,
    DHCP_COUNT_RECEIVED_REQUEST,
    DHCP_COUNT_RECEIVED_DECLINE,
    DHCP_COUNT_RECEIVED_OTHER,
    DHCP_COUNT_DROPPED_SHORT,
    DHCP_COUNT_DROPPED_BAD_COOKIE,
    DHCP_COUNT_DROPPED_NOT_REQUEST,
    DHCP_COUNT_DROPPED_NO_MESSAGE_TYPE,
    DHCP_COUNT_DROPPED_ZERO_HARDWARE_ADDRESS,
    DHCP_COUNT_SENT_OFFER,
    DHCP_COUNT_SENT_ACK,
    DHCP_COUNT_SENT_NAK,
    DHCP_COUNT_UNANSWERED_RANGE_EXHAUSTED,
    DHCP_COUNT_UNANSWERED_OTHER_SERVER,
    DHCP_COUNT_UNANSWERED_BAD_REQUESTED_ADDRESS,
    DHCP_COUNT_SEND_ERRORS,
    DHCP_COUNT_UNTRACED,
    DHCP_COUNT_INTERFACE_MOVES,
    DHCP_COUNT_STARTS_WITH_LEASES,
    DHCP_COUNT_START_TIME,
#if TUZ_PROBE
    DHCP_COUNT_CONFLICTS_PROBE,
    DHCP_COUNT_CONFLICTS_PASSIVE,
#endif
};

namespace {

const char kMagic[8] = {'t', 'u', 'z', 'l', 'e', 'a', 's', 'e'};
// 5: a probing build's, with its counts of conflicts.
const uint32_t kVersion = TUZ_PROBE ? 5 : 4;
const int64_t kPermanent = INT64_MAX;

// The counts of a build without the prober: the first ones of a probing
// build's.
#if TUZ_PROBE
const size_t kCountsUnprobed = DHCP_COUNT_CONFLICTS_PROBE;
static_assert(DHCP_COUNT_CONFLICTS_PROBE + 3 == DHCP_COUNTS,
              "the prober's counts are the last of the counters");
#endif

// A file that this build takes over: its version, whether its entries are
// of 48 bytes (lease_table_v2), its counts, where they go in this build's
// (null: the same places), and what wrote it.
struct lease_format {
    uint32_t version;
    bool entries_48;
    size_t counts;
    const dhcp_count *places;
    const char *written;
};

const lease_format kTakenOver[] = {
#if TUZ_PROBE
    {2, true, lease_counts_48_unprobed, lease_counts_48,
     "was written by an earlier version without the prober"},
    {3, true, lease_counts_48_all, lease_counts_48, "was written by an earlier version"},
    {4, false, kCountsUnprobed, nullptr, "was written without the prober"},
#else
    {2, true, lease_counts_48_unprobed, lease_counts_48, "was written by an earlier version"},
#endif
};

size_t format_size(const lease_format &v) {
    const size_t table = v.entries_48 ? sizeof(lease_table_v2) : sizeof(lease_table);
    return sizeof(lease_file_header) + table + sizeof(tuz_counter) * v.counts;
}

// FNV-1a: enough to tell a damaged header from a sound one.
uint64_t fnv(const void *data, size_t size, uint64_t h = 14695981039346656037ull) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; i++) {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

uint64_t header_checksum(const lease_file_header &h) {
    return fnv(&h, offsetof(lease_file_header, checksum));
}

bool all_zero(const void *data, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; i++) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// True when entry e of host may stand in the pool of s at now: a lease of
// the range that ends no later than a lease time from now, with a state
// that such a lease has, or an entry of nobody.  Reservations are the
// profile's and never come from the file.
bool sane(const lease_entry &e, unsigned host, const tuz_dhcp_server &s, int64_t now) {
    if (host < s.pool_first || host > s.pool_last) {
        return all_zero(&e, sizeof e);
    }
    if (e.host_name_len > sizeof e.host_name || e.expires > now + int64_t{s.lease_time}) {
        return false;
    }
    static const uint8_t nobody[6] = {};
    switch (e.state) {
        case LEASE_FREE:
            return e.expires <= now;
        case LEASE_OFFERED:
        case LEASE_ACKED:
            // A client known only by its identifier has no hardware address.
            return memcmp(e.chaddr, nobody, 6) != 0 || e.client_id != 0;
        case LEASE_DECLINED:
            return memcmp(e.chaddr, nobody, 6) == 0 && e.client_id == 0;
#if TUZ_PROBE
        case LEASE_IN_USE:
            return memcmp(e.chaddr, nobody, 6) != 0;
#endif
        default:
            return false;
    }
}

// True when entry e, carried over to this boot's clock, holds a lease that
// runs at now: a reservation, or a lease that has not ended.
bool runs(const lease_entry &e, int64_t now) {
    return e.expires > now;
}

// Fits entry e of host, carried over to now, to the new profile of s:
// false when it is a lease that runs and no longer fits (outside the
// range); else true, e holding what stays of it.  An entry of an old
// reservation is a lease that runs; a lease keeps its end, cut to a lease
// time from now if that is sooner.  An entry that is not a lease that runs
// is left for sane() to judge, its end cut alike.
bool fit_lease(lease_entry &e, unsigned host, const tuz_dhcp_server &s, int64_t now) {
    const bool inside = host >= s.pool_first && host <= s.pool_last;
    if (e.expires == kPermanent) {
        e.state = LEASE_ACKED;
    }
    if (!inside) {
        if (runs(e, now)) {
            return false;
        }
        e = lease_entry{};
        return true;
    }
    const int64_t most = now + int64_t{s.lease_time};
    if (e.expires > most) {
        e.expires = most;
    }
    return true;
}

// Puts back an entry whose change was cut short, and leaves every seq even.
void finish_change(lease_table &t) {
    if (t.undo_host >= 1 && t.undo_host <= 256) {
        t.entries[t.undo_host - 1] = t.undo;
    }
    t.undo_host = 0;
    for (uint32_t &seq : t.seq) {
        seq += seq & 1;
    }
    t.header_seq += t.header_seq & 1;
}

// Writes h over the header of f, when it differs, as pool_store writes an
// entry for the readers: header_seq odd for the time of the change.
void store_header(lease_file &f, const lease_file_header &h) {
    if (memcmp(&f.header, &h, sizeof h) == 0) {
        return;
    }
    const uint32_t seq = f.table.header_seq;
    __atomic_store_n(&f.table.header_seq, seq + 1, __ATOMIC_RELAXED);
    tuz_fence_release();
    f.header = h;
    __atomic_store_n(&f.table.header_seq, seq + 2, __ATOMIC_RELEASE);
}

// Copies n bytes at from, which the daemon may be changing under the
// number seq, into to, as read_entry does.
void read_under(const uint32_t &seq, const void *from, void *to, size_t n) {
    for (unsigned tries = 0; tries < 1000000; tries++) {
        uint32_t before = __atomic_load_n(&seq, __ATOMIC_ACQUIRE);
        memcpy(to, from, n);
        tuz_fence_acquire();
        if ((before & 1) == 0 && __atomic_load_n(&seq, __ATOMIC_RELAXED) == before) {
            return;
        }
    }
}

// Copies entry n of t, which the daemon may be changing, into e.  The
// daemon changes an entry in well under a microsecond, so a copy that
// overlapped a change is made again; an entry that stays in change was
// left so by a daemon that was killed, and is read as it was before.
void read_entry(const lease_table &t, unsigned n, lease_entry &e) {
    read_under(t.seq[n], &t.entries[n], &e, sizeof e);
    if ((__atomic_load_n(&t.seq[n], __ATOMIC_ACQUIRE) & 1) != 0 && t.undo_host == n + 1) {
        memcpy(&e, &t.undo, sizeof e);
    }
}

}  // namespace

uint64_t lease_reservations(const tuz_dhcp_server &s) {
    uint64_t h = fnv(nullptr, 0);
    for (unsigned n = 0; n < 256; n++) {
        if (s.pool[n].expires == kPermanent) {
            uint8_t host = n;
            h = fnv(&host, 1, h);
            h = fnv(s.pool[n].chaddr, 6, h);
        }
    }
    return h;
}

uint64_t lease_header_checksum(const lease_file_header &h) {
    return header_checksum(h);
}

namespace {

// The table of a file of entries of 48 bytes as this layout's: each entry
// its fields, its spare room zero.
void take_table_48(const void *from, lease_table &to) {
    static lease_table_v2 t;
    memcpy(&t, from, sizeof t);
    memcpy(to.seq, t.seq, sizeof to.seq);
    to.undo_host = t.undo_host;
    memcpy(&to.undo, &t.undo, sizeof t.undo);
    for (unsigned n = 0; n < 256; n++) {
        memcpy(&to.entries[n], &t.entries[n], sizeof t.entries[n]);
    }
}

// Copies the counts of format v at p into their places in to.
void take_counts(const uint8_t *p, const lease_format &v, dhcp_counters &to) {
    for (size_t n = 0; n < v.counts; n++) {
        const size_t place = v.places != nullptr ? static_cast<size_t>(v.places[n]) : n;
        memcpy(&to.count[place], p + n * sizeof(tuz_counter), sizeof(tuz_counter));
    }
}

// The format among those taken over that the sound header h names and the
// size bytes match; null when none does.
const lease_format *format_of(const lease_file_header &h, size_t size) {
    for (const lease_format &v : kTakenOver) {
        if (h.version == v.version && h.size == format_size(v) && size == h.size) {
            return &v;
        }
    }
    return nullptr;
}

}  // namespace

const char *lease_take_over(const void *f, size_t size, lease_file &image) {
    lease_file_header h;
    if (size < sizeof h || memcmp(f, kMagic, sizeof kMagic) != 0) {
        return nullptr;
    }
    memcpy(&h, f, sizeof h);
    const lease_format *v = h.checksum == header_checksum(h) ? format_of(h, size) : nullptr;
    if (v == nullptr) {
        return nullptr;
    }
    const uint8_t *p = static_cast<const uint8_t *>(f) + sizeof h;
    memset(&image, 0, sizeof image);
    if (v->entries_48) {
        take_table_48(p, image.table);
        p += sizeof(lease_table_v2);
    } else {
        memcpy(&image.table, p, sizeof image.table);
        p += sizeof image.table;
    }
    take_counts(p, *v, image.counters);
    image.header = h;
    image.header.version = kVersion;
    image.header.size = sizeof(lease_file);
    image.header.checksum = header_checksum(image.header);
    return v->written;
}

lease_file_header lease_header(const tuz_dhcp_server &s, const lease_boot &boot) {
    lease_file_header h;
    memset(&h, 0, sizeof h);
    memcpy(h.magic, kMagic, sizeof h.magic);
    h.version = kVersion;
    h.size = sizeof(lease_file);
    h.network = s.server_ip & s.netmask;
    h.netmask = s.netmask;
    h.lease_time = s.lease_time;
    h.pool_first = s.pool_first;
    h.pool_last = s.pool_last;
    h.reservations = lease_reservations(s);
    memcpy(h.boot_id, boot.id, sizeof h.boot_id);
    h.boot_id[sizeof h.boot_id - 1] = 0;
    h.boot_wall = boot.wall;
    h.checksum = header_checksum(h);
    return h;
}

const char *lease_check_format(const void *f, size_t size) {
    lease_file_header h;
    if (size == 0) {
        return "is new";
    }
    if (size < sizeof kMagic || memcmp(f, kMagic, sizeof kMagic) != 0) {
        return "is not a lease file";
    }
    if (size < sizeof h) {
        return "is cut short";
    }
    memcpy(&h, f, sizeof h);
    if (h.version != kVersion) {
        return "is of another version";
    }
    if (h.checksum != header_checksum(h) || h.size != sizeof(lease_file)) {
        return "is corrupt";
    }
    if (size < sizeof(lease_file)) {
        return "is cut short";
    }
    if (size > sizeof(lease_file)) {
        return "is longer than a lease file";
    }
    return nullptr;
}

const char *lease_check_network(const void *f, size_t size, const lease_file_header &want) {
    const char *why = lease_check_format(f, size);
    if (why != nullptr) {
        return why;
    }
    lease_file_header h;
    memcpy(&h, f, sizeof h);
    if (h.network != want.network || h.netmask != want.netmask) {
        return "was written for another network";
    }
    return nullptr;
}

const char *lease_check(const void *f, size_t size, const lease_file_header &want) {
    const char *why = lease_check_network(f, size, want);
    if (why != nullptr) {
        return why;
    }
    lease_file_header h;
    memcpy(&h, f, sizeof h);
    if (h.pool_first != want.pool_first || h.pool_last != want.pool_last) {
        return "was written for another range";
    }
    if (h.reservations != want.reservations) {
        return "was written for other reservations";
    }
    if (h.lease_time != want.lease_time) {
        return "was written for another lease time";
    }
    return nullptr;
}

namespace {

// How the start carries lease ends from the boot that wrote them to this
// one.
struct lease_carry {
    bool carry;    // the boot is another, or either has no id
    bool shifted;  // the shift fits 64 bits; else every lease counts as ended
    int64_t shift;
};

lease_carry carry_of(const lease_file_header &h, const lease_boot &boot) {
    lease_carry c;
    // Each reading of the old boot's clock becomes a reading of this one's.
    // Without an id for either boot, carrying is right too: within one boot
    // it shifts nothing, but for a step of the wall clock.
    c.carry = boot.id[0] == 0 || strncmp(h.boot_id, boot.id, sizeof boot.id) != 0;
    c.shifted = !__builtin_sub_overflow(h.boot_wall, boot.wall, &c.shift);
    return c;
}

// Carries the end of e over to this boot: false when it cannot be.
bool carried(lease_entry &e, const lease_carry &c) {
    return !c.carry || e.expires == 0 || e.expires == kPermanent ||
           (c.shifted && !__builtin_add_overflow(e.expires, c.shift, &e.expires));
}

// Entry e of host n as the start leaves it: carried over to this boot,
// fitted to a new profile, or of nobody when it is bad or no longer fits;
// counted in load.
lease_entry loaded(lease_entry e, unsigned n, const tuz_dhcp_server &s, const lease_carry &c,
                   int64_t now, lease_load &load) {
    const bool ok = carried(e, c);
    if (ok && load.new_profile && !fit_lease(e, n, s, now)) {
        load.freed++;
        return lease_entry{};
    }
    if (!ok || !sane(e, n, s, now)) {
        load.freed++;
        return lease_entry{};
    }
    load.kept += e.expires > now ? 1 : 0;
    return e;
}

// The profile's reservation r of a host whose entry in the file was old,
// as the start leaves it.  A lease of the same client that ran (its end
// carried over to this boot) is kept, as the reservation; a lease or
// reservation of another client is freed for it; counted in load.
lease_entry reserved(lease_entry old, const lease_entry &r, const lease_carry &c, int64_t now,
                     lease_load &load) {
    const bool same_client = memcmp(old.chaddr, r.chaddr, 6) == 0;
    if (carried(old, c) && runs(old, now) && (!same_client || old.expires != kPermanent)) {
        same_client ? load.kept++ : load.freed++;
    }
    return r;
}

}  // namespace

// A reader may copy the table while the start runs: each entry that
// changes is stored as the worker stores it, the header as its own rule
// says, and what does not change is not written at all.
lease_load lease_load_trusted(lease_file &f, tuz_dhcp_server &s, const lease_boot &boot) {
    const lease_file_header header = lease_header(s, boot);
    lease_load load = {0, 0, lease_check(&f, sizeof f, header) != nullptr};
    lease_table &t = f.table;
    finish_change(t);
    const lease_carry carry = carry_of(f.header, boot);
    // The profile's pool, until the file's takes its place.
    const lease_entry *profile = s.pool;
    s.pool_attach(&t);
    for (unsigned n = 0; n < 256; n++) {
        const lease_entry e = profile[n].expires == kPermanent
                                  ? reserved(t.entries[n], profile[n], carry, boot.now, load)
                                  : loaded(t.entries[n], n, s, carry, boot.now, load);
        if (memcmp(&e, &t.entries[n], sizeof e) != 0) {
            s.pool_store(n, e);
        }
    }
    store_header(f, header);
    for (tuz_counter &c : f.counters.count) {
        c.finish();
    }
    s.counters = &f.counters;
    s.count(DHCP_COUNT_STARTS_WITH_LEASES);
    return load;
}

void lease_init(lease_file &f, const tuz_dhcp_server &s, const lease_boot &boot) {
    memset(&f, 0, sizeof f);
    for (unsigned n = 0; n < 256; n++) {
        f.table.entries[n] = s.pool[n];
    }
    f.header = lease_header(s, boot);
}

lease_boot lease_this_boot() {
    lease_boot b;
    tuz_clock_boot_id(b.id);
    b.now = tuz_clock_now();
    b.wall = time(nullptr) - b.now;
    return b;
}

namespace {

// Reports the failing call with err and gives -1.
int fail(int err, const wchar_t *call) {
    print_format_inline(err, call);
    return -1;
}

// What the file held before, checked for s on boot.  0, or the errno of a
// failed look.
int check_file(int fd, const tuz_dhcp_server &s, const lease_boot &boot, const char **why) {
    struct stat st;
    if (fstat(fd, &st) == -1) {
        return errno;
    }
    size_t size = static_cast<size_t>(st.st_size);
    void *map = nullptr;
    if (size > 0) {
        map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            return errno;
        }
    }
    *why = lease_check_network(map, size, lease_header(s, boot));
    if (map != nullptr) {
        munmap(map, size);
    }
    return 0;
}

// Writes image over the file's contents: written, not only sized, so that
// the disk has its blocks before any store into the mapping needs them, and
// a full disk is found now.
int write_image(int fd, const lease_file &image) {
    const char *p = reinterpret_cast<const char *>(&image);
    size_t done = 0;
    while (done < sizeof image) {
        ssize_t n = pwrite(fd, p + done, sizeof image - done, done);
        if (n < 0) {
            return errno;
        }
        done += n;
    }
    if (ftruncate(fd, sizeof image) == -1 || fsync(fd) == -1) {
        return errno;
    }
    return 0;
}

// Writes a new file for s on boot over the file's contents.
int write_new(int fd, const tuz_dhcp_server &s, const lease_boot &boot) {
    static lease_file image;
    lease_init(image, s, boot);
    return write_image(fd, image);
}

// Writes over the file at fd, when lease_take_over takes it over and it
// was written for the profile of s, this build's file with its leases and
// counts, after the line that says so.  0 once written or when it is no
// such file, with *why then left as it was or set to why the image was
// refused; else the errno of the write.
int take_over_file(int fd, const char *path, const tuz_dhcp_server &s, const lease_boot &boot,
                   const char **why) {
    static uint8_t old[sizeof(lease_file)];
    static lease_file image;
    const ssize_t n = pread(fd, old, sizeof old, 0);
    const char *written = n > 0 ? lease_take_over(old, static_cast<size_t>(n), image) : nullptr;
    if (written == nullptr) {
        return 0;
    }
    *why = lease_check_network(&image, sizeof image, lease_header(s, boot));
    if (*why != nullptr) {
        return 0;
    }
    sink_print(L":: leases: %s %s; taken over\n", path, written);
    return write_image(fd, image);
}

// Opens the file at path and locks it for the life of the process: the
// descriptor, or -1 after the report.
int open_locked(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd == -1) {
        sink_print(L"!! leases: %s cannot be opened\n", path);
        return fail(errno, L"open(TUZ_LEASE_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644)");
    }
    // A second daemon on the same file would hand out the same addresses.
    if (flock(fd, LOCK_EX | LOCK_NB) == -1) {
        sink_print(L"!! leases: %s is in use by another tuz_dhcpd\n", path);
        return fail(errno, L"flock(fd, LOCK_EX | LOCK_NB)");
    }
    // Readable by all, as the table it holds is shown to anyone (--leases),
    // whatever the umask of the service.
    if (fchmod(fd, 0644) == -1) {
        return fail(errno, L"fchmod(fd, 0644)");
    }
    return fd;
}

// Leaves the file at fd one that s trusts: as it was, taken over from an
// earlier version or the build without the prober, or written anew after the line that says why.
// 0 with kept set when its leases are to be loaded; -1 after the report.
int make_trusted(int fd, const char *path, const tuz_dhcp_server &s, const lease_boot &boot,
                 bool &kept) {
    const char *why = nullptr;
    int err = check_file(fd, s, boot, &why);
    if (err != 0) {
        return fail(err, L"mmap(NULL, size, PROT_READ, MAP_SHARED, fd, 0)");
    }
    if (why != nullptr) {
        err = take_over_file(fd, path, s, boot, &why);
        if (err != 0) {
            return fail(err, L"pwrite(fd, &image, sizeof image, 0)");
        }
    }
    kept = why == nullptr;
    if (!kept) {
        sink_print(L":: leases: %s %s; starting with an empty pool\n", path, why);
        err = write_new(fd, s, boot);
        if (err != 0) {
            return fail(err, L"pwrite(fd, &image, sizeof image, 0)");
        }
    }
    return 0;
}

// Maps the file at fd and locks it into memory: the mapping, or null after
// the report.
lease_file *map_locked(int fd) {
    void *map = mmap(nullptr, sizeof(lease_file), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        fail(errno, L"mmap(NULL, sizeof(lease_file), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)");
        return nullptr;
    }
    // Locked like the receive block, so that no store of the worker waits
    // for a page to come back from the disk; a refused lock costs only that.
    mlock(map, sizeof(lease_file));
    return static_cast<lease_file *>(map);
}

// Gives s the table and the counters of f: loaded when kept, else as
// written new, with the leases of the clients unknown for a lease time.
void attach(lease_file &f, const char *path, tuz_dhcp_server &s, const lease_boot &boot,
            bool kept) {
    if (kept) {
        lease_load load = lease_load_trusted(f, s, boot);
        sink_print(load.new_profile ? L":: leases: %s: %u kept, %u freed for the new profile\n"
                                    : L":: leases: %s: %u kept, %u freed\n",
                   path, load.kept, load.freed);
    } else {
        s.pool_attach(&f.table);
        s.counters = &f.counters;
        s.leases_unknown_until = boot.now + s.lease_time;
    }
    s.counters->count[DHCP_COUNT_START_TIME].set(boot.wall + boot.now);
}

}  // namespace

lease_file *lease_file_open(const char *path, tuz_dhcp_server &s) {
    // fd stays open, holding the lock, for the life of the process.
    const int fd = open_locked(path);
    if (fd == -1) {
        return nullptr;
    }
    const lease_boot boot = lease_this_boot();
    bool kept = false;
    if (make_trusted(fd, path, s, boot, kept) != 0) {
        return nullptr;
    }
    lease_file *f = map_locked(fd);
    if (f == nullptr) {
        return nullptr;
    }
    attach(*f, path, s, boot, kept);
    // The flusher writes only what changes while serving: what the start
    // changed goes now.
    const int err = lease_file_sync(*f);
    if (err != 0) {
        fail(err, L"msync(map, sizeof(lease_file), MS_SYNC)");
        return nullptr;
    }
    return f;
}

// Acquire loads: an entry whose number was read is written as it became by
// a write of the mapping that follows.
lease_file_moves lease_file_changes(const lease_file &f) {
    lease_file_moves m = {0, 0};
    for (const uint32_t &seq : f.table.seq) {
        m.leases += __atomic_load_n(&seq, __ATOMIC_ACQUIRE);
    }
    for (const tuz_counter &c : f.counters.count) {
        m.counts += c.load();
    }
    return m;
}

int lease_file_sync(lease_file &f) {
    return msync(&f, sizeof f, MS_SYNC) == 0 ? 0 : errno;
}

namespace {

sigjmp_buf read_fault;

void on_read_fault(int) {
    siglongjmp(read_fault, 1);
}

// Copies the mapped file f into copy, each part under its number.  False
// when the file was cut while it was copied: the fault that a page past
// its new end raises is caught, never fatal.
bool copy_mapped(const lease_file &f, lease_file_copy &copy) {
    struct sigaction sa, before;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_read_fault;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &before);
    const bool whole = sigsetjmp(read_fault, 1) == 0;
    if (whole) {
        read_under(f.table.header_seq, &f.header, &copy.header, sizeof copy.header);
        for (unsigned n = 0; n < 256; n++) {
            read_entry(f.table, n, copy.entries[n]);
        }
        for (unsigned n = 0; n < DHCP_COUNTS; n++) {
            copy.counts[n] = f.counters.count[n].load();
        }
    }
    sigaction(SIGBUS, &before, nullptr);
    return whole;
}

// Why the file at fd, of size bytes other than a lease file's, is none,
// from its header as pread gives it.  0, or the errno of the read.
int check_size(int fd, size_t size, const char **why) {
    lease_file_header h;
    const ssize_t n = pread(fd, &h, sizeof h, 0);
    if (n < 0) {
        return errno;
    }
    // Never nullptr: a file of another size is refused by its size at the
    // latest.
    const size_t got = static_cast<size_t>(n);
    *why = lease_check_format(&h, got < sizeof h ? got : size);
    return 0;
}

}  // namespace

int lease_file_read(const char *path, lease_file_copy &copy, const char **why) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return errno;
    }
    struct stat st;
    int err = fstat(fd, &st) == -1 ? errno : 0;
    const size_t size = static_cast<size_t>(st.st_size);
    if (err == 0 && size != sizeof(lease_file)) {
        err = check_size(fd, size, why);
        close(fd);
        return err != 0 ? err : EINVAL;
    }
    if (err != 0) {
        close(fd);
        return err;
    }
    void *map = mmap(nullptr, sizeof(lease_file), PROT_READ, MAP_SHARED, fd, 0);
    err = map == MAP_FAILED ? errno : 0;
    close(fd);
    if (err != 0) {
        return err;
    }
    const bool whole = copy_mapped(*static_cast<const lease_file *>(map), copy);
    munmap(map, sizeof(lease_file));
    // Replaced in between by a file of another kind, or cut while copied.
    *why = whole ? lease_check_format(&copy.header, sizeof(lease_file))
                 : "was cut short while it was read";
    return *why == nullptr ? 0 : EINVAL;
}
