// The lease table as tuz_dhcpd --leases prints it: one line a host number
// that names a client or is held back, read from the lease file while the
// daemon serves, without writing or locking it.
//
//   address          state     client             ends                     host name
//   192.168.192.101  leased    ca:18:44:97:39:8a  2026-12-19 07:12:01 UTC  nas
//
// state is reserved, leased (acknowledged), offered, declined or free (a
// lease that has ended; the pool still knows its client).  ends is the
// local time the lease ends, "never" for a reservation and "-" when no time
// is left.  The host name is the client's option 12 as it sent it, cut to
// 32 bytes, with every byte that is not printable ASCII, and '\', shown as
// \xNN.
#ifndef TUZ_READERS_TUZ_LEASE_TABLE_H_
#define TUZ_READERS_TUZ_LEASE_TABLE_H_

#include <cstdint>

#include "dhcp/tuz_lease_file.h"

// The Unix time at which the clock of the entries of a file with header
// read 0, as seen on boot at the Unix time now_wall: this boot's while the
// daemon serves, else the one before, through its wall clock.
int64_t lease_table_zero(const lease_file_header &header, const lease_boot &boot, int64_t now_wall);

// The state the table shows for e, whose clock read 0 at zero, at the Unix
// time now_wall: LEASE_RESERVED, LEASE_FREE once its lease has ended, else
// what its state says.
lease_state lease_table_state(const lease_entry &e, int64_t zero, int64_t now_wall);

// Prints the table of the entries of copy as seen on boot at the Unix time
// now_wall.
void lease_table_print(const lease_file_copy &copy, const lease_boot &boot, int64_t now_wall);

#endif  // TUZ_READERS_TUZ_LEASE_TABLE_H_
