// The real program on copies of the example definitions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/case_names.h"
#include "testing/file_text.h"
#include "testing/program_runner.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Replaces the file's whole content with the text, byte for byte, truncating whatever was there.
void write_all(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Only the first occurrence of `from` is replaced. A failed ASSERT returns from this helper alone,
// so the calling test goes on with the file as it was.
void replace_in(const fs::path& p, const std::string& from, const std::string& to) {
    std::string text = read_file(p);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    write_all(p, text);
}

// A copy of examples/ and a zemcoll started in it.
class Collector {
  public:
    // Copies each entry at the top of EXAMPLES_DIR into the fresh temporary directory, so every
    // test edits its own copy of the definitions.
    Collector() {
        for (const auto& e : fs::directory_iterator(EXAMPLES_DIR))
            fs::copy(e.path(), dir_.path() + "/" + e.path().filename().string());
    }
    fs::path file(const std::string& name) const { return dir_.path() + "/" + name; }
    const std::string& dir() const { return dir_.path(); }

    // The default `env` supplies the server id. A caller passing its own list drops it unless that
    // list names COLL_SERVERID again.
    void start(std::vector<std::string> args = {},
               std::vector<std::string> env = {"COLL_SERVERID=SRV1"}) {
        // The defaults point home, output and prefix at the copy and turn shared memory off with
        // COLL_USESHM=0.
        std::vector<std::string> environment = {"COLL_HOME=" + dir(),
                                                "COLL_OUT=" + dir(),
                                                "COLL_PREFIX=" + dir(),
                                                "COLL_LOGONID=sa",
                                                "COLL_PASSWORD=secret",
                                                "COLL_VERSION=syb",
                                                "COLL_HOSTNAME=h1",
                                                "COLL_USESHM=0",
                                                "TZ=UTC",
                                                "PATH=/usr/bin:/bin",
                                                "ASAN_OPTIONS=detect_leaks=0"};
        for (auto& e : env) {
            // A variable given here replaces the default of the same name.
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(environment, [&](const std::string& d) { return d.starts_with(name); });
            environment.push_back(e);
        }
        testprog::program p;
        p.path = ZEMCOLL_PATH;
        p.args = std::move(args);
        p.env = std::move(environment);
        p.dir = dir();
        // Standard output goes to stdout.txt inside the copy, where output() reads it back with
        // the log files.
        p.output_file = dir() + "/stdout.txt";
        coll_.start(p);
    }

    // Exit status, 100 + signal, or -1 after the time limit.
    int wait_exit(int seconds = 60) { return coll_.wait_exit(std::chrono::seconds(seconds)); }

    // Everything the program wrote: its standard output and every log file.
    std::string output() const {
        // Concatenates the top-level .out files and stdout.txt in directory-iteration order, so
        // tests only search the result and never rely on its order.
        std::string all;
        for (const auto& e : fs::directory_iterator(dir()))
            if (e.path().extension() == ".out" || e.path().filename() == "stdout.txt")
                all += read_file(e.path());
        return all;
    }

    // Polls 20 times a second, rereading all output each time. The default of 60 seconds gives
    // 1200 tries of 50 ms.
    bool wait_for(const std::string& text, int seconds = 60) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // True when any FIFO remains anywhere below the copy, subdirectories included.
    bool fifo_left() const {
        for (const auto& e : fs::recursive_directory_iterator(dir()))
            if (e.is_fifo()) return true;
        return false;
    }

    pid_t pid() const { return coll_.pid(); }

  private:
    // Members are destroyed in reverse order of declaration, so coll_ is destroyed before dir_;
    // declaring dir_ first is what gives that order.
    CfgTempDir dir_;
    testprog::started_program coll_;  // ends (with its group) before the directory goes
};

// `breakage` edits the copied definitions before start; `message` is the id the output must then
// contain; `name` becomes the test's name through case_names.
struct broken_case {
    const char* name;
    std::function<void(Collector&)> breakage;
    const char* message;
};

class BrokenDefinitions : public ::testing::TestWithParam<broken_case> {};

// Besides the case's own message, every broken start-up must show GGN1505S and COL9999S, must
// never reach CML1530 (what the running tests wait for), and must leave no FIFO behind.
TEST_P(BrokenDefinitions, StopTheStartUpWithStatusOne) {
    const broken_case& c = GetParam();
    Collector coll;
    c.breakage(coll);
    coll.start();
    EXPECT_EQ(coll.wait_exit(), 1);
    const std::string out = coll.output();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find("GGN1505S"), std::string::npos) << out;
    EXPECT_NE(out.find("COL9999S"), std::string::npos) << out;
    EXPECT_EQ(out.find("CML1530"), std::string::npos) << out;
    EXPECT_FALSE(coll.fifo_left());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenDefinitions,
    ::testing::Values(
        broken_case{"no_process_file", [](Collector& c) { fs::remove(c.file("zemproc.ctl")); },
                    "UOI0055E"},
        broken_case{"no_collector",
                    [](Collector& c) {
                        // Renames the process and also drops its "continuous Y;" line, so the
                        // definitions hold no process named collector.
                        replace_in(c.file("zemproc.ctl"), "process collector;",
                                   "process gatherer;");
                        replace_in(c.file("zemproc.ctl"), "continuous Y;", "");
                    },
                    "PPC1230E"},
        broken_case{
            "unknown_keyword",
            [](Collector& c) { replace_in(c.file("zemproc.ctl"), "interval 60;", "bogus 60;"); },
            "PPC0780E"},
        broken_case{
            "duplicate_dictionary_name",
            [](Collector& c) { replace_in(c.file("zemdict.ctl"), "name FS_KB;", "name FS_NAME;"); },
            "PDC2105E"},
        broken_case{"cursor_file_without_end",
                    [](Collector& c) {
                        std::string text = read_file(c.file("zemcoll.ctl"));
                        // Cuts the text from the last "end;" to the end of the file, leaving the
                        // cursor definitions unterminated.
                        text.erase(text.rfind("end;"));
                        write_all(c.file("zemcoll.ctl"), text);
                    },
                    "PCC0730E"},
        broken_case{"evaluation_file_missing",
                    [](Collector& c) { fs::remove(c.file("zemeval.ctl")); }, "UOI0055E"}),
    case_names(&broken_case::name));

