// tuz_interface_watch: keeps the listening socket bound to the interface of
// one name while that interface goes away and comes back.
//
// A socket bound to a device is bound to the device's index, and an
// interface deleted and made again under the same name (a bridge re-made by
// a network manager, a USB adapter plugged in again) gets a new one.  The
// socket would then receive nothing for ever while the process looks
// healthy to its service manager.  So the main thread, which has nothing
// else to do while the worker serves, looks the name up once a second
// (check) and has the socket moved to the interface when the index has
// changed (TUZ_SOCKET::move_to_interface).  The worker's receive path is
// untouched: the two threads share only the socket's descriptor.
//
// Why a look-up once a second rather than a netlink subscription: it is one
// call a second on a thread that is otherwise idle, the same on Linux and
// macOS (netlink is Linux's alone; macOS would need a routing socket), with
// no second socket, no link messages to parse and no address family beyond
// AF_INET for the service's sandbox.  A second is well within the time a
// client waits before it asks again.
//
// The record is used by one thread.
#ifndef TUZ_NET_TUZ_INTERFACE_WATCH_H_
#define TUZ_NET_TUZ_INTERFACE_WATCH_H_

class tuz_interface_watch {
  public:
    const char *name;  // the interface followed; outlives the record
    unsigned index;    // the index the socket serves; 0 while it is gone
    // The index of the interface called name, 0 when there is none.
    unsigned (*look_up)(const char *name);
    // Makes the socket serve the interface called name, whose index look_up
    // gave; owner is its first argument.  0, or the status code: ENODEV when
    // the interface is gone again, any other after its report.
    int (*move)(void *owner, unsigned index);
    void *owner;

    // Follows name, which the socket serves at index, through move; look_up
    // is if_nametoindex.
    tuz_interface_watch(const char *name, unsigned index, int (*move)(void *, unsigned),
                        void *owner);

    // One look at the interface.  The same index: nothing.  No index:
    // ":: interface NAME is gone; waiting for it", once.  Another index: the
    // socket is moved to it and ":: interface NAME is back (index N):
    // serving" is printed, after the gone line when the interface went and
    // came back between two looks.  0, or the status of a move refused for
    // another reason than the interface's absence; index is then 0.
    int check();

    // The platform's device binding: Linux binds by name, macOS by index.
    // Linux binds a socket to a device only once unless the process has
    // CAP_NET_RAW (EPERM).  0, or the status code.
    static int bind_device(int so, const char *name, unsigned index);
    // The call bind_device makes, quoted in its failure report.
    static const wchar_t bind_device_call[];
};

#endif  // TUZ_NET_TUZ_INTERFACE_WATCH_H_
