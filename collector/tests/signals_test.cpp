// Signals delivered in-process: the handler records, test_go_home reports and stops.
#include "collector/run/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "collector/startup/engine_hooks.h"
#include "collector/tests/engine_test_support.h"
#include "model/db_specifics.h"
#include "model/engine_globals.h"
#include "runtime/env.h"
#include "testing/collector_state_fixture.h"
#include "testing/log_capture.h"

namespace {

using colltest::fake_time;
using colltest::FakeClock;
using colltest::quit_called;
using colltest::QuitTrap;

// Number of calls to count_commit made with -1. SetUp zeroes it before each case.
int commits = 0;
// SetUp installs this as engine_runs.commit_collect. Only a call with -1 is counted, and every
// call reports success with 0.
int count_commit(int release) {
    if (release == -1) ++commits;
    return 0;
}

// Reads the current action without changing it, by passing a null new action, so a case can
// compare the result with SIG_DFL or SIG_IGN.
void (*disposition(int sig))(int) {
    struct sigaction now = {};
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

// The signals the collector installs or ignores. A program started in the background by a
// shell without job control inherits SIGINT and SIGQUIT ignored; the cases compare against
// the default, so each starts from it and the inherited actions come back at the end.
const int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGTTOU,
                        SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE};

class Signals : public ::testing::Test {
  protected:
    // Resets each signal in kSignals to the default and keeps its inherited action at the same
    // index of inherited_. It also saves the nosignals level and the commit hook before the hook
    // is replaced.
    void SetUp() override {
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(kSignals[i], &dfl, &inherited_[i]);
        }
        saved_level_ = env_vars.nosignals;
        saved_commit_ = engine_runs.commit_collect;
        engine_runs.commit_collect = count_commit;
        commits = 0;
        go_home = 0;
    }
    // set_signal(0) runs before the inherited actions are written back, so what each signal
    // inherited is the last action set on it.
    void TearDown() override {
        set_signal(0);
        env_vars.nosignals = saved_level_;
        engine_runs.commit_collect = saved_commit_;
        go_home = 0;
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &inherited_[i], nullptr);
    }
    // The level has to be in env_vars.nosignals before set_signal(1) reads it. The cases show the
    // effect: below 3, hang-up, terminal output and pipe are ignored; 3 handles only interrupt and
    // terminate; 4 installs nothing.
    void install(int level) {
        env_vars.nosignals = static_cast<int16_t>(level);
        set_signal(1);
    }
    // Indexed in the same order as kSignals.
    struct sigaction inherited_[std::size(kSignals)] = {};
    int16_t saved_level_ = 0;
    int (*saved_commit_)(int) = nullptr;
    // Fixed clock; fake_time::sleeps records each pause the code under test asks for.
    FakeClock clock_{1796913000};
    LogCapture log_;
};

TEST_F(Signals, UserSignalOneIsReportedAndTheCollectorGoesOn) {
    install(0);
    std::raise(SIGUSR1);
    std::raise(SIGUSR1);  // the handler stays installed
    // 10 is SIGUSR1's number on Linux, which the expected log text below carries.
    EXPECT_FALSE(test_go_home());
    EXPECT_TRUE(log_.has("CIR5002I")) << log_.text();
    EXPECT_TRUE(log_.has("Signal captured type: 10")) << log_.text();
    EXPECT_TRUE(log_.has("CIR5003I")) << log_.text();
    EXPECT_TRUE(log_.has("Received interupt (10). Returning")) << log_.text();
    // A user signal one never sets go_home, so a second test still goes on.
    EXPECT_FALSE(test_go_home());
    // No pause is taken for a signal that does not stop the collector.
    EXPECT_TRUE(fake_time::sleeps.empty());
}

