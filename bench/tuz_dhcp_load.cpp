// tuz_dhcp_load: a DHCP load generator for one client namespace.
//
// N simulated clients, each with its own hardware address, run DISCOVER ->
// OFFER -> REQUEST -> ACK exchanges against whatever server answers on the
// link.  Replies are matched to clients by xid.  Every request asks for a
// broadcast reply and every reply is received on 0.0.0.0:68, which is where
// Linux delivers datagrams sent to 255.255.255.255:68.
//
// One thread by default; with -j the clients are split between threads,
// each with its own socket on 0.0.0.0:68 and a socket filter that admits
// only the replies for its own clients, so no thread pays for another's
// datagrams.  Within a thread, batches of replies come in through recvmmsg
// and the requests they trigger go out through one sendmmsg, which keeps
// the generator about as cheap per message as the cheapest server.
//
// Paced starts fall due at fixed times.  A start waits for a free client and
// is timed from when it fell due; one still waiting after the timeout is
// lost.  So a server that stalls shows it in latency, and one that cannot
// keep up shows it in a rate below the target, then in lost exchanges.
//
//   tuz_dhcp_load [-c clients] [-r rate | -w window] [-t seconds] [-T timeout_ms] [-j threads]
//                 [-s addr] [-a file]
//   tuz_dhcp_load -b [-c clients] [-s addr]
//   tuz_dhcp_load -f [-s addr]
//
// See bench/README.md for the output.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_lab.h"

