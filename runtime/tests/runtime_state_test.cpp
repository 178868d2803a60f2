// The runtime's state record: its reset brings back what a fresh program starts with, also
// what the first reading of the environment and the first look-ups fixed.
#include "runtime/runtime_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "runtime/cmdline.h"
#include "runtime/env.h"
#include "runtime/log_file.h"
#include "runtime/msg.h"
#include "runtime/tempnames.h"
#include "runtime/trace.h"
#include "testing/env_guard.h"
#include "testing/file_text.h"
#include "testing/log_capture.h"
#include "testing/runtime_state_fixture.h"
#include "testing/temp_dir.h"

namespace {

TEST(RuntimeState, ResetLeavesEveryFieldAsAFreshProgramHasIt) {
    trace_set("-ddez");
    u_env_set_field(&env_vars.serverid, "SRV1");    // a copy the record owns
    env_vars.hostname = const_cast<char*>("host");  // a value left to its owner
    env_vars.maxreadsz = 7;
    u_env_set_field(&options.dbinitfile, "init.sql");
    options.console = 1;
    PRINTopenerr = 2;
    std::strcpy(stder_filename, "/tmp/col.out");
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    stder = log;
    runtime_globals.reset();
    EXPECT_EQ(trace_all, 0);
    EXPECT_EQ(trace_something, 0);
    for (int16_t l : my_trace_all) EXPECT_EQ(l, 0);
    EXPECT_EQ(my_trace_all_l, 9);
    EXPECT_EQ(env_vars.serverid, nullptr);
    EXPECT_EQ(env_vars.hostname, nullptr);
    EXPECT_EQ(env_vars.maxreadsz, 0);
    EXPECT_EQ(options.dbinitfile, nullptr);
    EXPECT_EQ(options.console, 0);
    EXPECT_EQ(PRINTopenerr, 0);
    EXPECT_STREQ(stder_filename, "");
    EXPECT_EQ(stder, nullptr);
    // Forgotten, not closed: the stream is its opener's.
    EXPECT_GT(std::fputs("still open\n", log), 0);
    EXPECT_EQ(std::fclose(log), 0);
}

// The first get_envs of a program applies COLL_DEBUG; after a reset the next one is a
// first one again.
TEST(RuntimeState, TheEnvironmentIsReadAsByAFirstCallAfterAReset) {
    zovtest::env_guard env{"COLL_DEBUG"};
    env.set("COLL_DEBUG", "-dde");
    get_envs(&env_vars);
    EXPECT_EQ(my_trace_all[1], 2);
    trace_set("");
    get_envs(&env_vars);
    EXPECT_EQ(my_trace_all[1], 0);  // not a first call: COLL_DEBUG stays unread
    runtime_globals.reset();
    get_envs(&env_vars);
    EXPECT_EQ(trace_all, 1);
    EXPECT_EQ(my_trace_all[0], 1);
    EXPECT_EQ(my_trace_all[1], 2);
}

// The database type codes are looked up once per program: a reset lets a new type count.
TEST(RuntimeState, TheDatabaseTypeCodesAreLookedUpAgainAfterAReset) {
    u_env_set_field(&env_vars.db_type, "ora");
    EXPECT_STREQ(u_db_type(0), "qel");
    u_env_set_field(&env_vars.db_type, "zyp");
    EXPECT_STREQ(u_db_type(0), "qel");  // kept
    EXPECT_EQ(u_db_type(1), nullptr);
    runtime_globals.reset();
    u_env_set_field(&env_vars.db_type, "zyp");
    EXPECT_STREQ(u_db_type(0), "zyp");
    EXPECT_STREQ(u_db_type(1), "qel");
}

// Each writer counts its lines towards the log's wrap: after a reset a new log is filled
// from a count of zero, whatever the program wrote before.
TEST(RuntimeState, TheWritersCountTheirLinesFromZeroAfterAReset) {
    zovtest::env_guard env{"COLL_WRAPLINES", "COLL_NUMOUTBAK"};
    env.set("COLL_WRAPLINES", "2");
    env.set("COLL_NUMOUTBAK", "1");
    CfgTempDir dir;
    auto open_log = [&] {
        u_env_set_field(&env_vars.coll_out, dir.path().c_str());
        return u_openPRINTfile(nullptr) != nullptr;
    };
    ASSERT_TRUE(open_log());
    for (int i = 0; i < 2; ++i) {
        u_msg(nullptr, nullptr, 0, "iP", "abc0001", "m%d", i);
        PRINT('-', "abc0002", "p%d\n", i);
    }
    std::fclose(stder);  // the log is its opener's: a reset only forgets it
    runtime_globals.reset();
    ASSERT_TRUE(open_log());
    u_msg(nullptr, nullptr, 0, "iP", "abc0001", "m2");
    PRINT('-', "abc0002", "p2\n");
    std::fclose(stder);
    stder = nullptr;
    EXPECT_EQ(read_file(dir / "col.out"), "ABC0001I m2\np2\n");
}

// After a reset the temporary names count from 1 again, and an unusable temporary directory
// is looked at and written of again.
TEST(RuntimeState, TheTemporaryNamesStartAgainAfterAReset) {
    CfgTempDir dir;
    const std::string open_dir = dir / "open";
    ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
    const std::regex layout("\\./[0-9]{6}([0-9]+)_" + std::to_string(getpid()) + "_x");
    auto counter = [&] {
        env_vars.localtmpdir = const_cast<char*>(open_dir.c_str());
        const std::string name = u_createTempFileName(nullptr, "x", 'u');
        std::smatch m;
        EXPECT_TRUE(std::regex_match(name, m, layout)) << name;
        return m.size() > 1 ? std::stoi(m[1]) : -1;
    };
    {
        LogCapture log;
        const int first = counter();
        EXPECT_EQ(counter(), first + 1);
        EXPECT_TRUE(log.has("UTF0105W")) << log.text();
    }
    runtime_globals.reset();
    LogCapture log;
    EXPECT_EQ(counter(), 1);
    EXPECT_TRUE(log.has("UTF0105W")) << log.text();
}

}  // namespace
