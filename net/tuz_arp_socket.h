// tuz_arp_socket: the prober's packet socket for ARP on one interface.
// Linux's alone (net/tuz_arp_socket_linux.cpp): AF_PACKET, which needs
// CAP_NET_RAW.  Every call reports its failure as a status code, printing
// nothing.
#ifndef TUZ_NET_TUZ_ARP_SOCKET_H_
#define TUZ_NET_TUZ_ARP_SOCKET_H_

#include <stddef.h>
#include <stdint.h>

// The index of the interface to probe on: the one called name when name is
// not empty, else the one holding address addr (network byte order), whose
// name it writes into found (16 bytes, terminated).  0 when there is none.
unsigned arp_socket_interface(const char *name, uint32_t addr, char *found);

// Opens a socket that receives every ARP packet on interface index, and
// sends there, without blocking; fills mac with the interface's hardware
// address.  Sets *so and returns 0, or returns the status code.
int arp_socket_open(unsigned index, int *so, uint8_t *mac);

// Broadcasts the ARP message of len bytes at data on interface index.  0,
// or the status code.
int arp_socket_send(int so, unsigned index, const void *data, size_t len);

// Receives the next ARP message for this host into buffer (room bytes):
// its length; 0 when none is waiting; -1 on failure.  A frame that
// arp_frame_wanted refuses (one to another host, one this host sent) is
// skipped; the socket's filter keeps them from waking the prober at all.
long arp_socket_receive(int so, void *buffer, size_t room);

// Opens a socket on which the kernel tells of every change of a link or of
// an IPv4 address, without blocking: sets *so and returns 0, or returns the
// status code.
int arp_socket_watch_open(int *so);

// Takes every message waiting on the watch socket so: true when there was
// one (or too many to hold), which the prober takes as a change.
bool arp_socket_watch_take(int so);

// What arp_socket_wait found waiting.
enum : unsigned {
    ARP_WAITING_PACKET = 1,  // on the packet socket
    ARP_WAITING_CHANGE = 2,  // on the watch socket
};

// Waits at most ms milliseconds (-1: without end) for a packet on so or a
// message on the watch socket watch; either may be -1, none.  Returns what
// is waiting, ARP_WAITING_ bits; 0 when the time ran out.
unsigned arp_socket_wait(int so, int watch, int ms);

// The call arp_socket_open makes, quoted in its failure report.
extern const wchar_t arp_socket_open_call[];

#endif  // TUZ_NET_TUZ_ARP_SOCKET_H_
