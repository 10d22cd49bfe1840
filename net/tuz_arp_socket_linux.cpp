// The prober's packet socket on Linux: AF_PACKET of type SOCK_DGRAM, which
// hands over and takes the ARP message without its Ethernet header.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/tuz_arp_packet.h"
#include "net/tuz_arp_socket.h"

static_assert(ARP_FRAME_HOST == PACKET_HOST && ARP_FRAME_BROADCAST == PACKET_BROADCAST &&
                  ARP_FRAME_MULTICAST == PACKET_MULTICAST &&
                  ARP_FRAME_OTHERHOST == PACKET_OTHERHOST && ARP_FRAME_OUTGOING == PACKET_OUTGOING,
              "the frame types are the packet socket's");

const wchar_t arp_socket_open_call[] = L"socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ARP))";

namespace {

// Interfaces are looked up by ioctls on an AF_INET socket, the family the
// service has anyway: if_nametoindex would first try an AF_UNIX socket, and
// a netlink one would be another family for the unit to allow.

// The index of the interface called name, by ioctl on s; 0 when none.
unsigned index_of(int s, const char *name) {
    ifreq r;
    memset(&r, 0, sizeof r);
    strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    return ioctl(s, SIOCGIFINDEX, &r) == 0 ? static_cast<unsigned>(r.ifr_ifindex) : 0;
}

// The name of the interface that holds addr, from the kernel's list of the
// IPv4 addresses of every interface, into name; false when none does.
bool holder_of(int s, uint32_t addr, char *name) {
    ifreq list[64];
    ifconf conf;
    conf.ifc_len = sizeof list;
    conf.ifc_req = list;
    if (ioctl(s, SIOCGIFCONF, &conf) != 0) {
        return false;
    }
    const size_t n = static_cast<size_t>(conf.ifc_len) / sizeof list[0];
    for (size_t i = 0; i < n; i++) {
        sockaddr_in in;
        memcpy(&in, &list[i].ifr_addr, sizeof in);
        if (in.sin_family == AF_INET && in.sin_addr.s_addr == addr) {
            memcpy(name, list[i].ifr_name, IFNAMSIZ - 1);
            name[IFNAMSIZ - 1] = 0;
            return true;
        }
    }
    return false;
}

// Lets only the frames that arp_frame_wanted takes reach the socket, so
// that the prober's own probes and the frames a bridge port sees for other
// hosts never wake it: the kernel's classic filter, on the frame's type.
int filter_wanted(int s) {
    static sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, PACKET_MULTICAST, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program = {sizeof code / sizeof code[0], code};
    return setsockopt(s, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

}  // namespace

unsigned arp_socket_interface(const char *name, uint32_t addr, char *found) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s == -1) {
        return 0;
    }
    unsigned index = 0;
    if (name[0] != 0) {
        strncpy(found, name, IFNAMSIZ - 1);
        found[IFNAMSIZ - 1] = 0;
        index = index_of(s, found);
    } else if (holder_of(s, addr, found)) {
        index = index_of(s, found);
    }
    close(s);
    return index;
}

int arp_socket_open(unsigned index, int *so, uint8_t *mac) {
    const int s = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (s == -1) {
        return errno;
    }
    sockaddr_ll at;
    memset(&at, 0, sizeof at);
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ARP);
    at.sll_ifindex = static_cast<int>(index);
    socklen_t len = sizeof at;
    // Bound, the socket names the interface's hardware address.
    if (filter_wanted(s) == -1 || bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == -1 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&at), &len) == -1) {
        const int status = errno;
        close(s);
        return status;
    }
    if (at.sll_halen != 6) {
        close(s);
        return EAFNOSUPPORT;  // no Ethernet
    }
    memcpy(mac, at.sll_addr, 6);
    *so = s;
    return 0;
}

int arp_socket_send(int so, unsigned index, const void *data, size_t len) {
    sockaddr_ll to;
    memset(&to, 0, sizeof to);
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = static_cast<int>(index);
    to.sll_halen = 6;
    memset(to.sll_addr, 0xff, 6);
    if (sendto(so, data, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == -1) {
        return errno;
    }
    return 0;
}

long arp_socket_receive(int so, void *buffer, size_t room) {
    for (;;) {
        sockaddr_ll from;
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(so, buffer, room, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n == -1) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        if (arp_frame_wanted(from.sll_pkttype)) {
            return n;
        }
    }
}

int arp_socket_watch_open(int *so) {
    const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s == -1) {
        return errno;
    }
    sockaddr_nl at;
    memset(&at, 0, sizeof at);
    at.nl_family = AF_NETLINK;
    at.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == -1) {
        const int status = errno;
        close(s);
        return status;
    }
    *so = s;
    return 0;
}

bool arp_socket_watch_take(int so) {
    // What a message says is looked up again whole (arp_socket_interface):
    // that it came is all the prober reads of it.
    alignas(8) char buffer[8192];
    bool any = false;
    for (;;) {
        const ssize_t n = recv(so, buffer, sizeof buffer, 0);
        if (n == -1) {
            return any || errno == ENOBUFS;
        }
        if (n == 0) {
            return true;
        }
        any = true;
    }
}

unsigned arp_socket_wait(int so, int watch, int ms) {
    pollfd p[2] = {{so, POLLIN, 0}, {watch, POLLIN, 0}};
    if (poll(p, 2, ms) <= 0) {
        return 0;
    }
    // An error or a hang-up counts as something to read: the read says it.
    return (p[0].revents != 0 ? ARP_WAITING_PACKET : 0u) |
           (p[1].revents != 0 ? ARP_WAITING_CHANGE : 0u);
}
