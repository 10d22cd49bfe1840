// The lease file: the pool kept in a file that outlives the process.
//
// The file is the image of one lease_file record, mapped shared and locked
// into memory for the daemon's life.  The service stores into its table as
// into memory (tuz_dhcp_server::pool_store) and the kernel writes the pages
// back: SIGTERM, kill -9, a crash or an upgrade's restart lose nothing,
// since the pages are the kernel's.  A thread of its own writes the mapping
// to the disk and waits for it once a second while it changes
// (net/tuz_lease_flusher.h), so a power cut loses at most the changes of
// the last second or so.  The worker makes no system call for either.
//
// Lease ends are readings of tuz_clock_now, which starts again at each
// boot.  The header keeps the boot they count on and the Unix time at which
// its clock read 0, so that a later boot carries them over through the wall
// clock and frees those that have passed.
//
// Beside the table the file holds the service's counters (dhcp_counters),
// which go on across restarts as the leases do, and start again from zero
// with a file that is not trusted.
//
// A file is trusted only when its header names this format and the network
// it was written for is the daemon's own.  When its profile was another
// (range, reservations, lease time), the leases that still fit are kept
// and the rest freed (lease_load_trusted).  Each entry of a trusted file is
// checked again as it is loaded; a bad one is freed, never used.
#ifndef TUZ_DHCP_TUZ_LEASE_FILE_H_
#define TUZ_DHCP_TUZ_LEASE_FILE_H_

#include <cstddef>
#include <cstdint>

#include "dhcp/tuz_dhcp_server.h"

struct lease_file_header {
    char magic[8];     // "tuzlease"
    uint32_t version;  // 4; 5: a probing build's, with its counts
    uint32_t size;     // bytes of the whole file: sizeof(lease_file)
    uint32_t network;  // server_ip & netmask, network byte order
    uint32_t netmask;  // network byte order
    uint32_t lease_time;
    uint8_t pool_first;
    uint8_t pool_last;
    uint8_t unused[2];
    uint64_t reservations;  // lease_reservations() of the profile
    char boot_id[40];       // the boot whose clock the entries count on, terminated
    int64_t boot_wall;      // Unix time at which that boot's tuz_clock_now read 0
    uint64_t checksum;      // lease_checksum of the bytes above
};

struct lease_file {
    lease_file_header header;
    lease_table table;
    dhcp_counters counters;
};

// No entry crosses a page: the undo entry and the table's start at
// multiples of their size, which divides a page of 4 KiB or more.
constexpr size_t kLeaseUndoAt = offsetof(lease_file, table) + offsetof(lease_table, undo);
constexpr size_t kLeaseEntriesAt = offsetof(lease_file, table) + offsetof(lease_table, entries);
static_assert(kLeaseUndoAt % sizeof(lease_entry) == 0 &&
                  kLeaseEntriesAt % sizeof(lease_entry) == 0 && 4096 % sizeof(lease_entry) == 0,
              "an entry of the lease file lies within one page");

// The layout of the files of versions 2 (without the prober) and 3 (with
// it), whose entries of 48 bytes were this one's but for its spare room,
// and some of which crossed a page.
struct lease_entry_v2 {
    int64_t expires;
    uint8_t chaddr[6];
    uint8_t state;
    uint8_t host_name_len;
    char host_name[32];
};

struct lease_table_v2 {
    uint32_t seq[256];
    uint32_t undo_host;
    uint32_t unused;
    lease_entry_v2 undo;
    lease_entry_v2 entries[256];
};

static_assert(sizeof(lease_entry_v2) == 48 &&
                  offsetof(lease_entry, client_id) == sizeof(lease_entry_v2),
              "an entry of version 2 is the start of this one");

// What a reader copies of a lease file: the header, each entry whole, each
// count as the counter held it (support/tuz_counter.h).
struct lease_file_copy {
    lease_file_header header;
    lease_entry entries[256];
    uint64_t counts[DHCP_COUNTS];
};

// The boot the daemon runs on.
struct lease_boot {
    char id[40];   // tuz_clock_boot_id
    int64_t wall;  // Unix time at which tuz_clock_now read 0
    int64_t now;   // tuz_clock_now
};

// What the start made of the file, for its console line.
struct lease_load {
    unsigned kept;     // entries whose lease runs, reservations aside
    unsigned freed;    // entries found bad, or that no longer fit, and so freed
    bool new_profile;  // the file was written for another profile of the network
};

// A hash of the profile's reservations: the host number and client of
// every permanent entry of s.
uint64_t lease_reservations(const tuz_dhcp_server &s);

// The header that a file written for the profile of s on boot carries.
lease_file_header lease_header(const tuz_dhcp_server &s, const lease_boot &boot);

