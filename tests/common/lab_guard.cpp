// Linked into every test binary that sends on real sockets.  It refuses to
// run, before any test starts, outside a namespace made for the test, so that
// starting such a binary by hand cannot broadcast DHCP replies on the
// machine's own network.
#include "bench/bench_lab.h"

namespace {

const bool guarded = (bench_guard_lab(), true);

}  // namespace
