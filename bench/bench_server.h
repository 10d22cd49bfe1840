// The DHCP service set up for benchmarks as the daemon sets it up at start.
#ifndef TUZ_BENCH_BENCH_SERVER_H_
#define TUZ_BENCH_BENCH_SERVER_H_

#include <cstdint>

// Writes the daemon's start-up profile into tuz_dhcpd with the trace flag
// print, its pool in this build's lease file (TUZ_LEASE_FILE, opened and
// mapped as the daemon does) or in memory, and gives it a UDP socket bound to 0.0.0.0:67 that may
// broadcast, so that each reply really goes through sendto.  Call only in a lab namespace
// (bench_guard_lab).  Returns 0, or -1 with a line on stderr.
int bench_server_setup(uint8_t print);

#endif  // TUZ_BENCH_BENCH_SERVER_H_