struct identity_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

class EmptyIdentity : public ::testing::TestWithParam<identity_case> {};

// A logon id or server id that is empty, from the environment (the process definitions
// then give an empty one) or the command line, stops the start-up as a missing one does:
// such a collector could never log in.
TEST_P(EmptyIdentity, StopsTheStartUpAsMissingConfiguration) {
    const identity_case& c = GetParam();
    Collector coll;
    coll.start(c.args, c.env);
    EXPECT_EQ(coll.wait_exit(30), 1);
    const std::string out = coll.output();
    EXPECT_NE(out.find("CML1528S"), std::string::npos) << out;
    EXPECT_EQ(out.find("CML1530"), std::string::npos) << out;
    EXPECT_FALSE(coll.fifo_left());
}

// Through the environment, the empty value replaces the default by name; on the command line, the
// empty string follows the option as its own argument.
INSTANTIATE_TEST_SUITE_P(
    Sources, EmptyIdentity,
    ::testing::Values(
        identity_case{"logon_id_environment", {}, {"COLL_SERVERID=SRV1", "COLL_LOGONID="}},
        identity_case{"server_id_environment", {}, {"COLL_SERVERID="}},
        identity_case{"logon_id_command_line", {"-logonid", ""}, {"COLL_SERVERID=SRV1"}},
        identity_case{"server_id_command_line", {"-rdbms", ""}, {"COLL_SERVERID=SRV1"}}),
    case_names(&identity_case::name));

