#ifndef TUZ_TESTS_DHCP_LEASE_FIXTURE_H_
#define TUZ_TESTS_DHCP_LEASE_FIXTURE_H_

// A test with a folder of /tmp of its own and the path of a lease file in
// it, both removed after the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dhcp/tuz_lease_file.h"

// The bytes of file f as a file of version holds them in the earlier
// layout: its entries of 48 bytes, and its first counts.
inline std::string lease_file_48(const lease_file &f, uint32_t version, size_t counts) {
    static lease_table_v2 t;
    memset(&t, 0, sizeof t);
    memcpy(t.seq, f.table.seq, sizeof t.seq);
    t.undo_host = f.table.undo_host;
    memcpy(&t.undo, &f.table.undo, sizeof t.undo);
    for (unsigned n = 0; n < 256; n++) {
        memcpy(&t.entries[n], &f.table.entries[n], sizeof t.entries[n]);
    }
    lease_file_header h = f.header;
    h.version = version;
    h.size = sizeof h + sizeof t + sizeof(tuz_counter) * counts;
    h.checksum = lease_header_checksum(h);
    std::string bytes(reinterpret_cast<const char *>(&h), sizeof h);
    bytes.append(reinterpret_cast<const char *>(&t), sizeof t);
    bytes.append(reinterpret_cast<const char *>(&f.counters), sizeof(tuz_counter) * counts);
    return bytes;
}

class LeaseFolder : public testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/tuz_lease_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        path = folder + "/leases";
    }
    void TearDown() override {
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
    std::string folder;
    std::string path;
};

#endif  // TUZ_TESTS_DHCP_LEASE_FIXTURE_H_
