// bad_datagrams SEED: sends datagrams that must get no reply to UDP 67 of
// the lab's server, to be run in a lab client namespace only.
//
// From 0.0.0.0:68 to 255.255.255.255:67, one every millisecond: empty ones,
// random bytes of every size up to 4095, oversized ones that the daemon's
// receive cuts to 4095 bytes (small enough for its receive queue), DISCOVERs cut short of the fixed
// part, and whole DISCOVERs spoilt in one way each (magic cookie, op, option 53, a type other than
// DISCOVER, REQUEST or INFORM, option 50 of a wrong length).  Then collects replies for 500 ms and
// prints
//   sent N nonempty M replies R
// Every datagram has a hardware address of its own, so that a lease granted
// to any of them would show in the pool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::mt19937 rng;
unsigned serial;
int so;
unsigned sent, nonempty;

std::vector<uint8_t> random_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v) {
        b = uint8_t(rng());
    }
    return v;
}

// A DISCOVER with option 53 first and the end option, as a client sends it.
std::vector<uint8_t> discover(const std::vector<uint8_t> &options = {}) {
    std::vector<uint8_t> m(300, 0);
    serial++;
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    memcpy(&m[4], &serial, 4);
    const uint8_t mac[6] = {
        0x02, 0xbd, uint8_t(serial >> 16), uint8_t(serial >> 8), uint8_t(serial), 0x01};
    memcpy(&m[28], mac, 6);
    const uint8_t head[7] = {99, 130, 83, 99, 53, 1, 1};  // magic cookie, option 53
    memcpy(&m[236], head, sizeof head);
    std::copy(options.begin(), options.end(), m.begin() + 243);
    m[243 + options.size()] = 255;
    return m;
}

void send(const std::vector<uint8_t> &m) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = INADDR_BROADCAST;
    if (sendto(so, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
        perror("sendto");
        exit(1);
    }
    sent++;
    nonempty += !m.empty();
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

int open_socket() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(68);
    if (s < 0 || setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        perror("socket on port 68");
        exit(1);
    }
    return s;
}

// Counts the replies for 500 ms: to the control DISCOVER (xid control_xid),
// whose address goes to *control_ip, and to anything else.
int count_replies(uint32_t control_xid, int *control, char *control_ip) {
    int others = 0;
    uint8_t buf[2048];
    pollfd p = {so, POLLIN, 0};
    while (poll(&p, 1, 500) > 0) {
        ssize_t n = recv(so, buf, sizeof buf, 0);
        uint32_t xid;
        if (n < 20) {
            others += n >= 0;
            continue;
        }
        memcpy(&xid, buf + 4, 4);
        if (xid != control_xid) {
            others++;
            continue;
        }
        ++*control;
        inet_ntop(AF_INET, buf + 16, control_ip, INET_ADDRSTRLEN);
    }
    return others;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bad_datagrams SEED\n");
        return 2;
    }
    rng.seed(strtoul(argv[1], nullptr, 10));
    serial = unsigned(rng()) & 0xffff00;
    so = open_socket();

    for (int i = 0; i < 20; i++) {
        send({});
    }
    for (size_t n = 1; n < 4096; n += 1 + rng() % 16) {
        send(random_bytes(n));
    }
    for (int i = 0; i < 20; i++) {
        send(random_bytes(4096 + rng() % 2000));
    }
    for (size_t n = 1; n < 243; n++) {
        std::vector<uint8_t> m = discover();
        m.resize(n);
        send(m);
    }
    for (int i = 0; i < 50; i++) {
        std::vector<uint8_t> m = discover(random_bytes(rng() % 40));
        m[236 + rng() % 4] ^= uint8_t(1 + rng() % 255);  // magic cookie
        send(m);
        m = discover();
        m[0] = 2 + rng() % 254;  // not a request
        send(m);
        m = discover();
        m[241] = 2 + rng() % 254;  // option 53 of another length
        send(m);
        m = discover();
        m[240] = uint8_t(rng());  // another option first, and no 53 after it
        m[240] += m[240] == 53;
        send(m);
    }
    for (int type = 0; type < 256; type++) {
        if (type != 1 && type != 3 && type != 8) {  // DISCOVER, REQUEST, INFORM
            std::vector<uint8_t> m = discover();
            m[242] = uint8_t(type);
            send(m);
        }
    }
    for (uint8_t len : {0, 1, 2, 3, 5, 6, 8, 16}) {
        std::vector<uint8_t> option = {50, len};
        std::vector<uint8_t> value = random_bytes(len);
        option.insert(option.end(), value.begin(), value.end());
        send(discover(option));
    }
    // A control that must be answered, so that silence above means something.
    std::vector<uint8_t> control = discover();
    uint32_t control_xid;
    memcpy(&control_xid, &control[4], 4);
    send(control);
    int answered = 0;
    char ip[INET_ADDRSTRLEN] = "none";
    int replies = count_replies(control_xid, &answered, ip);
    printf("sent %u nonempty %u replies %d control %d %s\n", sent, nonempty, replies, answered, ip);
    return 0;
}
