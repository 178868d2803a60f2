/*
 * Tests the temporary-name builder, the checks on the temporary directory, temp-file creation, the
 * control-file search, sleeping and the shell helpers. NameFields saves env_vars and points the
 * host, type, server and directory fields at test values. Its SteppingClock fixes the time, so
 * unique names carry 102030. u_createTempFileName joins the directory, the host_type_server prefix
 * and, except in modes 'n' and 'N', the time, a counter and the pid, then adds the suffix. Checks
 * that depend on per-process state, such as a warning written once or a product code fixed once,
 * run inside EXPECT_EXIT so that each runs in a child process.
 */
#include "runtime/tempnames.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/exec.h"
#include "runtime/input_files.h"
#include "runtime/platform.h"
#include "runtime/shell.h"
#include "runtime/sleep.h"
#include "testing/case_names.h"
#include "testing/clock_fixture.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

// Points env_vars' name fields at test texts and restores them afterwards.
class NameFields : public ::testing::Test {
  protected:
    void SetUp() override {
        // The whole struct is copied so that TearDown can restore every field, including
        // localtmpdir, which several tests overwrite.
        saved_ = env_vars;
        env_vars.hostname = const_cast<char*>("alpha");
        env_vars.db_type = const_cast<char*>("zem");
        env_vars.serverid = const_cast<char*>("SRV1");
        // Owner-only access makes the directory acceptable, so names are built inside it rather
        // than under '.'.
        chmod(dir_.path().c_str(), 0700);
        env_vars.localtmpdir = const_cast<char*>(dir_.path().c_str());
    }
    void TearDown() override { env_vars = saved_; }
    ENV_VARS saved_{};
    zovtest::SteppingClock clock_{1709202030};  // 10:20:30 UTC on 2024-02-29
    CfgTempDir dir_;
};

TEST_F(NameFields, LayoutWithTimeCounterAndProcess) {
    std::string name = u_createTempFileName(nullptr, "rexec", 'u');
    // 102030 is the stepping clock's 10:20:30, followed by the counter, the pid and the suffix.
    std::regex layout(dir_.path() + "/alpha_em_SRV1_102030([0-9]+)_" + std::to_string(getpid()) +
                      "_rexec");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, layout)) << name;
    int counter = std::stoi(m[1]);
    EXPECT_GE(counter, 1);
    // The counter is process-wide, so its exact value depends on earlier calls in this process;
    // only its range is checked.
    EXPECT_LE(counter, 101);
}

TEST_F(NameFields, ModeNLeavesOutTheUniquePart) {
    char buf[1024];
    // When a buffer is passed, the name is written into it and that same buffer is returned.
    EXPECT_EQ(u_createTempFileName(buf, "ipc", 'n'), buf);
    EXPECT_EQ(std::string(buf), dir_.path() + "/alpha_em_SRV1_ipc");
    EXPECT_EQ(std::string(u_createTempFileName(buf, "ipc", 'N')),
              dir_.path() + "/alpha_em_SRV1_ipc");
}

TEST_F(NameFields, EmptyFieldsAreLeftOut) {
    env_vars.localtmpdir = nullptr;
    env_vars.hostname = const_cast<char*>("");
    env_vars.db_type = nullptr;
    env_vars.serverid = nullptr;
    // With no directory and every field null or empty, only the suffix remains, with no
    // separators.
    EXPECT_STREQ(u_createTempFileName(nullptr, "x", 'n'), "x");
}

TEST_F(NameFields, CounterRunsTo101ThenWraps) {
    std::regex counter_of(".*_102030([0-9]+)_[0-9]+_b");
    auto counter = [&]() {
        // Mode 0 includes the unique part, as 'u' does.
        std::string name = u_createTempFileName(nullptr, "b", 0);
        std::smatch m;
        EXPECT_TRUE(std::regex_match(name, m, counter_of)) << name;
        return std::stoi(m[1]);
    };
    // Run up to the top of the range, whatever earlier tests left behind.
    int c = counter();
    // The climb checks that each call adds exactly one, whatever value earlier tests left, before
    // the wrap to 1 is tested.
    while (c != 101) {
        int next = counter();
        EXPECT_EQ(next, c + 1);
        c = next;
    }
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(counter(), 2);
}

