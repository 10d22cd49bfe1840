// The service's counters and its pool as tuz_dhcpd --metrics prints them:
// the Prometheus text exposition format (version 0.0.4), read from the
// lease file while the daemon serves, without writing or locking it, for the
// node exporter's textfile collector.
//
//   # HELP tuz_dhcpd_messages_received_total DHCP messages received, by type.
//   # TYPE tuz_dhcpd_messages_received_total counter
//   tuz_dhcpd_messages_received_total{type="discover"} 100
//
// Every family has its HELP and TYPE lines, then one sample a line, each
// series once.  The counters are those of dhcp_count; the pool's gauges
// count, at the time of reading, the addresses that the pool hands out
// (the range's, and each reservation's outside it) by the state that
// tuz_dhcpd --leases shows: leased, offered, declined, reserved or free.
#ifndef TUZ_READERS_TUZ_METRICS_H_
#define TUZ_READERS_TUZ_METRICS_H_

#include <cstdint>

#include "dhcp/tuz_lease_file.h"

// Prints the counters and pool of copy as seen on boot at the Unix time
// now_wall.
void metrics_print(const lease_file_copy &copy, const lease_boot &boot, int64_t now_wall);

#endif  // TUZ_READERS_TUZ_METRICS_H_