// Why the size bytes at f are not a lease file of this format, as the end
// of a console line ("is not a lease file", "is cut short", "is corrupt",
// ...); nullptr when they are one.  Reads nothing beyond size, nor beyond
// the header.
const char *lease_check_format(const void *f, size_t size);
// The same, and then why the file was not written for the network in want
// ("was written for another network").  A file of the network is trusted:
// its leases that still fit a new profile are kept (lease_load_trusted).
const char *lease_check_network(const void *f, size_t size, const lease_file_header &want);
// The same, and then why the file was not written for the profile in want
// ("was written for another range", ...).
const char *lease_check(const void *f, size_t size, const lease_file_header &want);

// The counts of a file of 48-byte entries, in the order that file holds
// them, as this build's: the first 20 are a build's without the prober, the
// 2 after them a probing build's (version 3).  Those files had no counts of
// RELEASE, INFORM, silences outside the range, RELEASEs or claims ignored,
// and counted RELEASE and INFORM among the other types.
const size_t lease_counts_48_unprobed = 20;
const size_t lease_counts_48_all = TUZ_PROBE ? 22 : 20;
extern const dhcp_count lease_counts_48[lease_counts_48_all];

// A file that this build does not write but takes over at its first
// start, keeping every lease and count: one of the earlier layout (version
// 2, or 3 for a probing build), and for a probing build, whose counters
// are more, the file of the same build without the prober (version 4), so
// that turning the prober on changes nothing for any client.
//
// When the size bytes at f are a sound file of such a version, image holds
// it as a file of this build, with its header (to be checked for the
// profile as any other), its table and its counts, the prober's at zero;
// the end of a console line saying what wrote it ("was written by an
// earlier version", ...).  Else nullptr.  Reads nothing beyond size.
const char *lease_take_over(const void *f, size_t size, lease_file &image);
// The checksum that header h carries.
uint64_t lease_header_checksum(const lease_file_header &h);

// Makes the trusted file f, whose header lease_check_network accepted for
// s, the pool and the counters of s, on boot: finishes a change or a count
// cut short, carries the lease ends over when the boot is another, takes
// the reservations from s, frees each bad entry, stamps the header with boot
// and counts the start as one that found its leases.  Written for another
// profile of the network, it keeps each lease that runs whose address is
// inside the new range or is reserved now to the same client, and frees
// those outside it and those reserved now to another; a kept lease keeps
// its end, cut to a lease time from now if that is sooner, and an old
// reservation's entry becomes such a lease.  Counts what it kept and freed.
// A reader may copy f meanwhile: each entry that changes is stored as the
// worker stores one (tuz_dhcp_server::pool_store), the header under
// header_seq, and what does not change is not written, so that a follower
// sees no change where the table had none.
lease_load lease_load_trusted(lease_file &f, tuz_dhcp_server &s, const lease_boot &boot);

// Makes f a new file for s on boot, holding the pool of s and counters of
// zero.
void lease_init(lease_file &f, const tuz_dhcp_server &s, const lease_boot &boot);

// The boot this process runs on: its id and the wall clock's reading of
// its zero, now.
lease_boot lease_this_boot();

// Maps the lease file at path, locks it into memory and attaches it to s,
// which holds the profile: a file it trusts with its leases and counters,
// else a new one in its place, after the line ":: leases: PATH ...;
// starting with an empty pool".  A file that lease_take_over takes over
// and that was written for the profile is kept, after the line ":: leases:
// PATH was written ...; taken over".  Sets the counted start time to now and
// writes what the start made of the file to the disk.  Prints ":: leases:
// PATH: N kept, M freed", with " for the new profile" after it when the
// profile was another, or the refusal.  The mapping; null after the
// report when the file cannot be opened, locked (another daemon holds it),
// sized, mapped or written.  The file stays open and mapped for the life of
// the process.
lease_file *lease_file_open(const char *path, tuz_dhcp_server &s);

// Numbers that move with the stores into f: leases with every store into
// its table (the sum of the entries' sequence numbers), counts with every
// count (their sum), each of which only grows while the daemon serves.
struct lease_file_moves {
    uint64_t leases;
    uint64_t counts;
};

// The numbers of f.  Any thread may read them while the worker stores,
// without a lock or a system call; it reads 1 KiB of sequence numbers and
// the counters, not the entries.
lease_file_moves lease_file_changes(const lease_file &f);

// Writes the mapping f to the disk and waits until the disk has it: 0, or
// the errno of msync.
int lease_file_sync(lease_file &f);

// Reads the lease file at path into copy without writing or locking it,
// the header and each entry copied while no store into it was under way.
// Returns 0, or the errno of the open or read, or EINVAL after setting
// *why when the file is no lease file of this format: of another size or
// version, or cut, replaced or rewritten while it was read ("was cut short
// while it was read").  Never faults on a file that shrinks meanwhile.
// From one thread at a time: it catches SIGBUS for the time of the copy.
int lease_file_read(const char *path, lease_file_copy &copy, const char **why);

#endif  // TUZ_DHCP_TUZ_LEASE_FILE_H_