// Who else may write to the directory decides whether it is used: nobody but us, a group
// of ours (the pipe directory a collector shares with other users' requesters), or anyone
// under the sticky bit; not anyone, nor a group we are not in, without it.
TEST_F(NameFields, ADirectoryIsUsedOnlyWhenNobodyElseCanSwapOurFiles) {
    // used is the name when the directory is accepted, and dot is the fallback to the current
    // directory.
    const std::string used = dir_.path() + "/alpha_em_SRV1_x";
    const std::string dot = "./alpha_em_SRV1_x";
    struct Case {
        mode_t mode;
        bool other_owner;    // owned by another user (only root can make one)
        bool foreign_group;  // its group is none of ours
        const std::string* expected;
    } cases[] = {
        {0700, false, false, &used},  {0770, false, false, &used}, {0775, false, false, &used},
        {01777, false, false, &used}, {0777, false, false, &dot},  {0757, false, false, &dot},
        {0770, false, true, &dot},    {01770, false, true, &used}, {0770, true, false, &used},
        {0700, true, false, &dot},    {0755, true, false, &dot},   {01777, true, true, &dot},
    };
    for (const Case& c : cases) {
        // Cases that need another owner or group can only be set up as root; otherwise they are
        // skipped.
        if ((c.other_owner || c.foreign_group) && geteuid() != 0) continue;
        // 65534 serves here as an id that differs from ours and from root's.
        ASSERT_EQ(chown(dir_.path().c_str(), c.other_owner ? 65534 : geteuid(),
                        c.foreign_group ? 65534 : getegid()),
                  0);
        ASSERT_EQ(chmod(dir_.path().c_str(), c.mode), 0);
        EXPECT_EQ(std::string(u_createTempFileName(nullptr, "x", 'n')), *c.expected)
            << std::oct << c.mode << " other owner " << c.other_owner << " foreign group "
            << c.foreign_group;
    }
    // Ownership and mode are put back so that the link case starts from an owner-only directory of
    // ours.
    ASSERT_EQ(chown(dir_.path().c_str(), geteuid(), getegid()), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);

    // A symbolic link to our own directory.
    std::string link = dir_ / "link";
    std::string real = dir_ / "real";
    mkdir(real.c_str(), 0700);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    env_vars.localtmpdir = link.data();
    // Although real is ours and 0700, a directory reached through a symlink is refused and '.' is
    // used.
    EXPECT_STREQ(u_createTempFileName(nullptr, "x", 'n'), dot.c_str());
}

