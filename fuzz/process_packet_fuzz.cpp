// Fuzzes tuz_dhcpd.process_packet with one datagram per input, placed as the
// worker receives it: at the start of a 4096-byte buffer, at most 4095 bytes
// of data, the rest of the buffer left as the previous message left it.  The
// pool keeps its state from input to input, so that sequences of messages
// are explored.  Replies go out on a UDP socket of a network namespace made
// for this process alone, with nothing in it but loopback.
//
// Checked after every input (fuzz_service.h): nothing written past the
// buffer, the result 0 or -1, the settings and the pool intact (entries
// outside the range never touched, the permanent entry never changed,
// without a reply nothing changed but an entry the client held being held
// back), and every reply sent exactly as the service must build it: from
// this datagram's own bytes, with the fixed options and the client's
// identifier carried back, broadcast or to the client's own address, no
// longer than the buffer, to a datagram that names a client by its hardware
// address or identifier, an OFFER or ACK leasing its address to the client
// and changing no other entry but the client's earlier one, which it
// releases, and a NAK changing nothing.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_service.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_service_init("process_packet_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The trace is rendered for every input; a sliver (hops, a byte the
    // service never reads, set to 0xa5) goes through the console's sink as
    // well, as the daemon's trace does.
    fuzz_deliver(data, size, size > 3 && data[3] == 0xa5);
    fuzz_check_delivery();
    return 0;
}
