#include "net/tuz_interface_watch.h"

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "support/tuz_sink.h"

// The device binding, the one place where the platforms differ here.  Both
// are set before bind, so that daemons bound to two devices can share the
// port.
#ifdef __APPLE__
const wchar_t tuz_interface_watch::bind_device_call[] =
    L"setsockopt(so, IPPROTO_IP, IP_BOUND_IF, &index, sizeof(index))";
int tuz_interface_watch::bind_device(int so, const char *, unsigned index) {
    const int value = static_cast<int>(index);
    if (value == 0) {
        return ENODEV;
    }
    return setsockopt(so, IPPROTO_IP, IP_BOUND_IF, &value, sizeof(value)) == 0 ? 0 : errno;
}
#else
const wchar_t tuz_interface_watch::bind_device_call[] =
    L"setsockopt(so, SOL_SOCKET, SO_BINDTODEVICE, interface, strlen(interface))";
int tuz_interface_watch::bind_device(int so, const char *name, unsigned) {
    return setsockopt(so, SOL_SOCKET, SO_BINDTODEVICE, name, strlen(name)) == 0 ? 0 : errno;
}
#endif

tuz_interface_watch::tuz_interface_watch(const char *name, unsigned index,
                                         int (*move)(void *, unsigned), void *owner)
    : name(name), index(index), look_up(if_nametoindex), move(move), owner(owner) {}

int tuz_interface_watch::check() {
    const unsigned now = look_up(name);
    if (now == index) {
        return 0;
    }
    if (index != 0) {
        sink_print(L":: interface %s is gone; waiting for it\n", name);
        index = 0;
    }
    if (now == 0) {
        return 0;
    }
    const int status = move(owner, now);
    if (status == ENODEV) {
        return 0;  // gone again since the look-up: the next look sees it
    }
    if (status != 0) {
        return status;
    }
    index = now;
    sink_print(L":: interface %s is back (index %u): serving\n", name, now);
    return 0;
}
