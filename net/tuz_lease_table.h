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
#ifndef TUZ_NET_TUZ_LEASE_TABLE_H_
#define TUZ_NET_TUZ_LEASE_TABLE_H_

#include <cstdint>

#include "dhcp/tuz_lease_file.h"

// Prints the table of entries, whose header is header, as seen on boot at
// the Unix time now_wall.
void lease_table_print(const lease_file_header &header, const lease_entry (&entries)[256],
                       const lease_boot &boot, int64_t now_wall);

// Reads the lease file at path and prints its table; 0, or 1 after a line
// on standard error saying why it could not.
int lease_table_print_file(const char *path);

#endif  // TUZ_NET_TUZ_LEASE_TABLE_H_
