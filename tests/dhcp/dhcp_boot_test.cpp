// Network boot: which requests ask to boot, which file each is given, and
// the reply bytes, sent where they must go.  One table of requests, compiled
// against builds of the service with every boot file and a boot server of
// its own, with one file only, and with none (tests/dhcp/CMakeLists.txt):
// each case names the files it may be given, first choice first, and
// expects the first that its build has set.  A reply given no file is byte
// for byte that of a build without boot files.  Runs inside a network
// namespace of its own, as the other request tests do.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "dhcp/tuz_dhcp_server.h"
#include "tests/common/capture.h"
#include "tests/common/fake_clock.h"
#include "tests/dhcp/client_messages.h"
#include "tests/dhcp/dhcp_fixture.h"
#include "tests/dhcp/request_fixture.h"
#include "tuz_config.h"

namespace {

const char kBios[] = TUZ_BOOT_FILE_BIOS;
const char kEfi64[] = TUZ_BOOT_FILE_EFI64;
const char kArm64[] = TUZ_BOOT_FILE_ARM64;
const char kIpxe[] = TUZ_BOOT_FILE_IPXE;

std::vector<uint8_t> text(const char *s) {
    return std::vector<uint8_t>(s, s + strlen(s));
}

message discover() {
    return message().type(DHCP_DISCOVER);
}
message request() {
    return message().type(DHCP_REQUEST);
}
// Option 60 as PXE ROMs send it, for arch 0 (BIOS) and 7 (x86-64 UEFI).
message pxe_bios() {
    return discover().option(60, text("PXEClient:Arch:00000:UNDI:002001"));
}
message pxe_efi() {
    return discover().option(60, text("PXEClient:Arch:00007:UNDI:003016"));
}

// A PXE ROM's DISCOVER as Hyper-V's firmware sent it, from the client with
// hardware address kClient.
message captured_pxe() {
    message m;
    memset(m.buf, 0, sizeof m.buf);
    m.len = 0;
    m.bytes(client_message_bytes(*find_client_message("hyperv_pxe_discover")));
    memcpy(m.buf + 28, kClient, 6);
    return m;
}

// The first of files that this build has set; nullptr: none.
const char *first_set(const std::vector<const char *> &files) {
    for (const char *f : files) {
        if (f[0] != 0) {
            return f;
        }
    }
    return nullptr;
}

uint32_t boot_server() {
    return sizeof TUZ_BOOT_SERVER > 1 ? ip(TUZ_BOOT_SERVER) : ip("192.168.192.7");
}

struct boot_case {
    const char *name;
    message (*build)();
    std::vector<const char *> files = {};  // the files it may be given; empty: none
    void (*setup)(tuz_dhcp_server &, int64_t now) = no_setup;
    uint8_t reply = DHCP_OFFER;
    const char *yiaddr = "192.168.192.101";
    const char *to = kBroadcast;
};

class Boot : public Request, public testing::WithParamInterface<boot_case> {};

// The reply is the request with op, flags, yiaddr, siaddr, ciaddr (but in an
// ACK) and, given a file, the file field changed, followed by the options of
// every reply, or a NAK's.
TEST_P(Boot, GivesTheFileOfItsKind) {
    const boot_case &c = GetParam();
    c.setup(s, tuz_clock_now());
    const message request = c.build();
    message m = request;
    ASSERT_EQ(run(m), 0);
    ASSERT_EQ(sent, 1);
    EXPECT_EQ(received_to, ip(c.to)) << inet_ntoa(in_addr{received_to});

    std::vector<uint8_t> want(request.buf, request.buf + 240);
    dhcp_packet *w = reinterpret_cast<dhcp_packet *>(want.data());
    w->op = 2;
    w->flags = 0;
    w->yiaddr = ip(c.yiaddr);
    w->siaddr = c.reply == DHCP_NAK ? 0 : ip("192.168.192.7");
    if (c.reply != DHCP_ACK) {
        w->ciaddr = 0;
    }
    const char *file = first_set(c.files);
    if (file != nullptr) {
        memset(w->file, 0, sizeof w->file);
        memcpy(w->file, file, strlen(file));
        w->siaddr = boot_server();
    }
    const std::vector<uint8_t> options =
        c.reply == DHCP_NAK ? nak_options() : reply_options(c.reply);
    want.insert(want.end(), options.begin(), options.end());
    EXPECT_EQ(received, want);
    EXPECT_EQ(reinterpret_cast<const char *>(received.data() + 108),
              std::string(file != nullptr ? file : request.buf + 108));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Boot,
    testing::Values(
        boot_case{.name = "no_boot_option",
                  .build =
                      [] {
                          return discover().option(55, {1, 3, 6, 67}).end();
                      }},
        boot_case{.name = "other_vendor_class",
                  .build = [] { return discover().option(60, text("MSFT 5.0")).end(); }},
        boot_case{.name = "vendor_class_short_of_pxeclient",
                  .build = [] { return discover().option(60, text("PXEClien")).end(); }},
        boot_case{.name = "pxe_bios", .build = [] { return pxe_bios().end(); }, .files = {kBios}},
        // Options 93 (0), 94, 97 and 60, and the broadcast flag.
        boot_case{.name = "captured_pxe_rom", .build = captured_pxe, .files = {kBios}},
        boot_case{.name = "arch_0",
                  .build =
                      [] {
                          return discover().option(93, {0, 0}).end();
                      },
                  .files = {kBios}},
        boot_case{.name = "arch_7",
                  .build =
                      [] {
                          return pxe_efi().option(93, {0, 7}).end();
                      },
                  .files = {kEfi64}},
        boot_case{.name = "arch_9",
                  .build =
                      [] {
                          return discover().option(93, {0, 9}).end();
                      },
                  .files = {kEfi64}},
        boot_case{.name = "arch_11",
                  .build =
                      [] {
                          return discover().option(93, {0, 11}).end();
                      },
                  .files = {kArm64}},
        // x86 UEFI of 32 bits: a kind that has no setting.
        boot_case{.name = "arch_unknown",
                  .build =
                      [] {
                          return pxe_efi().option(93, {0, 6}).end();
                      }},
        boot_case{.name = "arch_first_of_two_types",
                  .build =
                      [] {
                          return discover().option(93, {0, 7, 0, 0}).end();
                      },
                  .files = {kEfi64}},
        boot_case{.name = "arch_of_1_byte",
                  .build = [] { return pxe_bios().option(93, {0}).end(); }},
        boot_case{.name = "arch_of_3_bytes",
                  .build =
                      [] {
                          return discover().option(93, {0, 7, 0}).end();
                      }},
        // The last bytes of the data, with nothing after them, and a length
        // running past the data: not read, so the client is one of option 60
        // alone, BIOS.
        boot_case{.name = "arch_ends_the_data",
                  .build =
                      [] {
                          return pxe_efi().bytes({93, 2, 0, 7});
                      },
                  .files = {kBios}},
        boot_case{.name = "arch_runs_past_the_data",
                  .build =
                      [] {
                          return pxe_efi().bytes({93, 4, 0, 7});
                      },
                  .files = {kBios}},
        boot_case{.name = "ipxe",
                  .build = [] { return discover().option(77, text("iPXE")).end(); },
                  .files = {kIpxe, kBios}},
        boot_case{.name = "ipxe_arch_7",
                  .build =
                      [] {
                          return pxe_efi().option(93, {0, 7}).option(77, text("iPXE")).end();
                      },
                  .files = {kIpxe, kEfi64}},
        boot_case{.name = "ipxe_arch_of_1_byte",
                  .build = [] { return discover().option(77, text("iPXE")).option(93, {7}).end(); },
                  .files = {kIpxe}},
        boot_case{.name = "ipxe_listed",
                  .build =
                      [] {
                          return discover().option(77, {4, 'i', 'P', 'X', 'E'}).end();
                      },
                  .files = {kIpxe, kBios}},
        boot_case{.name = "ipxe_second_of_list_arch_9",
                  .build =
                      [] {
                          return discover()
                              .option(77, {3, 'f', 'o', 'o', 4, 'i', 'P', 'X', 'E'})
                              .option(93, {0, 9})
                              .end();
                      },
                  .files = {kIpxe, kEfi64}},
        boot_case{.name = "other_user_class",
                  .build = [] { return discover().option(77, text("gPXE")).end(); }},
        boot_case{.name = "user_class_entry_past_its_value",
                  .build =
                      [] {
                          return discover().option(77, {5, 'i', 'P', 'X', 'E'}).end();
                      }},
        boot_case{.name = "request",
                  .build =
                      [] {
                          return request()
                              .requested("192.168.192.101")
                              .option(93, {0, 7})
                              .option(77, text("iPXE"))
                              .end();
                      },
                  .files = {kIpxe, kEfi64},
                  .reply = DHCP_ACK},
        boot_case{
            .name = "renewal",
            .build =
                [] {
                    return request().ciaddr(kClientAddress).no_relay().option(93, {0, 7}).end();
                },
            .files = {kEfi64},
            .setup = client_holds_254,
            .reply = DHCP_ACK,
            .yiaddr = kClientAddress,
            .to = kClientAddress},
        // A NAK gives no file.
        boot_case{
            .name = "request_refused",
            .build = [] { return request().requested("10.0.0.5").option(77, text("iPXE")).end(); },
            .reply = DHCP_NAK,
            .yiaddr = "0.0.0.0"}),
    [](const testing::TestParamInfo<boot_case> &i) { return std::string(i.param.name); });

// The trace names option 93's first type, the user class and the file given,
// in a build with boot files only.
TEST_F(Request, TraceNamesArchUserClassAndFile) {
    const bool boot = kBios[0] != 0 || kEfi64[0] != 0 || kArm64[0] != 0 || kIpxe[0] != 0;
    struct traced {
        message (*build)();
        const char *file;
        std::string want;
    };
    const traced cases[] = {
        {[] {
             return discover().option(93, {0, 7}).option(77, text("iPXE")).end();
         },
         first_set({kIpxe, kEfi64}),
         boot ? "[93, len:2] <arch 7> [77, len:4] <user class iPXE> " : "[93, len:2] [77, len:4] "},
        {[] {
             return discover().option(93, {0, 7, 0}).option(77, {4, 'i', 'P', 'X', 'E'}).end();
         },
         first_set({kIpxe}),
         boot ? "[93, len:3] <arch ?> [77, len:5] <user class \\x04iPXE> "
              : "[93, len:3] [77, len:5] "},
    };
    for (const traced &c : cases) {
        tuz_test::captured out = tuz_test::capture([&] {
            tuz_test::clock_stop();
            s.print = 1;
            message m = c.build();
            s.process_packet(m.buf, m.buf + sizeof m.buf, m.data_end());
            fwprintf(stderr, L"%llx", static_cast<unsigned long long>(time(nullptr) + 60));
        });
        std::string file = c.file != nullptr ? std::string(" file ") + c.file : "";
        EXPECT_EQ(out.out,
                  ":: tuz_dhcp_server::process_packet()\n"
                  "02:00:00:00:00:aa  DHCP discover  \n" +
                      c.want + "expires:" + out.err + " [lease]" + file +
                      " ::   DHCP offer 192.168.192.101\n\n");
    }
}

}  // namespace