TEST(Zemcoll, RunsUntilTerminatedThoughTheTraceFileAndTheLogFail) {
    Collector coll;
    // An unknown keyword in the trace definitions is expected to be reported (PTC4640E) without
    // ending the run.
    write_all(coll.file("zemtrac.ctl"), "bogus SRVSTAT;\nend;\n");
    // A log directory below a plain file cannot be made or written.
    write_all(coll.file("plain"), "x");
    // The log directory would lie below the plain file, so it can be neither made nor written;
    // CAT2014E is expected for that.
    coll.start({}, {"COLL_SERVERID=SRV1", "COLL_OUT=" + coll.dir() + "/plain/logs"});
    ASSERT_TRUE(coll.wait_for("CML1530I")) << coll.output();
    EXPECT_NE(coll.output().find("CAT2014E"), std::string::npos) << coll.output();
    EXPECT_NE(coll.output().find("PTC4640E"), std::string::npos) << coll.output();

    // Every descriptor above the standard three is closed on exec.
    const std::string fdinfo = "/proc/" + std::to_string(coll.pid()) + "/fdinfo";
    for (const auto& e : fs::directory_iterator(fdinfo)) {
        // Each entry of /proc/PID/fdinfo is named by its descriptor number.
        const int fd = std::atoi(e.path().filename().c_str());
        if (fd <= 2) continue;
        const std::string info = read_file(e.path());
        // The collector runs its cursors meanwhile: a descriptor may close between the
        // listing and the read.
        if (info.empty()) continue;
        const size_t at = info.find("flags:");
        ASSERT_NE(at, std::string::npos);
        // The "flags:" field of fdinfo is written in octal; the offset 6 skips the label, and
        // strtol skips the spaces after it.
        const long flags = std::strtol(info.c_str() + at + 6, nullptr, 8);
        EXPECT_NE(flags & O_CLOEXEC, 0) << "descriptor " << fd;
    }

    // With signal handling on, SIGTERM ends the collector normally: status 0, CIR5005I and
    // GGN1505S, and no COL9999.
    kill(coll.pid(), SIGTERM);
    EXPECT_EQ(coll.wait_exit(), 0);
    const std::string out = coll.output();
    EXPECT_NE(out.find("CIR5005I"), std::string::npos) << out;
    EXPECT_NE(out.find("GGN1505S"), std::string::npos) << out;
    EXPECT_EQ(out.find("COL9999"), std::string::npos) << out;
}

TEST(Zemcoll, WithoutSignalHandlingATerminateEndsItAtOnce) {
    Collector coll;
    // The server id comes from an argument file through the general pass.
    write_all(coll.file("args"), "-rdbms SRVF\n");
    // The given list replaces the default one entirely, so COLL_SERVERID is unset and the server
    // id can only come from "-rdbms SRVF" in the argument file.
    coll.start({"@args"}, {"COLL_NOSIGNALS=4"});
    ASSERT_TRUE(coll.wait_for("CML1530I")) << coll.output();
    // A log file named with SRVF shows that the argument file's server id was used.
    EXPECT_TRUE(fs::exists(coll.file("h1_yb_SRVF_col.out"))) << coll.output();
    kill(coll.pid(), SIGTERM);
    // The 100 + signal status shows the process died of SIGTERM itself, and the missing GGN1505
    // shows that no shutdown ran.
    EXPECT_EQ(coll.wait_exit(10), 100 + SIGTERM);
    EXPECT_EQ(coll.output().find("GGN1505"), std::string::npos) << coll.output();
}

TEST(Zemcoll, VersionListsAndEndsBeforeAnyFileIsRead) {
    Collector coll;
    fs::remove(coll.file("zemproc.ctl"));
    // With zemproc.ctl removed, any read of the definitions would report UOI0055, so its absence
    // proves -version ends first.
    coll.start({"-version", ZEMCOLL_PATH});
    EXPECT_EQ(coll.wait_exit(), 0);
    const std::string out = coll.output();
    // The version list is expected to include startup.cpp, and no log file named for SRV1 may be
    // created.
    EXPECT_NE(out.find("startup.cpp"), std::string::npos) << out;
    EXPECT_EQ(out.find("UOI0055"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(coll.file("h1_yb_SRV1_col.out")));
}

}  // namespace
