// tuz_dhcpd: a DHCP server for one local network, with every setting
// compiled in.  It reads no command line, environment or file.
//
// Exit status: 0 with port 0, and should the serving worker ever end; 1 when
// the receive memory cannot be allocated or the start-up fails at the
// socket, the bind or for want of a free task; the errno value when a worker
// thread cannot be created.  Otherwise it serves until it is killed.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "net/TUZ_SOCKET.h"

int main() {
    wprintf(L"\x1b[H\x1b[J");
    fflush(stdout);
    TUZ_SOCKET listener;
    if (!listener.ready) {
        return 0;
    }
    // A start-up that never served must not look like success to whoever
    // started the daemon (a shell, a service manager).
    exit(listener.init() == 0 ? 0 : 1);
}
