// The zovtds program driven as scripts drive it, with tsql (freetds-bin) as the client.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/file_text.h"
#include "testing/program_runner.h"

namespace {

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zovtdsprog.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        server.stop();
        std::filesystem::remove_all(dir);
    }
    // Starts zovtds; returns the port it reports on its first line (0 on failure).
    int start(const std::string& scenario) {
        std::ofstream(dir + "/s.scn") << scenario;
        testprog::program p;
        p.path = ZOVTDS_PROGRAM;
        p.args = {"-s", dir + "/s.scn", "-c", dir + "/freetds.conf", "-l", dir + "/server.log"};
        p.env = testprog::own_env();
        p.deadline = std::chrono::seconds(120);  // it serves while tsql (at most 20 s) runs
        if (!server.start(p) || !server.read_until("\n")) return 0;
        int port = 0;
        if (std::sscanf(server.out().c_str(), "port %d", &port) != 1) port = 0;
        return port;
    }
    // tsql (as found on the PATH) against the server with `input`, its output merged.
    testprog::program_result tsql(const std::string& input) const {
        testprog::program p;
        p.path = "/bin/sh";
        p.args = {"-c", "exec tsql -S ZOVTDS -U sa -P pw -o q"};
        p.env = testprog::own_env();
        p.env.push_back("FREETDSCONF=" + dir + "/freetds.conf");
        p.input = input;
        p.merge_stderr = true;
        p.deadline = std::chrono::seconds(20);
        return testprog::run_program(p);
    }
    std::string dir;
    testprog::started_program server;
};

TEST_F(Program, ReportsItsPortAndAnswersTsql) {
    int port = start(
        "batch select name from t\n"
        "  result name:varchar(10) n:int\n"
        "  row 'alpha' 1\n"
        "  row NULL 2\n"
        "  status 5\n");
    ASSERT_GT(port, 0);
    std::string conf = read_file(dir + "/freetds.conf");
    EXPECT_NE(conf.find("port = " + std::to_string(port)), std::string::npos);
    EXPECT_NE(conf.find("tds version = 5.0"), std::string::npos);

    const testprog::program_result client =
        tsql("select name\n  from t\ngo\nunknown thing\ngo\nexit\n");
    const std::string& out = client.out;
    ASSERT_EQ(client.status, 0) << out;
    EXPECT_NE(out.find("alpha\t1"), std::string::npos) << out;
    EXPECT_NE(out.find("NULL\t2"), std::string::npos) << out;
    EXPECT_NE(out.find("severity 16"), std::string::npos) << out;

    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    const testprog::program_result ended = server.finish();
    EXPECT_TRUE(ended.signal == 0 && ended.status == 0) << ended.status;
    std::string log = read_file(dir + "/server.log");
    EXPECT_NE(log.find("login conn=1 user=sa app=TSQL"), std::string::npos) << log;
    EXPECT_NE(log.find("batch conn=1 select name from t\n"), std::string::npos) << log;
    EXPECT_NE(log.find("batch conn=1 unknown thing\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw"), std::string::npos);
}

// A run changes its server half-way: SIGHUP reads the scenario file again, and the next
// request is answered from it; a file that does not read leaves the answers as they were.
TEST_F(Program, SighupReadsTheScenarioAgain) {
    ASSERT_GT(start("batch select v from t\n  result v:varchar(10)\n  row 'first'\n"), 0);
    auto ask = [this] { return tsql("select v from t\ngo\nexit\n").out; };
    // SIGHUP is taken once the server answers: its first answer is read first.
    EXPECT_NE(ask().find("first"), std::string::npos);
    auto reread = [this](const std::string& text, const char* mark) {
        std::ofstream(dir + "/s.scn", std::ios::trunc) << text;
        ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read_file(dir + "/server.log").find(mark) == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            usleep(20000);
    };
    reread("batch select v from t\n  result v:varchar(10)\n  row 'second'\n", "read again");
    const std::string second = ask();
    EXPECT_NE(second.find("second"), std::string::npos) << second;
    EXPECT_EQ(second.find("first"), std::string::npos) << second;
    reread("row 1 2\n", "stay as they were");
    EXPECT_NE(ask().find("second"), std::string::npos);
    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    const testprog::program_result ended = server.finish();
    EXPECT_TRUE(ended.signal == 0 && ended.status == 0) << ended.status;
}

TEST_F(Program, BadScenarioIsAFailure) {
    EXPECT_EQ(start("row 1 2\n"), 0);
    const testprog::program_result ended = server.finish();
    EXPECT_TRUE(ended.signal == 0 && ended.status == 1) << ended.status;
}

}  // namespace
