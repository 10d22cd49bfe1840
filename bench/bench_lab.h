// Helpers shared by the benchmark tools: the lab guard and DHCP requests
// shaped as a client sends them.
#ifndef TUZ_BENCH_BENCH_LAB_H_
#define TUZ_BENCH_BENCH_LAB_H_

#include <cstddef>
#include <cstdint>

// Every tool here binds DHCP ports and broadcasts.  Exits with status 2 and
// a line on stderr unless it runs in a lab namespace: no default route, and
// no interface but loopback and the lab's own tz* ones.
void bench_guard_lab();

// Size of every request that bench_request builds: clients pad to 300 bytes.
constexpr size_t bench_request_size = 300;

// Writes a request of type (1 DISCOVER, 3 REQUEST) from the client with
// hardware address mac (6 bytes) into p (bench_request_size bytes), asking
// for a broadcast reply.  Option 53 comes first; a REQUEST carries requested
// (option 50) and server_id (option 54), both in network byte order.
void bench_request(uint8_t *p, const uint8_t *mac, uint32_t xid, uint8_t type, uint32_t requested,
                   uint32_t server_id);

#endif  // TUZ_BENCH_BENCH_LAB_H_
