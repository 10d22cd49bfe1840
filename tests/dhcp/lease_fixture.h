#ifndef TUZ_TESTS_DHCP_LEASE_FIXTURE_H_
#define TUZ_TESTS_DHCP_LEASE_FIXTURE_H_

// A test with a folder of /tmp of its own and the path of a lease file in
// it, both removed after the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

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