namespace {

constexpr int max_clients = 90;  // the 99 addresses of the range serve them all
constexpr int batch = 64;        // datagrams per recvmmsg / sendmmsg
constexpr int reply_room = 1500;
constexpr uint8_t cookie[4] = {99, 130, 83, 99};

enum phase : uint8_t { idle, selecting, requesting };

struct client {
    uint8_t mac[6];
    phase state;
    uint32_t xid;        // of the exchange in progress
    int64_t started_ns;  // when its DISCOVER went out
    uint32_t offered;    // yiaddr of the OFFER, network byte order
    uint32_t server_id;  // option 54 of the OFFER, network byte order
    // For -a: the yiaddr of the last ACK (0: none yet) and every distinct
    // yiaddr that an OFFER or ACK gave, network byte order.
    uint32_t acked;
    std::vector<uint32_t> given;
};

struct options {
    int clients = max_clients;
    double rate = 0;  // exchanges per second; 0: closed loop
    int window = 0;   // outstanding exchanges in closed loop; 0: all clients
    double seconds = 5;
    int timeout_ms = 1000;
    int threads = 1;
    bool burst = false;
    bool first = false;
    in_addr_t server = INADDR_BROADCAST;
    const char *record = nullptr;  // -a: where the answers each client got go
};

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// A wait of ns nanoseconds, whatever the widths of time_t and long.
timespec wait_of(int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Latency histogram in microseconds: exact below 1024 us, then 64 steps per
// power of two (under 2% error), bounded memory for any run length.
class histogram {
  public:
    void add(int64_t us) {
        if (us < 0) {
            us = 0;
        }
        counts_[index(us)]++;
        total_++;
    }
    // Lower bound of the bucket holding the q-quantile, in microseconds.
    void merge(const histogram &o) {
        for (int i = 0; i < buckets; i++) {
            counts_[i] += o.counts_[i];
        }
        total_ += o.total_;
    }
    int64_t quantile(double q) const {
        if (total_ == 0) {
            return 0;
        }
        uint64_t rank = static_cast<uint64_t>(std::ceil(q * total_));
        if (rank == 0) {
            rank = 1;
        }
        uint64_t seen = 0;
        for (int i = 0; i < buckets; i++) {
            seen += counts_[i];
            if (seen >= rank) {
                return value(i);
            }
        }
        return value(buckets - 1);
    }

  private:
    static constexpr int buckets = 1024 + 40 * 64;
    static int index(int64_t us) {
        if (us < 1024) {
            return static_cast<int>(us);
        }
        int e = 63 - __builtin_clzll(static_cast<uint64_t>(us));
        int i = 1024 + (e - 10) * 64 + static_cast<int>((us >> (e - 6)) & 63);
        return i < buckets ? i : buckets - 1;
    }
    static int64_t value(int i) {
        if (i < 1024) {
            return i;
        }
        int e = (i - 1024) / 64 + 10;
        return static_cast<int64_t>(64 + (i - 1024) % 64) << (e - 6);
    }
    uint64_t counts_[buckets] = {};
    uint64_t total_ = 0;
};

struct counters {
    uint64_t started = 0;            // exchanges begun (DISCOVER sent)
    uint64_t late = 0;               // paced starts that found no free client in time
    uint64_t completed = 0;          // ACK received
    uint64_t completed_in_time = 0;  // of those, within the measured period
    uint64_t lost = 0;               // timed out waiting for OFFER or ACK
    uint64_t naks = 0;
    uint64_t strays = 0;  // replies matching no exchange in progress
    uint64_t send_errors = 0;
    void merge(const counters &o) {
        started += o.started, late += o.late, completed += o.completed;
        completed_in_time += o.completed_in_time, lost += o.lost, naks += o.naks;
        strays += o.strays, send_errors += o.send_errors;
    }
};

// The part of the load that one thread carries: clients first .. first+count-1.
struct share {
    int first;
    int count;
    double rate;  // paced starts per second; 0: closed loop
    int window;   // closed loop: exchanges kept outstanding
};

int open_socket(int first, int count);

class generator {
  public:
    generator(const options &opt, const share &s)
        : opt_(opt), s_(s), fd_(open_socket(s.first, s.count)), clients_(s.count) {
        for (int i = 0; i < s_.count; i++) {
            client &c = clients_[i];
            const uint8_t mac[6] = {0x02, 0x7a, 0x00,
                                    0x00, 0x00, static_cast<uint8_t>(s_.first + i + 1)};
            memcpy(c.mac, mac, 6);
            c.state = idle;
            c.acked = 0;
            idle_.push_back(i);
        }
        dest_.sin_family = AF_INET;
        dest_.sin_port = htons(67);
        dest_.sin_addr.s_addr = opt_.server;
        for (int i = 0; i < batch; i++) {
            rx_iov_[i] = {rx_buf_[i], reply_room};
            rx_msg_[i].msg_hdr.msg_iov = &rx_iov_[i];
            rx_msg_[i].msg_hdr.msg_iovlen = 1;
            tx_iov_[i] = {tx_buf_[i], 0};
            tx_msg_[i].msg_hdr.msg_name = &dest_;
            tx_msg_[i].msg_hdr.msg_namelen = sizeof dest_;
            tx_msg_[i].msg_hdr.msg_iov = &tx_iov_[i];
            tx_msg_[i].msg_hdr.msg_iovlen = 1;
        }
    }

    ~generator() { close(fd_); }
    void run_load();
    void run_burst();
    void run_first();
    const counters &totals() const { return n_; }
    void write_record(FILE *f) const;
    const histogram &latency() const { return latency_; }

  private:
    void start(int64_t now);
    void queue_request(int i, uint8_t type);
    void flush();
    void receive(int64_t now, int64_t measured_end);
    void handle(const uint8_t *p, ssize_t n, int64_t now, int64_t measured_end);
    void expire(int64_t now);
    void finish(int i) {
        clients_[i].state = idle;
        idle_.push_back(i);
    }
    int outstanding() const { return s_.count - static_cast<int>(idle_.size()); }

    options opt_;
    share s_;
    int fd_;
    std::vector<client> clients_;
    std::vector<int> idle_;  // clients with no exchange in progress
    uint32_t next_xid_ = 1;
    bool starting_ = true;  // false once the measured period is over
    counters n_;
    histogram latency_;
    int answered_ = 0;  // burst: clients that got an answer
    int64_t last_answer_ns_ = 0;

    sockaddr_in dest_ = {};
    int tx_count_ = 0;
    uint8_t rx_buf_[batch][reply_room];
    uint8_t tx_buf_[batch][bench_request_size];
    iovec rx_iov_[batch];
    iovec tx_iov_[batch];
    mmsghdr rx_msg_[batch] = {};
    mmsghdr tx_msg_[batch] = {};
};

// Builds a DISCOVER (type 1) or REQUEST (type 3) for client i into the next
// slot of the send batch.
void generator::queue_request(int i, uint8_t type) {
    if (tx_count_ == batch) {
        flush();
    }
    const client &c = clients_[i];
    bench_request(tx_buf_[tx_count_], c.mac, c.xid, type, c.offered, c.server_id);
    tx_iov_[tx_count_].iov_len = bench_request_size;
    tx_count_++;
}

void generator::flush() {
    int done = 0;
    while (done < tx_count_) {
        int r = sendmmsg(fd_, tx_msg_ + done, tx_count_ - done, 0);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            // ENOBUFS and the like: the datagram is lost; the exchange will
            // time out like any other loss.
            n_.send_errors++;
            done++;
            continue;
        }
        done += r;
    }
    tx_count_ = 0;
}

void generator::start(int64_t now) {
    int i = idle_.back();
    idle_.pop_back();
    client &c = clients_[i];
    c.state = selecting;
    // The low byte names the client, so a reply finds its client at once.
    c.xid = htonl((next_xid_++ << 8) | static_cast<uint32_t>(s_.first + i));
    c.started_ns = now;
    n_.started++;
    queue_request(i, 1);
}

// Notes the yiaddr of the reply p among the addresses given to c.
void note_given(client &c, const uint8_t *p) {
    uint32_t yiaddr;
    memcpy(&yiaddr, p + 16, 4);
    for (uint32_t a : c.given) {
        if (a == yiaddr) {
            return;
        }
    }
    c.given.push_back(yiaddr);
}

// Returns the value of option `code` and its length, or nullptr.
const uint8_t *find_option(const uint8_t *p, ssize_t n, uint8_t code, int *len) {
    ssize_t at = 240;
    while (at < n) {
        uint8_t c = p[at];
        if (c == 255) {
            break;
        }
        if (c == 0) {
            at++;
            continue;
        }
        if (at + 2 > n || at + 2 + p[at + 1] > n) {
            break;
        }
        if (c == code) {
            *len = p[at + 1];
            return p + at + 2;
        }
        at += 2 + p[at + 1];
    }
    return nullptr;
}

void generator::handle(const uint8_t *p, ssize_t n, int64_t now, int64_t measured_end) {
    if (n < 244 || p[0] != 2 || memcmp(p + 236, cookie, 4) != 0) {
        return;
    }
    uint32_t xid;
    memcpy(&xid, p + 4, 4);
    int i = static_cast<int>(ntohl(xid) & 0xff) - s_.first;
    int len = 0;
    const uint8_t *type = find_option(p, n, 53, &len);
    if (i < 0 || i >= s_.count || type == nullptr || len != 1) {
        n_.strays++;
        return;
    }
    client &c = clients_[i];
    if (c.state == idle || c.xid != xid || memcmp(p + 28, c.mac, 6) != 0) {
        n_.strays++;
        return;
    }
    if (opt_.burst || opt_.first) {
        answered_++;
        last_answer_ns_ = now;
        finish(i);
        return;
    }
    if (*type == 6) {  // NAK: the exchange failed; the client starts anew
        n_.naks++;
        finish(i);
        return;
    }
    if (*type == 2 || *type == 5) {
        note_given(c, p);
    }
    if (c.state == selecting && *type == 2) {
        const uint8_t *sid = find_option(p, n, 54, &len);
        memcpy(&c.offered, p + 16, 4);
        c.server_id = 0;
        if (sid != nullptr && len == 4) {
            memcpy(&c.server_id, sid, 4);
        }
        c.state = requesting;
        queue_request(i, 3);
    } else if (c.state == requesting && *type == 5) {
        memcpy(&c.acked, p + 16, 4);
        n_.completed++;
        if (now <= measured_end) {
            n_.completed_in_time++;
        }
        latency_.add((now - c.started_ns) / 1000);
        finish(i);
        // Closed loop: the next exchange starts as soon as one ends.
        if (starting_ && s_.rate == 0) {
            start(now);
        }
    } else {
        n_.strays++;
    }
}

void generator::receive(int64_t now, int64_t measured_end) {
    for (;;) {
        int r = recvmmsg(fd_, rx_msg_, batch, MSG_DONTWAIT, nullptr);
        if (r <= 0) {
            return;
        }
        for (int k = 0; k < r; k++) {
            handle(rx_buf_[k], rx_msg_[k].msg_len, now, measured_end);
        }
        flush();
        if (r < batch) {
            return;
        }
        now = now_ns();
    }
}

// Exchanges not answered within the timeout are lost; their clients start anew.
void generator::expire(int64_t now) {
    const int64_t limit = static_cast<int64_t>(opt_.timeout_ms) * 1000000;
    for (int i = 0; i < s_.count; i++) {
        if (clients_[i].state != idle && now - clients_[i].started_ns > limit) {
            n_.lost++;
            finish(i);
            if (starting_ && s_.rate == 0) {
                start(now);
            }
        }
    }
    flush();
}

void generator::run_load() {
    const int64_t t0 = now_ns();
    const int64_t measured_end = t0 + static_cast<int64_t>(opt_.seconds * 1e9);
    const int64_t drain_end = measured_end + static_cast<int64_t>(opt_.timeout_ms) * 1000000;
    const int64_t interval = s_.rate > 0 ? static_cast<int64_t>(1e9 / s_.rate) : 0;
    const int64_t limit = static_cast<int64_t>(opt_.timeout_ms) * 1000000;
    // Paced start k falls due at t0 + k * interval, k < total.
    const uint64_t total =
        interval > 0 ? static_cast<uint64_t>((measured_end - t0 + interval - 1) / interval) : 0;
    uint64_t issued = 0;  // paced starts begun or given up
    int64_t next_expire = t0;
    if (s_.rate == 0) {
        for (int k = 0; k < s_.window; k++) {
            start(t0);
        }
        flush();
    }
    for (;;) {
        int64_t now = now_ns();
        if (starting_ && now >= measured_end) {
            starting_ = false;
        }
        if (!starting_ && ((outstanding() == 0 && issued == total) || now >= drain_end)) {
            break;
        }
        if (issued < total) {
            // A start waits for a free client, also past the end of the
            // period, and is timed from when it fell due: a stall of the
            // server shows as latency, not as lighter load.
            uint64_t due = static_cast<uint64_t>((now - t0) / interval) + 1;
            for (; issued < due && issued < total; issued++) {
                const int64_t at = t0 + static_cast<int64_t>(issued) * interval;
                if (now - at > limit) {
                    n_.late++;
                } else if (idle_.empty()) {
                    break;
                } else {
                    start(at);
                }
            }
            flush();
        }
        receive(now, measured_end);
        if (now >= next_expire) {
            expire(now);
            next_expire = now + 1000000;
        }
        // Sleep until a reply comes, the next paced start or the next expiry
        // check.  Starts waiting for a free client wait for a reply.
        int64_t wake = next_expire;
        const int64_t next_start = t0 + static_cast<int64_t>(issued) * interval;
        if (issued < total && next_start > now && next_start < wake) {
            wake = next_start;
        }
        int64_t wait = wake - now_ns();
        if (wait > 0) {
            pollfd pfd = {fd_, POLLIN, 0};
            timespec ts = wait_of(wait);
            ppoll(&pfd, 1, &ts, nullptr);
        }
    }
    n_.lost += outstanding();
    n_.late += total - issued;  // still waiting for a free client at the timeout
}

// 90 DISCOVERs back to back, as after a power cut: how many are answered
// within one second.
void generator::run_burst() {
    const int64_t t0 = now_ns();
    for (int k = 0; k < s_.count; k++) {
        start(t0);
    }
    flush();
    const int64_t end = t0 + 1000000000;
    for (int64_t now = now_ns(); now < end && answered_ < s_.count; now = now_ns()) {
        pollfd pfd = {fd_, POLLIN, 0};
        int64_t wait = end - now;
        timespec ts = wait_of(wait);
        if (ppoll(&pfd, 1, &ts, nullptr) > 0) {
            receive(now_ns(), end);
        }
    }
    printf("burst sent=%d answered=%d last_ms=%.3f strays=%llu\n", s_.count, answered_,
           answered_ > 0 ? (last_answer_ns_ - t0) / 1e6 : 0.0,
           static_cast<unsigned long long>(n_.strays));
}

// Until the first answer, at most 10 s: client 0 sends its DISCOVER again
// after 1 ms, and later after a sixteenth of the time waited so far, so a
// server that has just been started is timed to within 1 ms or 7%, and one
// that starts slowly does not find a flood of DISCOVERs queued for it.
void generator::run_first() {
    const int64_t t0 = now_ns();
    const int64_t end = t0 + 10000000000LL;
    start(t0);
    int tries = 0;
    for (int64_t now = t0; now < end && answered_ == 0; now = now_ns()) {
        if (tries++ > 0) {
            queue_request(0, 1);
        }
        flush();
        const int64_t wait = (now - t0) / 16 > 1000000 ? (now - t0) / 16 : 1000000;
        for (int64_t until = now + wait; answered_ == 0 && (now = now_ns()) < until;) {
            pollfd pfd = {fd_, POLLIN, 0};
            timespec ts = wait_of(until - now);
            if (ppoll(&pfd, 1, &ts, nullptr) > 0) {
                receive(now_ns(), end);
            }
        }
    }
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    printf("first answered=%d at_us=%lld tries=%d\n", answered_,
           static_cast<long long>(wall.tv_sec) * 1000000 + wall.tv_nsec / 1000, tries);
}

// One line per client and address: "ack MAC ADDRESS" for the last ACK the
// client got, "given MAC ADDRESS" for every address an OFFER or ACK gave it.
void generator::write_record(FILE *f) const {
    for (const client &c : clients_) {
        const uint8_t *m = c.mac;
        char mac[sizeof "00:00:00:00:00:00"];
        snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                 m[5]);
        char address[INET_ADDRSTRLEN];
        if (c.acked != 0) {
            inet_ntop(AF_INET, &c.acked, address, sizeof address);
            fprintf(f, "ack %s %s\n", mac, address);
        }
        for (uint32_t a : c.given) {
            inet_ntop(AF_INET, &a, address, sizeof address);
            fprintf(f, "given %s %s\n", mac, address);
        }
    }
}

