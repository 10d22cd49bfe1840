// tuz_dhcpd: a DHCP server for one local network, with every setting
// compiled in.  It reads no environment or file.  Started without arguments
// it serves; its arguments print the usage, the version and profile or what
// the lease file holds, or follow that file (net/tuz_command_line.h),
// before anything of the serving output.
//
// Exit status: 0 with port 0, and should the serving worker ever end; 1 when
// the receive memory cannot be allocated or the start-up fails at the
// socket, the bind or for want of a free task; the errno value when a worker
// thread or the lease file's flusher cannot be created.  Otherwise it serves
// until it is killed.  The statuses of a run with arguments are those of
// tuz_command_line.
//
// Signals: SIGTERM, SIGINT and SIGKILL end it, by their default action.
// SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE and SIGALRM are ignored: the settings
// are compiled in, so there is nothing to reload, and a script written for
// another server may send one (kill -HUP).  Ignored, not handled, so that
// no receive or send is ever cut short by them.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>

#include "net/TUZ_SOCKET.h"
#include "net/tuz_command_line.h"
#include "support/tuz_sink.h"

int main(int argc, char **argv) {
    if (argc > 1) {
        return tuz_command_line(argc, argv);
    }
    for (int signo : {SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM}) {
        signal(signo, SIG_IGN);
    }
    // Cursor home and clear screen, for a person at a terminal only: in a
    // file, a pipe or the journal the sequence is noise.
    if (isatty(STDOUT_FILENO)) {
        sink_print(L"\x1b[H\x1b[J");
    }
    sink_flush();
    TUZ_SOCKET listener;
    if (!listener.ready) {
        return 0;
    }
    // A start-up that never served must not look like success to whoever
    // started the daemon (a shell, a service manager).
    exit(listener.init() == 0 ? 0 : 1);
}
