// zovivpt as a process, with the programs it runs replaced by the stand-ins of
// tests/standins (found through COLL_BINPATH), each scripted per case.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/text_count.h"
#include "tools/ivpt/tests/ivpt_harness.h"

namespace {

using namespace ivpt_test;

// Each case runs the tool with only its words in a fresh scratch directory, then checks the exit
// status and that every listed fragment is in the output. With "-limit 200" an unknown command is
// reported and the run goes on to -types with status 0. Without a limit the same error ends the
// run with 1. A missing or non-numeric -limit value also gives 1 before any later command runs.
TEST(IvptProcess, InterpreterOutcomes) {
    struct Case {
        std::vector<std::string> words;
        int status;
        std::vector<std::string> lines;
    };
    // The server id is taken from -rdbms, either joined to the option or as the next word. When
    // -rdbms has no value, the harness's COLL_SERVERID=SRV1 still shows in env_vars.serverid.
    const Case cases[] = {
        {{}, 0, {}},
        {{"-limit"}, 1, {"-- Command '-limit' needs 1 parms", " -CONFgured  \t1,"}},
        {{"-limit", "x5", "-types"}, 1, {"-- Command '-limit' needs 1 parms"}},
        {{"-limit", "200", "-bogus", "-types"}, 0, {"-- Invalid command '-bogus'", " int "}},
        {{"-bogus", "-types"}, 1, {"-- Invalid command '-bogus'", "\tEnter the name"}},
        {{"stray"}, 1, {"-- Invalid command 'stray'"}},
        {{"-vik"}, 200, {"-- Command vik returned 200 -- quitting"}},
        {{"-h"}, 1, {" -GET_ENVs   \t0,\tDisplay", " -Help       \t0\n"}},
        {{"-rdbmsSRV1", "-get_envs"}, 0, {"env_vars.serverid=SRV1."}},
        {{"-rdbms", "SRVX", "-limit", "5", "-get_envs"}, 0, {"env_vars.serverid=SRVX."}},
        {{"-rdbmsSRV1", "-vikdb"}, 200, {"-- Command vikdb returned 200"}},
        // The limit is seen after a runtime option with a joined or a missing value.
        {{"-rdbmsSRVJ", "-limit", "200", "-vik", "-get_envs"}, 0, {"env_vars.serverid=SRVJ."}},
        {{"-rdbms", "-limit", "200", "-vik", "-get_envs"}, 0, {"env_vars.serverid=SRV1."}},
    };
    for (const Case& c : cases) {
        Ivpt t;
        Result r = t.run(c.words);
        // The first word labels a failure, and "(none)" stands in for the empty case so its
        // messages still say which case it was.
        std::string label = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(r.status, c.status) << label << "\n" << r.out;
        for (const std::string& l : c.lines) EXPECT_TRUE(has(r.out, l)) << label << ": " << l;
        // An empty command line must leave the output completely empty, not just lacking the
        // listed fragments.
        if (c.words.empty()) {
            EXPECT_EQ(r.out, "");
        }
    }
}

// The planned zovos output is a single message line, which makes each run return 4. Under "-limit
// 5", two runs of 4 both pass and the status is 0. A planned return code of 6 exceeds 5, so the
// tool quits with 6 and -types never prints its " int " line.
TEST(IvptProcess, LimitLetsFourPassAndStopsAtSix) {
    Ivpt t;
    t.plan("zovos", "out", "ZOV1234I only a message\n");  // every run gives 4
    Result r = t.run({"-limit", "5", "-zov", "-zov"});
    EXPECT_EQ(r.status, 0) << r.out;
    Ivpt u;
    u.plan("zovos", "rc", "6");
    r = u.run({"-limit", "5", "-zov", "-types"});
    EXPECT_EQ(r.status, 6) << r.out;
    EXPECT_TRUE(has(r.out, "-- Command zov returned 6 -- quitting"));
    EXPECT_FALSE(has(r.out, " int "));
}

// Each case plans zovos through one plan file, or none. It checks the status, one output line, and
// how often zovos is named in the calls log. A passing verdict goes on to six calls, while every
// failing one stops after two. A killed run reports 143, which is 128 + SIGTERM's 15.
TEST(IvptProcess, ZovVerdicts) {
    struct Case {
        const char* what;  // plan file of zovos, or "" for none
        const char* text;
        int status;
        int runs;  // zovos calls made
        const char* line;
    };
    const Case cases[] = {
        {"out", "row one\nZOV1234W warned\n", 0, 6, "-- ->row one<-"},
        {"out", "ZOV1234W warned\n", 4, 2, "-- ZOV1234W warned"},
        {"out", "", 5, 2, "-- No data returned"},
        {"out", "Command not found.\n", 8, 2, "-- ->Command not found.<-"},
        {"rc", "3", 5, 2, "-- Command zov returned 5"},
        {"sig", "TERM", 128 + SIGTERM, 2, "-- Command zov returned 143"},
    };
    for (const Case& c : cases) {
        Ivpt t;
        t.plan("zovos", c.what, c.text);
        Result r = t.run({"-zov"});
        EXPECT_EQ(r.status, c.status) << c.what << "=" << c.text << "\n" << r.out;
        EXPECT_TRUE(has(r.out, c.line)) << c.text << "\n" << r.out;
        std::string calls = t.calls();
        // The calls log holds one line per program started, so counting "zovos" in it gives the
        // number of runs.
        EXPECT_EQ(count_of(calls, "zovos"), static_cast<size_t>(c.runs)) << c.text << "\n" << calls;
    }
    // The tool's own operand text is split into words; the empty debug word disappears.
    Ivpt t;
    t.run({"-zov"});
    // The calls log puts each argument in brackets. So "[fspace] [.] [/tmp] [/usr]" proves four
    // separate arguments, with no empty pair after them.
    EXPECT_TRUE(has(t.calls(), "zovos [-ddddd] [auth]\nzovos [fspace] [.] [/tmp] [/usr]\n"))
        << t.calls();
}

TEST(IvptProcess, ProgramNotInstalledGivesEight) {
    Ivpt u;
    Result r = u.run({"-zov"}, {"COLL_BINPATH=/nonexistent"});
    EXPECT_EQ(r.status, 8) << r.out;
    EXPECT_TRUE(has(r.out, "-- Command zov returned 8"));
}

// A database access program that is not installed: its first run gives 8 (Command not
// found); past a limit of 8 its channel child never answers, 12, beyond -limit 10 as well.
TEST(IvptProcess, DatabaseProgramNotInstalledGivesEightThenTwelve) {
    // Without -limit, the first failure (8) ends the run. With "-limit 10" the 8 passes and the
    // later 12 ends it. "-limit 12" lets even the 12 pass, giving status 0.
    const struct {
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {{"-qeldb"}, 8},
        {{"-limit", "10", "-qeldb"}, 12},
        {{"-limit", "10", "-gimdb"}, 12},
        {{"-limit", "12", "-qeldb"}, 0},
    };
    for (const auto& c : cases) {
        Ivpt u;
        Result r = u.run(c.words, {"COLL_BINPATH=/nonexistent"});
        EXPECT_EQ(r.status, c.status) << c.words.back() << "\n" << r.out;
    }
}

// zemsql's padded answer "  4711 " reaches zemlog trimmed to 4711. zemlog's first output line
// becomes the -log value of both zemerr and zemserv. -setdebug appends -ddddd to those three calls
// but not to zemsql's, whose logged line ends right after the statement.
TEST(IvptProcess, ZemPassesProcessIdAndLogOn) {
    Ivpt t;
    t.plan("zemsql", "out", "  4711 \n");
    t.plan("zemlog", "out", "/var/log/srv1.log\n");
    Result r = t.run({"-setdebug", "-zem"}, {"COLL_DBHOME=/opt/db"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string calls = t.calls();
    EXPECT_TRUE(has(calls,
                    "zemsql [3] [ ] [SELECT osprocid FROM master..sysengines WHERE  engine "
                    "= 0]\n"))
        << calls;
    EXPECT_TRUE(has(calls, "zemlog [-dbhome] [/opt/db] [-rdbms] [SRV1] [4711] [-ddddd]\n"));
    EXPECT_TRUE(has(calls, "zemerr [-log] [/var/log/srv1.log] [0] [-ddddd]\n"));
    EXPECT_TRUE(has(calls, "zemserv [-log] [/var/log/srv1.log] [-ddddd]\n"));
}

// An empty process id gives 20 under the default limit, and zemlog is never started. With "-limit
// 20" the run continues, and zemlog receives "-null-" in place of the missing id.
TEST(IvptProcess, ZemWithoutProcessId) {
    Ivpt t;
    t.plan("zemsql", "out", "");
    Result r = t.run({"-zem"});
    EXPECT_EQ(r.status, 20) << r.out;
    EXPECT_TRUE(has(r.out, "-- Could not get Sybase process ID"));
    EXPECT_FALSE(has(t.calls(), "zemlog"));
    Ivpt u;
    u.plan("zemsql", "out", "");
    u.plan("zemlog", "out", "/l\n");
    r = u.run({"-limit", "20", "-zem"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(u.calls(), "[SRV1] [-null-]\n")) << u.calls();
}

TEST(IvptProcess, ErrorLogPathIsOneArgument) {
    Ivpt t;
    const std::string hostile = "/tmp/a;b $(touch x) c";
    t.plan("zemsql", "out", "1\n");
    t.plan("zemlog", "out", "->" + hostile + "\n");
    // The log path is the first word of zemlog's answer: give it without blanks there, then
    // check the whole text travels as one argument through gim, which reads it from the
    // configuration.
    Result r = t.run({"-limit", "20", "-gim"}, {"COLL_ERRORLOG=" + hostile});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(t.calls(), "gimerr [size] [-log] [" + hostile + "] [0]\n")) << t.calls();
    // The tool runs in the scratch directory, so a shell expanding $(touch x) would leave a file x
    // there. Its absence shows the text was never read by a shell.
    EXPECT_EQ(access((t.path() + "/x").c_str(), F_OK), -1);
    Ivpt u;
    u.plan("zemsql", "out", "1\n");
    // ${IFS} keeps zemlog's answer free of blanks, so the whole text is its first word and must
    // reach zemerr unchanged as one argument.
    u.plan("zemlog", "out", "/tmp/a;b$(touch${IFS}x)\n");
    r = u.run({"-zem"});
    EXPECT_TRUE(has(u.calls(), "zemerr [-log] [/tmp/a;b$(touch${IFS}x)] [0]\n")) << u.calls();
    EXPECT_EQ(access((u.path() + "/x").c_str(), F_OK), -1);
}

// In test mode each program's command line is printed instead of run, so the calls log must stay
// empty.
TEST(IvptProcess, TestModeStartsNothing) {
    Ivpt t;
    Result r = t.run({"-test", "-zov", "-zem", "-gim", "-qel"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "-- ->zovos fspace . /tmp /usr<-"));
    EXPECT_EQ(t.calls(), "");
}

// The number in parentheses is the password's length, and its text only ever appears as stars. An
// unset password gives status 20, and "ABCDEF" gives 21, even with "-limit 0".
TEST(IvptProcess, PasswordsNeverShown) {
    struct Case {
        const char* password;  // null: unset
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"NONE", 0, "-- Decrypted password is (null)"},
        // NONE after a mark is the same stored form: no password, as every program reads it.
        {"=NONE", 0, "-- Decrypted password is (null)"},
        {"*none", 0, "-- Decrypted password is (4) ***"},
        {"==NONE", 0, "-- Decrypted password is (5) ***"},
        {nullptr, 20, "-- Decrypted password is (null)"},
        {"secretword", 0, "-- Decrypted password is (10) ***"},
        {"ABCDEF", 21, "-- Decrypted password is"},
    };
    for (const Case& c : cases) {
        Ivpt t;
        std::vector<std::string> env;
        if (c.password) env.push_back(std::string("COLL_PASSWORD=") + c.password);
        Result r = t.run({"-limit", "0", "-testpass"}, env);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(has(r.out, c.line)) << r.out;
        // The NONE forms stand for no password, so only real passwords are checked for absence
        // from the output.
        if (c.password && std::strstr(c.password, "NONE") == nullptr) {
            EXPECT_FALSE(has(r.out, c.password)) << r.out;
        }
    }
    // -get_envs masks the password in both places it shows it: the environment listing and the
    // env_vars dump.
    Ivpt t;
    Result r = t.run({"-get_envs"}, {"COLL_PASSWORD=secretword"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(has(r.out, "secretword")) << r.out;
    EXPECT_TRUE(has(r.out, "COLL_PASSWORD=***"));
    EXPECT_TRUE(has(r.out, "env_vars.password=***."));
}

// The trace of the command line shows a password given there as stars, in each way the
// option may be written, and every other word as it stands.
TEST(IvptProcess, TheTraceOfTheCommandLineShowsNoPassword) {
    // The password is seven characters long, yet the check expects exactly eight stars. This holds
    // whether it follows the option as its own word or is joined to it.
    struct Case {
        std::vector<std::string> words;
        const char* password;
    } cases[] = {
        {{"-ddd", "-password", "s3cretA", "-types"}, "s3cretA"},
        {{"-ddd", "-pass", "s3cretB", "-types"}, "s3cretB"},
        {{"-ddd", "-PASSWORDs3cretC", "-types"}, "s3cretC"},
    };
    for (const Case& c : cases) {
        Ivpt t;
        Result r = t.run(c.words);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "Parm # 0 value: ")) << r.out;
        EXPECT_TRUE(has(r.out, "value: ********\n")) << r.out;
        EXPECT_TRUE(has(r.out, "value: -types\n")) << r.out;
        EXPECT_FALSE(has(r.out, c.password)) << r.out;
    }
}

// Each -setdebug flips the setting, giving on, off, on in one run. Every run is a new process, so
// the later runs on the same scratch directory start from off again. A preceding -dddd changes the
// word to -dddaaaaaa.
TEST(IvptProcess, FetchExitDebugWord) {
    Ivpt t;
    Result r = t.run({"-setdebug", "-setdebug", "-setdebug"});
    EXPECT_TRUE(has(r.out,
                    "-- Fetch exit debugging set to -ddddd\n-- Fetch exit debugging turned off\n"
                    "-- Fetch exit debugging set to -ddddd\n"))
        << r.out;
    r = t.run({"-dddd", "-setdebug"});
    EXPECT_TRUE(has(r.out, "-- Fetch exit debugging set to -dddaaaaaa\n")) << r.out;
    r = t.run({"-debug", "-setdebug"});
    EXPECT_TRUE(has(r.out, "-- Fetch exit debugging set to -ddddd\n")) << r.out;
}

// The value of COLL_NOSIGNALS decides which signals are trapped. With 3, SIGINT and SIGTERM are
// set but SIGHUP is not. With 4, nothing is set. Unset, the list reaches SIGUSR2 but never
// includes SIGCHLD.
TEST(IvptProcess, SignalTrapping) {
    Ivpt t;
    Result r = t.run({"-singal"}, {"COLL_NOSIGNALS=3"});
    EXPECT_TRUE(has(r.out, "-- Setting signal SIGINT (2)")) << r.out;
    EXPECT_TRUE(has(r.out, "-- Setting signal SIGTERM (15)"));
    EXPECT_FALSE(has(r.out, "SIGHUP"));
    r = t.run({"-singal"}, {"COLL_NOSIGNALS=4"});
    EXPECT_FALSE(has(r.out, "Setting signal")) << r.out;
    r = t.run({"-singal"});
    EXPECT_TRUE(has(r.out, "SIGUSR2")) << r.out;
    EXPECT_FALSE(has(r.out, "SIGCHLD"));
    // With trapping on, a failing program still fails its run.
    Ivpt u;
    // A planned return code of 3 gives 5 here, just as it does without trapping in ZovVerdicts.
    u.plan("zovos", "rc", "3");
    r = u.run({"-singal", "-zov"});
    EXPECT_EQ(r.status, 5) << r.out;
}

TEST(IvptProcess, InterruptEndsAfterTheRun) {
    Ivpt t;
    t.plan("zovos", "sleep", "2");
    Result r = t.run({"-singal", "-zov", "-types"}, {}, [](pid_t pid, const Ivpt& self) {
        for (int i = 0; i < 100 && self.calls().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, SIGINT);
    });
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
    EXPECT_TRUE(has(r.out, "-- Signal captured type: 2"));
    EXPECT_TRUE(has(r.out, "-- Received interupt (2). Quitting."));
    EXPECT_FALSE(has(r.out, " int "));
}

}  // namespace

namespace {

// When qellog prints two lines, only its first becomes qelerr's -log value, and qelrel is called.
// When it prints nothing, COLL_ERRORLOG's /cfg.log is used instead. In that case, with
// COLL_DBVERSION=19 also set, qelrel is not called.
TEST(IvptProcess, QelErrorLogFromQellog) {
    struct Case {
        const char* qellog;  // output, null: prints nothing
        std::vector<std::string> env;
        const char* qelerr;  // the call made
        bool release;        // qelrel asked
    };
    const Case cases[] = {
        {"/d/alert.log\nsecond\n", {"COLL_DBHOME=/d"}, "qelerr [-log] [/d/alert.log] [0]\n", true},
        {nullptr,
         {"COLL_DBHOME=/d", "COLL_ERRORLOG=/cfg.log", "COLL_DBVERSION=19"},
         "qelerr [-log] [/cfg.log] [0]\n",
         false},
    };
    for (const Case& c : cases) {
        Ivpt t;
        t.plan("qellog", "out", c.qellog ? c.qellog : "");
        Result r = t.run({"-limit", "4", "-qel"}, c.env);
        std::string calls = t.calls();
        EXPECT_TRUE(has(calls, c.qelerr)) << calls << r.out;
        EXPECT_EQ(has(calls, "qelrel [-dbhome] [/d]\n"), c.release) << calls;
        EXPECT_TRUE(has(calls, "qellog [-rdbms] [SRV1] [-dbhome] [/d]\n")) << calls;
    }
}

}  // namespace