void report(const options &opt, const counters &n_, const histogram &latency_) {
    const double seconds = opt.seconds;
    const uint64_t attempted = n_.started + n_.late;
    const double lost_pct =
        attempted > 0 ? 100.0 * static_cast<double>(attempted - n_.completed) / attempted : 0;
    printf(
        "load clients=%d mode=%s target=%.0f seconds=%.1f rate=%.0f lost_pct=%.3f p50_us=%lld "
        "p99_us=%lld started=%llu completed=%llu lost=%llu late=%llu nak=%llu strays=%llu "
        "send_errors=%llu\n",
        opt.clients, opt.rate > 0 ? "paced" : "closed", opt.rate, seconds,
        n_.completed_in_time / seconds, lost_pct, static_cast<long long>(latency_.quantile(0.50)),
        static_cast<long long>(latency_.quantile(0.99)),
        static_cast<unsigned long long>(n_.started), static_cast<unsigned long long>(n_.completed),
        static_cast<unsigned long long>(n_.lost), static_cast<unsigned long long>(n_.late),
        static_cast<unsigned long long>(n_.naks), static_cast<unsigned long long>(n_.strays),
        static_cast<unsigned long long>(n_.send_errors));
}

[[noreturn]] void usage() {
    fprintf(stderr,
            "usage: tuz_dhcp_load [-c clients] [-r rate | -w window] [-t seconds] [-T timeout_ms]"
            " [-j threads] [-s addr] [-a file]\n"
            "       tuz_dhcp_load -b [-c clients] [-s addr]\n"
            "       tuz_dhcp_load -f [-s addr]\n"
            "  -c  simulated clients, 1 to %d (default %d)\n"
            "  -r  paced: start this many exchanges per second\n"
            "  -w  closed loop: keep this many exchanges outstanding (default: one per client)\n"
            "  -t  seconds to run, at most 3600 (default 5)\n"
            "  -T  an exchange unanswered after this many ms is lost (default 1000)\n"
            "  -j  threads sharing the clients, 1 to 16 (default 1)\n"
            "  -s  where requests go (default 255.255.255.255)\n"
            "  -a  at the end, write to file each client's last ACK (ack MAC ADDRESS) and every\n"
            "      address an OFFER or ACK gave it (given MAC ADDRESS)\n"
            "  -b  burst: one DISCOVER per client at once; count OFFERs within 1 s\n"
            "  -f  first: a DISCOVER every ms until one is answered (at most 10 s); print when\n",
            max_clients, max_clients);
    exit(2);
}

