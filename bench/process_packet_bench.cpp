// Cost of one message through the DHCP service: process_packet answering a
// DISCOVER with an OFFER and a REQUEST with an ACK, trace off and on, each
// reply really sent on a UDP socket.  Runs only in a lab namespace:
//   scripts/netns-exec build-bench/bench/process_packet_bench
//
// The service hands its trace to the console sink as the serving worker
// does, each message's record shown to the sink's writer thread as it ends;
// the writer renders it and writes it to fd 1, which goes to /dev/null here.
// The benchmark's own report goes to the original stdout through a stream of
// its own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <ostream>

#include "bench/bench_lab.h"
#include "bench/bench_server.h"
#include "dhcp/tuz_dhcp_server.h"
#include "support/tuz_sink.h"

namespace {

const uint8_t client_mac[6] = {0x02, 0x7a, 0x00, 0x00, 0x00, 0x01};

// One request as received, and the buffer the worker would receive it into.
struct message {
    uint8_t request[bench_request_size];
    alignas(64) char buffer[4096];
};

// Copies the request into the buffer, as recv would, and handles it.
int handle(message &m) {
    memcpy(m.buffer, m.request, sizeof m.request);
    return tuz_dhcpd.process_packet(m.buffer, m.buffer + sizeof m.buffer,
                                    m.buffer + sizeof m.request);
}

void run(benchmark::State &state, uint8_t type, uint8_t print) {
    tuz_dhcpd.print = print;
    message m;
    const uint32_t offered = inet_addr("192.168.192.101");
    bench_request(m.request, client_mac, htonl(0x7a000001), type, offered, tuz_dhcpd.server_ip);
    const uint8_t expected = type == 1 ? 2 : 5;  // OFFER, ACK
    if (handle(m) != 0 || static_cast<uint8_t>(m.buffer[242]) != expected) {
        state.SkipWithError("the service did not answer as expected");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(handle(m));
        sink_end_message();
    }
    sink_flush();
    state.SetItemsProcessed(state.iterations());
}

void discover_offer(benchmark::State &state, uint8_t print) {
    run(state, 1, print);
}
void request_ack(benchmark::State &state, uint8_t print) {
    run(state, 3, print);
}

BENCHMARK_CAPTURE(discover_offer, trace_off, 0);
BENCHMARK_CAPTURE(request_ack, trace_off, 0);
BENCHMARK_CAPTURE(discover_offer, trace_on, 1);
BENCHMARK_CAPTURE(request_ack, trace_on, 1);

}  // namespace

int main(int argc, char **argv) {
    bench_guard_lab();
    int report_fd = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (report_fd < 0 || null < 0 || dup2(null, STDOUT_FILENO) != STDOUT_FILENO) {
        perror("redirecting stdout");
        return 1;
    }
    close(null);
    sink_batch();
    __gnu_cxx::stdio_filebuf<char> report_buf(report_fd, std::ios::out);
    std::ostream report(&report_buf);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv) || bench_server_setup(0) != 0) {
        return 1;
    }
    benchmark::ConsoleReporter console(isatty(report_fd) ? benchmark::ConsoleReporter::OO_Defaults
                                                         : benchmark::ConsoleReporter::OO_Tabular);
    console.SetOutputStream(&report);
    console.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