// A signal from another process names the sender by its process line, as a message of
// the log: no line of the look-up reaches the log or standard output unprefixed, and the
// look-up's own grep is left out.
TEST_F(Signals, TheSendersProcessLineIsLoggedAsAMessage) {
    install(0);
    // The child writes one byte here only after its signal is sent, so the parent can wait for the
    // signal to arrive.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child signals its parent, reports that it did, then stays alive until killed, so its
    // process line still exists when test_go_home looks it up.
    if (child == 0) {
        kill(getppid(), SIGUSR1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    // The incoming SIGUSR1 can interrupt the read, which then fails with EINTR and has to be
    // retried.
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(test_go_home());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The child is killed and reaped only after the look-up has run.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    const std::string text = log_.text();
    const std::string pid = std::to_string(child);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(log_.has("Process id: " + pid + " ")) << text;
    // A log message: three or four capitals, four digits, a severity letter, a blank, then an
    // opening parenthesis.
    const std::regex message("[A-Z]{3,4}[0-9]{4}[IWESTA] \\(.*");
    std::istringstream lines(text);
    bool sender = false;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, message)) << "unprefixed: " << line;
        EXPECT_EQ(line.find("grep " + pid), std::string::npos) << line;
        // rfind with position 0 is a starts-with test.
        if (line.rfind("CIR5003I", 0) == 0 && line.find("Sender: ") != std::string::npos &&
            line.find(" " + pid + " ") != std::string::npos)
            sender = true;
    }
    EXPECT_TRUE(sender) << text;
}

TEST_F(Signals, TerminateStopsAtTheNextTestWithItsPausesCommitAndQuitting) {
    QuitTrap trap;
    install(0);
    // With the database marked connected, this case expects exactly one commit before quitting.
    database_info.connected = 1;
    std::raise(SIGTERM);
    // The handler only sets go_home; the pauses, the commit and the quit all happen in
    // test_go_home.
    EXPECT_EQ(go_home, 1);
    EXPECT_TRUE(log_.text().empty());  // the handler itself writes nothing
    try {
        test_go_home();
        ADD_FAILURE() << "no stop";
    } catch (const quit_called& q) {
        EXPECT_EQ(q.code, 0);
    }
    EXPECT_EQ(fake_time::sleeps, (std::vector<long>{10, 10}));
    EXPECT_EQ(commits, 1);
    EXPECT_TRUE(log_.has("Received interupt (15). Quitting.")) << log_.text();
    EXPECT_FALSE(log_.has("CGN1524")) << log_.text();
}

TEST_F(Signals, EachStoppingSignalStops) {
    QuitTrap trap;
    install(0);
    for (int sig : {SIGINT, SIGQUIT, SIGABRT, SIGUSR2}) {
        // go_home is cleared on each pass, so each signal is shown to set it by itself.
        go_home = 0;
        std::raise(sig);
        EXPECT_EQ(go_home, 1) << sig;
        EXPECT_THROW(test_go_home(), quit_called) << sig;
    }
}

TEST_F(Signals, HangUpTerminalOutputAndPipeAreIgnoredBelowLevelThree) {
    install(0);
    EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
    EXPECT_EQ(disposition(SIGTTOU), SIG_IGN);
    EXPECT_EQ(disposition(SIGPIPE), SIG_IGN);
    // With SIGHUP ignored, raising it delivers nothing, and test_go_home goes on.
    std::raise(SIGHUP);
    EXPECT_FALSE(test_go_home());
    set_signal(0);
    EXPECT_EQ(disposition(SIGHUP), SIG_DFL);
    EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
}

TEST_F(Signals, LevelThreeHandlesOnlyInterruptAndTerminate) {
    QuitTrap trap;
    install(3);
    // At level 3 the other signals keep the default that SetUp put in place.
    EXPECT_EQ(disposition(SIGQUIT), SIG_DFL);
    EXPECT_EQ(disposition(SIGUSR1), SIG_DFL);
    EXPECT_EQ(disposition(SIGHUP), SIG_DFL);
    std::raise(SIGTERM);
    EXPECT_THROW(test_go_home(), quit_called);
}

TEST_F(Signals, LevelFourInstallsNothing) {
    install(4);
    EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
    EXPECT_EQ(disposition(SIGINT), SIG_DFL);
}

}  // namespace