double number(const char *text, double lo, double hi) {
    char *end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= lo && v <= hi)) {
        usage();
    }
    return v;
}

options parse(int argc, char **argv) {
    options opt;
    int c;
    while ((c = getopt(argc, argv, "c:r:w:t:T:j:s:a:bf")) != -1) {
        switch (c) {
            case 'c':
                opt.clients = static_cast<int>(number(optarg, 1, max_clients));
                break;
            case 'r':
                opt.rate = number(optarg, 1, 10000000);
                break;
            case 'w':
                opt.window = static_cast<int>(number(optarg, 1, max_clients));
                break;
            case 't':
                opt.seconds = number(optarg, 0.1, 3600);
                break;
            case 'T':
                opt.timeout_ms = static_cast<int>(number(optarg, 1, 60000));
                break;
            case 'j':
                opt.threads = static_cast<int>(number(optarg, 1, 16));
                break;
            case 's':
                if (inet_pton(AF_INET, optarg, &opt.server) != 1) {
                    usage();
                }
                break;
            case 'a':
                opt.record = optarg;
                break;
            case 'b':
                opt.burst = true;
                break;
            case 'f':
                opt.first = true;
                break;
            default:
                usage();
        }
    }
    if (optind != argc || (opt.rate > 0 && opt.window > 0)) {
        usage();
    }
    return opt;
}

