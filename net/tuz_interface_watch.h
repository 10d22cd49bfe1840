// tuz_interface_watch: keeps the listening socket bound to the interface of
// one name while that interface goes away and comes back.
//
// A socket bound to a device is bound to the device's index, and an
// interface deleted and made again under the same name (a bridge re-made by
// a network manager, a USB adapter plugged in again) gets a new one.  The
// socket would then receive nothing for ever while the process looks
// healthy to its service manager.  So the main thread, which has nothing
// else to do while the worker serves, looks the name up once a second
// (check) and binds the same socket again when the index has changed.  The
// worker's receive path is untouched: the two threads share only the
// socket's descriptor.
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
    int so;            // the socket kept bound to it
    unsigned index;    // the index the socket is bound to; 0 while it is gone
    // The index of the interface called name, 0 when there is none.
    unsigned (*look_up)(const char *name);
    // Binds socket so to the interface called name, whose index look_up
    // gave: 0, or the status code (ENODEV when it is gone again).
    int (*bind)(int so, const char *name, unsigned index);

    // Follows name on so, which is bound to index; look_up is
    // if_nametoindex and bind is bind_device.
    tuz_interface_watch(const char *name, int so, unsigned index);

    // One look at the interface.  The same index: nothing.  No index:
    // ":: interface NAME is gone; waiting for it", once.  Another index: the
    // socket is bound to it and ":: interface NAME is back (index N):
    // serving" is printed, after the gone line when the interface went and
    // came back between two looks.  0, or the status of a binding refused
    // for another reason than the interface's absence, after its report;
    // index is then 0.
    int check();

    // The platform's device binding, used by the listener at start-up too:
    // Linux binds by name, macOS by index.  0, or the status code.
    static int bind_device(int so, const char *name, unsigned index);
    // The call bind_device makes, quoted in its failure report.
    static const wchar_t bind_device_call[];
};

#endif  // TUZ_NET_TUZ_INTERFACE_WATCH_H_
