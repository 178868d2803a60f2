// The runtime's state record: its reset brings back what a fresh program starts with, also
// what the first reading of the environment and the first look-ups fixed.
#include "runtime/runtime_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "runtime/cmdline.h"
#include "runtime/env.h"
#include "runtime/log_file.h"
#include "runtime/trace.h"
#include "testing/env_guard.h"
#include "testing/runtime_state_fixture.h"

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

}  // namespace