// Admits only replies whose xid names a client of first .. first+count-1
// (its low byte; offsets count from the UDP header).
void attach_filter(int fd, int first, int count) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 8 + 4 + 3),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(first), 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(first + count), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog prog = {sizeof code / sizeof code[0], code};
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0) {
        perror("setsockopt(SO_ATTACH_FILTER)");
        exit(1);
    }
}

int open_socket(int first, int count) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket");
        exit(1);
    }
    int one = 1;
    int big = 8 << 20;
    // Every thread's socket binds 0.0.0.0:68; each broadcast reaches them all.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Force past rmem_max when root, so bursts of replies are not dropped here.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    }
    attach_filter(fd, first, count);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(68);
    any.sin_addr.s_addr = INADDR_ANY;
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        perror("bind 0.0.0.0:68");
        exit(1);
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv) {
    options opt = parse(argc, argv);
    bench_guard_lab();
    // Paced starts are due every few microseconds; the default 50 us timer
    // slack would bunch them.
    prctl(PR_SET_TIMERSLACK, 1UL);
    if (opt.burst || opt.first) {
        // One socket: a burst goes out as one sendmmsg.
        auto g = std::make_unique<generator>(opt, share{0, opt.first ? 1 : opt.clients, 0, 0});
        if (opt.burst) {
            g->run_burst();
        } else {
            g->run_first();
        }
        return 0;
    }
    int threads = opt.threads < opt.clients ? opt.threads : opt.clients;
    int window = opt.window > 0 ? opt.window : opt.clients;
    std::vector<std::unique_ptr<generator>> gens;
    for (int t = 0, first = 0; t < threads; t++) {
        int count = (opt.clients - first) / (threads - t);
        int w = (window * (t + 1)) / threads - (window * t) / threads;
        gens.push_back(std::make_unique<generator>(
            opt, share{first, count, opt.rate / threads, w < count ? w : count}));
        first += count;
    }
    std::vector<std::thread> running;
    for (auto &g : gens) {
        running.emplace_back([&g] { g->run_load(); });
    }
    counters total;
    histogram latency;
    for (int t = 0; t < threads; t++) {
        running[t].join();
        total.merge(gens[t]->totals());
        latency.merge(gens[t]->latency());
    }
    report(opt, total, latency);
    if (opt.record != nullptr) {
        FILE *f = fopen(opt.record, "w");
        if (f == nullptr) {
            perror(opt.record);
            return 1;
        }
        for (auto &g : gens) {
            g->write_record(f);
        }
        if (fclose(f) != 0) {
            perror(opt.record);
            return 1;
        }
    }
    return 0;
}
