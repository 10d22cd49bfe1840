// What the build compiles into the service besides the settings of its
// record: the reservations, and the options given only to a client that
// asks for them.  Both come pre-encoded from the generated header, so that
// the receive path copies bytes and builds nothing.
#ifndef TUZ_DHCP_TUZ_RESERVATIONS_H_
#define TUZ_DHCP_TUZ_RESERVATIONS_H_

#include <cstdint>
#include <cstring>

#include "tuz_config.h"

// A client given one address for good: it is offered and acknowledged that
// address, and nobody else gets it.
struct tuz_reservation {
    uint8_t chaddr[6];
    uint8_t host;  // host number in the server's network
    // Option 12 as sent (code, length, name), NUL-terminated so that the
    // name alone is host_name_option + 2; "" when the client has no name.
    const char *host_name_option;
};

// The build's reservations; the last is host 9's, for TUZ_RESERVED_MAC.
inline constexpr tuz_reservation tuz_reservations[] = TUZ_RESERVATION_TABLE;

// The options given on request: code, length, value, one after the other,
// and a closing end option.
inline constexpr uint8_t tuz_asked_options[] = {TUZ_ASKED_OPTIONS 255};

// True when the build gives a boot file to some kind of client: without,
// nothing of network boot is read or traced.
inline constexpr bool tuz_boot_files =
    sizeof TUZ_BOOT_FILE_BIOS > 1 || sizeof TUZ_BOOT_FILE_EFI64 > 1 ||
    sizeof TUZ_BOOT_FILE_ARM64 > 1 || sizeof TUZ_BOOT_FILE_IPXE > 1;

// Returns the reservation of the client with hardware address chaddr (6
// bytes), or nullptr.
inline const tuz_reservation *tuz_reservation_of(const uint8_t *chaddr) {
    for (const tuz_reservation &r : tuz_reservations) {
        if (memcmp(r.chaddr, chaddr, 6) == 0) {
            return &r;
        }
    }
    return nullptr;
}

#endif  // TUZ_DHCP_TUZ_RESERVATIONS_H_
