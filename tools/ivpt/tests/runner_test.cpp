// The runner in-process: joining parameters and what a captured run keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/env.h"
#include "testing/temp_dir.h"
#include "tools/ivpt/ivpt.h"

namespace {

// An empty or null value between others becomes "-null-", while one in last place is dropped. A W
// value's text joins as given.
TEST(JoinParms, NullRuleForMiddleAndLast) {
    EXPECT_EQ(join_parms({V("a"), V(""), V("b")}), "a -null- b");
    EXPECT_EQ(join_parms({V("a"), V(nullptr), V("b")}), "a -null- b");
    EXPECT_EQ(join_parms({V("a"), V("b"), V("")}), "a b");
    EXPECT_EQ(join_parms({W("fspace . /tmp"), V("-ddddd")}), "fspace . /tmp -ddddd");
}

// A scripted qelrel stand-in whose output is `out`; captured with `flags`.
class CapturedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("plan/.keep", "");
        setenv("IVPT_PLAN", (dir_ / "plan").c_str(), 1);
        unsetenv("IVPT_LOG");
        u_env_set_field(&env_vars.bin_home, IVPT_STANDINS);
        ivpt_globals.test = 0;
    }
    // Undoes SetUp's process-wide settings so later tests in this process do not run against a
    // deleted plan directory.
    void TearDown() override {
        unsetenv("IVPT_PLAN");
        u_env_set_field(&env_vars.bin_home, nullptr);
    }
    // A null result becomes "(null)". A given len compares past embedded NULs.
    std::string capture(const std::string& out, int flags, size_t len = std::string::npos) {
        dir_.write("plan/qelrel.out", out);
        char* text = run_cmd_ret("qelrel", {W("x")}, flags);
        if (!text) return "(null)";
        if (len == std::string::npos) return text;
        return std::string(text, len);
    }
    CfgTempDir dir_;
};

// With flags 0, kept lines end in NUL, e.g. "1234\0more\0" for ten bytes, and the leading blank
// line is dropped. RUN_BLANKS ends them with a space instead. RUN_NOMSG drops message lines unless
// they are marked "->". Output of messages only gives "", while no output gives null.
TEST_F(CapturedRun, KeptLines) {
    struct Case {
        const char* out;
        int flags;
        const char* kept;
        size_t len;  // bytes compared (npos: up to the first NUL)
    };
    const Case cases[] = {
        {"  \n1234\nmore\n", 0, "1234\0more\0", 10},
        {"  \n1234\nmore\n", RUN_BLANKS, "1234 more ", std::string::npos},
        {"QEL1234I note\nrow\n", RUN_NOMSG | RUN_BLANKS, "row ", std::string::npos},
        {"QEL1234I note\nrow\n", RUN_BLANKS, "QEL1234I note row ", std::string::npos},
        {"  ->QEL1234I kept\n", RUN_NOMSG | RUN_BLANKS, "QEL1234I kept ", std::string::npos},
        {"QEL1234I only\n", RUN_NOMSG, "", std::string::npos},
        {"", 0, "(null)", std::string::npos},
    };
    for (const Case& c : cases) {
        std::string got = capture(c.out, c.flags, c.len);
        EXPECT_EQ(got,
                  std::string(c.kept, c.len == std::string::npos ? std::strlen(c.kept) : c.len))
            << c.out << " flags " << c.flags;
    }
}

// Each line takes 1002 bytes, so four fill 4008. The fifth is dropped whole rather than cut, hence
// no 'e' at all.
TEST_F(CapturedRun, LinesPastTheBoundAreDropped) {
    std::string line(1000, 'x');
    std::string out;
    for (int i = 0; i < 5; ++i) out += std::string(1, static_cast<char>('a' + i)) + line + "\n";
    std::string got = capture(out, RUN_BLANKS);
    // Four lines of 1001 bytes and their blanks fit below 4093; the fifth does not.
    EXPECT_EQ(got.size(), 4u * 1002u);
    EXPECT_EQ(got[3 * 1002], 'd');
    EXPECT_EQ(got.find('e'), std::string::npos);
}

// A return code of 3 makes run_cmd_ret return null. run_cmd then reports 4 and leaves retcmd null.
TEST_F(CapturedRun, FailedProgramGivesNoText) {
    dir_.write("plan/qelrel.rc", "3");
    EXPECT_EQ(capture("row\n", 0), "(null)");
    EXPECT_EQ(run_cmd("qelrel", {W("x")}, RUN_CAPTURE), 4);
    EXPECT_EQ(retcmd, nullptr);
}

// The flag is reset before the checks so that a failed ASSERT cannot leave test mode on for later
// tests. The trailing empty value leaves one final blank.
TEST_F(CapturedRun, TestModeReturnsTheCommandLine) {
    ivpt_globals.test = 1;
    char* text = run_cmd_ret("qelrel", {W("-dbhome"), V("/h"), V("")}, RUN_BLANKS);
    ivpt_globals.test = 0;
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "qelrel -dbhome /h ");
}

}  // namespace

namespace {

// test_exec_timed_v reads the time limit, options, command and parameters from parm1 to parm4.
// With null or "?" options it prints only the option legend and runs nothing. "?1" prints the
// legend and runs with iflargep=1. "000001" sets outpfile, numbered 5 in the legend, and runs.
TEST(TestExecTimedV, LegendOptionsAndLines) {
    struct Case {
        const char* options;
        std::vector<std::string> shown;
        bool ran;
    };
    const Case cases[] = {
        {nullptr, {" 0 -iflargep ", " 5 -outpfile "}, false},
        {"?", {" 3 -parmsaltin "}, false},
        {"?1", {" 0 -iflargep ", "iflargep=1 stdinp=0"}, true},
        {"000001", {"outpfile=1 \n"}, true},
    };
    for (const Case& c : cases) {
        char seconds[] = "5", cmd[] = "echo", parms[] = "hello";
        ivpt_globals.parm1 = seconds;
        ivpt_globals.parm2 = const_cast<char*>(c.options);
        ivpt_globals.parm3 = cmd;
        ivpt_globals.parm4 = parms;
        testing::internal::CaptureStdout();
        EXPECT_EQ(test_exec_timed_v(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.find(" Time limit=5, Command=echo, Parms=hello.\n") != std::string::npos);
        for (const std::string& s : c.shown)
            EXPECT_TRUE(out.find(s) != std::string::npos) << s << "\n" << out;
        EXPECT_EQ(out.find("(005)->hello<-\n") != std::string::npos, c.ran) << out;
        // The globals point at this iteration's local arrays, so they are cleared before those
        // arrays go out of scope.
        ivpt_globals.parm1 = ivpt_globals.parm2 = ivpt_globals.parm3 = ivpt_globals.parm4 = nullptr;
    }
}

}  // namespace
