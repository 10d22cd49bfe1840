// TUZ_SOCKET: the listener and the network front end's configuration.  The
// constructor performs the start-up up to the point where every worker waits
// for its start: it prints the configuration, allocates the receive memory,
// writes the network profile into tuz_dhcpd, opens the lease file and
// starts its flusher in a build with one, and starts the workers.  init
// then binds the UDP socket, wakes the first free worker and joins it, which
// in practice blocks until the process is killed.  With an interface set,
// the main thread follows it by name instead (net/tuz_interface_watch.h).
//
// All settings are compiled in (tuz_config.h).  The record runs on the main
// thread only.
#ifndef TUZ_NET_TUZ_SOCKET_H_
#define TUZ_NET_TUZ_SOCKET_H_

#include <netinet/in.h>
#include <stdint.h>

#include "net/TUZ_SO_TASK.h"
#include "net/tuz_lease_flusher.h"
#include "support/TUZ_MEM.h"
#include "tuz_config.h"

class TUZ_SOCKET {
  public:
    bool progress;             // worker progress lines; printed inverted as quiet
    bool print;                // trace of the DHCP service
    bool verbose;              // shown in the configuration only
    char ip_local[64];         // address to bind, dotted text; empty: every address
    char interface[16];        // device the socket is bound to; empty: every interface
    uint16_t port;             // 0: print the configuration and do not serve
    uint16_t connections;      // tasks used, from the start of tasks
    uint64_t packet_length_r;  // bytes per receive buffer, 1..4096 after start-up
    int32_t cso_type;
    int32_t cso_protocol;
    TUZ_MEM mem;  // every task's receive buffer; declared before tasks, outlives them
    uint64_t page_size;
    TUZ_SO_TASK tasks[TUZ_TASK_COUNT];
    bool ready;  // start-up went past the configuration; mem holds the block
    int32_t so;
    sockaddr_in addr_local;
    tuz_lease_flusher flusher;  // started in a build with a lease file only

    // The start-up.  Ends the process with status 1 when the receive memory
    // or the lease file cannot be had, and with the creation's status when a
    // worker thread or the flusher cannot be created.
    TUZ_SOCKET();
    // Destroys the tasks, each of which ends its worker (TUZ_SO_TASK), then
    // frees the block.  A listener whose task was woken never gets past the
    // tasks: the serving worker's SIGTERM ends the process.
    ~TUZ_SOCKET();

    // Sets the defaults and prints the five configuration lines, and a sixth
    // naming the interface when one is set; -1 when port is 0, else 0.
    int config();
    // Fills addr_local from ip_local and port; start_server's result.
    int init();
    // Opens, configures and binds the socket, hands it to the first free
    // task and joins that task's thread: 0 once it has ended, -1 after the
    // report when the socket, its device, the bind or a free task is missing.
    // An interface that is not there yet is waited for before the bind; an
    // interface that is set is followed (follow_interface) in place of the
    // join.
    int start_server();
    // Binds so to interface, which socket_configure could not: when there
    // is no interface of that name, ":: interface NAME is not there yet;
    // waiting for it" and a look once a second until there is.  0, or the
    // status of a refusal for another reason, after its report.
    int wait_for_interface();
    // In place of the join while the worker serves: looks at interface once
    // a second and moves so to it whenever it comes back with a new index.
    // Returns only when a move is refused: -1 after the report.
    int follow_interface();
    // Makes descriptor so serve interface, now at index, configured as
    // socket_configure does and bound to addr_local, while the worker
    // receives on it and replies through it.  A receive blocked in so goes
    // on, for the new interface's datagrams, or returns 0, which the worker
    // takes for one more turn of its loop; datagrams still waiting from the
    // old interface may be dropped.  0; ENODEV when the interface is gone
    // again; any other status after its report.  On failure so is as it was.
    int move_to_interface(unsigned index);
    // 0 when every counted option was set, else -1; the device counts when
    // interface is not empty.  Nothing is printed.
    int socket_configure(int so);
    // Claims and returns the first of the first `connections` tasks that is
    // not busy; null when there is none.
    TUZ_SO_TASK *get_free_server();
};

#endif  // TUZ_NET_TUZ_SOCKET_H_
