// The script's refusal at the follower's start: by the modes of the script
// and of its folder, as a table.  What a script starts with, and its kill
// at 10 s, are the lab's (tests/net/lease_events_signals.sh).
#include "readers/tuz_script.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

struct mode_case {
    const char *name;
    mode_t script;
    mode_t folder;
    const char *why;  // nullptr: run
};

const mode_case kModes[] = {
    {"owner_only", 0700, 0700, nullptr},
    {"readable_by_all", 0755, 0755, nullptr},
    {"group_writable", 0775, 0755, "is writable by its group or others"},
    {"writable_by_others", 0757, 0755, "is writable by its group or others"},
    {"folder_group_writable", 0755, 0775, "is in a folder writable by its group or others"},
    {"folder_writable_by_all", 0755, 01777, "is in a folder writable by its group or others"},
};

class ScriptModes : public testing::TestWithParam<mode_case> {};

TEST_P(ScriptModes, RefusesWhatOthersCanChange) {
    const mode_case &c = GetParam();
    char dir[] = "/tmp/tuz_script_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = std::string(dir) + "/scripts";
    const std::string script = folder + "/event";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(script) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(script.c_str(), c.script), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
    const char *why = script_unsafe(script.c_str());
    if (c.why == nullptr) {
        EXPECT_EQ(why, nullptr) << why;
    } else {
        EXPECT_STREQ(why, c.why);
    }
    unlink(script.c_str());
    rmdir(folder.c_str());
    rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScriptModes, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<mode_case> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