TEST(TempDir, IsCreatedOwnerOnlyOnFirstUse) {
    CfgFreshProcessDeathTests fresh;
    CfgTempDir dir;
    std::string made = dir / "tmp";
    // The child runs with umask 0, yet the new directory must be 0700; the name shows that the
    // created directory is then used.
    EXPECT_EXIT(
        {
            umask(0);
            env_vars.localtmpdir = made.data();
            std::string name = u_createTempFileName(nullptr, "x", 'n');
            struct stat st;
            bool ok =
                name == made + "/x" && stat(made.c_str(), &st) == 0 && (st.st_mode & 07777) == 0700;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The warning of a temporary directory that is not used says why: one that exists is
// refused for what makes it unsafe; one that is missing could not be created. It is
// written once a process, so each case runs in a process of its own.
TEST(TempDir, AnUnusableDirectorySaysWhy) {
    CfgFreshProcessDeathTests fresh;
    CfgTempDir dir;
    const std::string open_dir = dir / "open";
    mkdir(open_dir.c_str(), 0700);
    chmod(open_dir.c_str(), 0777);
    const std::string not_dir = dir / "file";
    dir.write("file", "x");
    const std::string missing = dir / "no/such/dir";
    const struct {
        std::string path;
        std::string warning;
    } cases[] = {
        {open_dir, "UTF0105W (*) Refused path: " + open_dir +
                       " (anyone may write to it and it has no sticky bit), using '.'\n"},
        {not_dir, "UTF0105W (*) Refused path: " + not_dir + " (not a directory), using '.'\n"},
        {missing, "UTF0105W (*) Could not create path: " + missing + ", using '.'\n"},
    };
    for (const auto& c : cases) {
        // Two calls are made but only one warning line is expected, which checks that the warning
        // is written once per process. The varying time inside the parentheses is masked with '*'
        // before comparing, and the log is echoed to stderr to help diagnosis.
        EXPECT_EXIT(
            {
                LogCapture log;
                env_vars.localtmpdir = const_cast<char*>(c.path.c_str());
                u_createTempFileName(nullptr, "x", 'n');
                u_createTempFileName(nullptr, "y", 'n');
                std::string text = log.text();
                // The time between the parentheses varies.
                const size_t open = text.find('(');
                const size_t close = text.find(')');
                if (open != std::string::npos && close != std::string::npos)
                    text.replace(open + 1, close - open - 1, "*");
                std::fputs(text.c_str(), stderr);
                _exit(text == c.warning ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.warning;
    }
}

TEST(TempFile, OwnerOnlyAndNeverReused) {
    CfgTempDir dir;
    std::string p = dir / "t";
    // Even with umask 0 the file must come out 0600.
    mode_t old = umask(0);
    int fd = u_createTempFile(p.c_str());
    umask(old);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A second create of an existing path fails, so a name is never opened twice.
    EXPECT_EQ(u_createTempFile(p.c_str()), -1);  // exists already

    std::string target = dir / "target";
    std::string link = dir / "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(u_createTempFile(link.c_str()), -1);  // a planted link is not followed
    // The link's target must not have been created through the link.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

// ---- definition-file search --------------------------------------------------------
// The product code is fixed per process, so each search runs in a process of its own.

struct SearchFixture {
    CfgTempDir home;
    CfgTempDir ctl;
    // The stored pointers refer to the fixture's own directories, so the fixture must outlive
    // every search that uses them.
    void point_env(const char* type) {
        env_vars.db_type = const_cast<char*>(type);
        env_vars.serverid = const_cast<char*>("SRV1");
        env_vars.coll_home = const_cast<char*>(home.path().c_str());
        env_vars.ctl_home = const_cast<char*>(ctl.path().c_str());
    }
};

// Opens the collector's cursor file and exits 0 when its text is `expected`.
[[noreturn]] void open_and_check(const char* expected) {
    FILE* f = u_openInputFile("coll");
    std::string text;
    if (f) {
        char buf[64] = "";
        // The written texts have no newline, so the first line read is the whole content.
        if (fgets(buf, sizeof buf, f)) text = buf;
        fclose(f);
    }
    // An empty expectation passes when no file was found, because text then stays empty.
    _exit(text == expected ? 0 : 1);
}

TEST(InputFile, SearchOrder) {
    CfgFreshProcessDeathTests fresh;
    SearchFixture fx;
    fx.point_env("zem");
    // Each step removes the file found before, so the next place is seen.
    const char* files[] = {"SRV1/zemcoll.ctl", "SRV1_zemcoll.ctl", "zemcoll.ctl"};
    // Each file holds its own relative name, so the child's exit status shows which place was
    // opened.
    for (const char* f : files) fx.home.write(f, f);
    fx.ctl.write("zemcoll.ctl", "ctl");
    for (const char* f : files) {
        EXPECT_EXIT(open_and_check(f), ::testing::ExitedWithCode(0), "") << f;
        unlink((fx.home / f).c_str());
    }
    EXPECT_EXIT(open_and_check("ctl"), ::testing::ExitedWithCode(0), "");
    unlink((fx.ctl / "zemcoll.ctl").c_str());
    EXPECT_EXIT(open_and_check(""), ::testing::ExitedWithCode(0), "");
}

// A file found nowhere: the message lists where it was looked for, each place once, and
// names the setting that gives the file's first letters.
TEST(InputFile, NotFoundSaysWhereAndWhichSettingNamesIt) {
    CfgFreshProcessDeathTests fresh;
    SearchFixture fx;
    const std::string home = fx.home.path();
    const std::string ctl = fx.ctl.path();
    // With type and server unset, the message lists only the two undproc.ctl places, under home
    // and ctl.
    EXPECT_EXIT(
        {
            fx.point_env(nullptr);
            env_vars.db_type = nullptr;
            env_vars.serverid = nullptr;
            LogCapture log;
            FILE* f = u_openInputFile("proc");
            const std::string expected =
                "Could not find a undproc.ctl file; looked for: " + home + "/undproc.ctl, " + ctl +
                "/undproc.ctl (its first three letters are the product code: COLL_VERSION or "
                "-dbtype, zov when unset)\n";
            std::fputs(log.text().c_str(), stderr);
            _exit(f == nullptr && log.has("UOI0055E (") && log.has(expected) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // With server SRV1 set, four places are listed, in the order SearchOrder uses.
    EXPECT_EXIT(
        {
            fx.point_env("zov");
            LogCapture log;
            FILE* f = u_openInputFile("proc");
            const std::string expected = "Could not find a zovproc.ctl file; looked for: " + home +
                                         "/SRV1/zovproc.ctl, " + home + "/SRV1_zovproc.ctl, " +
                                         home + "/zovproc.ctl, " + ctl + "/zovproc.ctl (";
            std::fputs(log.text().c_str(), stderr);
            _exit(f == nullptr && log.has(expected) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(InputFile, ZypFallsBackToQel) {
    CfgFreshProcessDeathTests fresh;
    SearchFixture fx;
    fx.point_env("zyp9");
    // ctl holds only a qel file, and the zyp9 search must find it.
    fx.ctl.write("qelcoll.ctl", "qel");
    EXPECT_EXIT(open_and_check("qel"), ::testing::ExitedWithCode(0), "");
}

// ---- sleeping and shell commands ---------------------------------------------------

TEST(Sleep, WholeSecondsOnly) {
    {
        zovtest::SteppingClock clock;
        // The requests are rounded down to whole seconds: 999 ms records nothing, 2500 ms records
        // 2000 and u_sleep(3) records 3000.
        u_Msleep(999);
        u_Msleep(2500);
        u_sleep(3);
    }
    EXPECT_EQ(zovtest::stepping_clock_state::sleeps_ms, (std::vector<long>{2000, 3000}));
}

struct ShellCase {
    const char* command;
    const char* expected;
};

class ShellTest : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellTest, OutputAsOneLine) {
    // The output comes back as one allocated string, freed with U_FREE.
    char* out = u_shell(GetParam().command);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, GetParam().expected);
    U_FREE(out);
}

// The cases show that lines are joined with single spaces, trailing blanks are trimmed and empty
// or blank lines are dropped; "a  \t", "", "   ", "b" becomes "a b".
INSTANTIATE_TEST_SUITE_P(Table, ShellTest,
                         ::testing::Values(ShellCase{"true", ""}, ShellCase{"echo alpha", "alpha"},
                                           ShellCase{"printf 'a\\nb\\n'", "a b"},
                                           ShellCase{"printf 'a  \\t\\n\\n   \\nb'", "a b"}),
                         case_names(&ShellCase::command));

TEST(Shell, StopsAfter500Lines) {
    // seq prints 600 lines, but only the first 500 appear in the result.
    char* out = u_shell("seq 1 600");
    std::string expected;
    for (int i = 1; i <= 500; ++i) expected += (i > 1 ? " " : "") + std::to_string(i);
    EXPECT_EQ(std::string(out), expected);
    U_FREE(out);
}

TEST(Popen, ChainOfLines) {
    // There is one node per line, an empty line still gets a node, and a last line without a
    // newline is kept; each size equals its line's strlen.
    r_exec_chain* chain = u_popen("printf 'one\\n\\nthree'");
    std::vector<std::string> lines;
    for (r_exec_chain* e = chain; e; e = e->next) {
        EXPECT_EQ(e->size, static_cast<int32_t>(std::strlen(e->line)));
        lines.push_back(e->line);
    }
    u_free_r_chain(chain);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "three"}));
    // A command with no output gives a null chain.
    EXPECT_EQ(u_popen("true"), nullptr);
}

}  // namespace
