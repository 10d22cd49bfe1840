// The DHCP service as the fuzz targets drive it: tuz_dhcpd with the start-up
// profile, its socket in a network namespace made for this process alone,
// and each datagram placed and checked as the worker would hand it over.
//
// fuzz_deliver runs one datagram through process_packet; fuzz_check_delivery
// then checks what must hold for any single message: nothing written past
// the buffer, the result 0 or -1, the settings and the pool intact, and a
// reply sent exactly as the service must build it.  A failed check prints
// its reason, then what fuzz_explain (when set) has to say about the input,
// and traps, so that libFuzzer keeps the input.
#ifndef TUZ_FUZZ_FUZZ_SERVICE_H_
#define TUZ_FUZZ_FUZZ_SERVICE_H_

#include <cstddef>
#include <cstdint>

#include "dhcp/tuz_dhcp_server.h"

// What the service handed to sendto during the last fuzz_deliver.
struct fuzz_sent {
    int calls;
    const dhcp_packet *reply;  // the buffer's start, where the reply is built
};

// Called once: enters a network namespace of its own (root only), sends
// standard output to /dev/null, and writes the start-up profile into
// tuz_dhcpd with a socket of that namespace.
void fuzz_service_init(const char *target);

// Frees every lease and writes the start-up profile again.
void fuzz_service_reset();

// Delivers size bytes of data (at most 4095 are used) at the start of the
// receive buffer, the rest of which stays as the last message left it,
// handles it and returns the result.  With print, through process_packet
// with the trace on, as the daemon does; otherwise through its stages, with
// the trace's record kept in memory of exactly its size and rendered from
// there, so that a read past the record fails the input.  Either way the
// trace's renderer runs on every input.
int fuzz_deliver(const uint8_t *data, size_t size, uint8_t print);

// Checks the last fuzz_deliver as a message on its own.
void fuzz_check_delivery();

// The send of the last fuzz_deliver.
const fuzz_sent &fuzz_last_send();

// Set by a target to print more about the input when a check fails.
extern void (*fuzz_explain)();

// Fails the input unless ok.
void fuzz_check(bool ok, const char *what);

#endif  // TUZ_FUZZ_FUZZ_SERVICE_H_
