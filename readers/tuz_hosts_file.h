// The follower's hosts file: a line "ADDRESS NAME NAME.DOMAIN" for every
// lease that runs and every reservation that has a name, in the order of
// host numbers, as DNS servers that read hosts files take it.  The file is
// replaced whole, by a rename, so that no reader ever sees half of it.
#ifndef TUZ_READERS_TUZ_HOSTS_FILE_H_
#define TUZ_READERS_TUZ_HOSTS_FILE_H_

#include <cstddef>
#include <cstdint>

#include "readers/tuz_lease_events.h"

// The most bytes hosts_text writes: 256 of its longest lines.
constexpr size_t kHostsTextMax = 256 * (sizeof "255.255.255.255" + 64 + 64 + 64);

// Writes the hosts file's text for view, whose addresses lie in network
// (network byte order), with the names under domain (none when empty), into
// text; returns its length.
size_t hosts_text(const lease_view &view, uint32_t network, const char *domain,
                  char (&text)[kHostsTextMax]);

// Replaces the file at path with the len bytes of text, readable by all,
// through a new file beside it whose name begins with a dot (which DNS
// servers watching the folder pass over).  0, or the errno of the failing
// step, with the file at path as it was.
int hosts_write(const char *path, const char *text, size_t len);

#endif  // TUZ_READERS_TUZ_HOSTS_FILE_H_
