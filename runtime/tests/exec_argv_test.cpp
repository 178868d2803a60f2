// The argument-vector runner: the child's environment, its standard-input text, and the
// exit status left for the caller after the run's record is gone.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/child.h"
#include "runtime/exec.h"
#include "testing/case_names.h"

namespace {

struct ArgvRun {
    std::vector<std::string> lines;
    int status = -2;
};

ArgvRun run(std::vector<std::string> words, const char* input, char** env) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execopt opts{};
    opts.envchain = env;
    r_exec_chain* chain = u_exec_argv(argv.data(), input, 20, &opts, nullptr);
    ArgvRun r;
    for (r_exec_chain* c = chain; c; c = c->next) r.lines.emplace_back(c->line, c->size);
    u_free_r_chain(chain);
    r.status = opts.exitStatus;
    return r;
}

TEST(ExecArgv, TheGivenEnvironmentIsTheChilds) {
    setenv("ZOV_PARENT_ONLY", "parent", 1);
    char a[] = "ZOV_X=child value";
    char b[] = "PATH=/usr/bin:/bin";
    char* env[] = {a, b, nullptr};
    ArgvRun r = run({"/bin/sh", "-c", "echo \"[$ZOV_X][$ZOV_PARENT_ONLY]\""}, nullptr, env);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"[child value][]"}));
    // Without one, the caller's.
    r = run({"/bin/sh", "-c", "echo \"[$ZOV_PARENT_ONLY]\""}, nullptr, nullptr);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"[parent]"}));
    unsetenv("ZOV_PARENT_ONLY");
}

TEST(ExecArgv, AWordHoldingShellSyntaxStaysOneWord) {
    ArgvRun r =
        run({"/bin/sh", "-c", "for w in \"$@\"; do echo \"<$w>\"; done", "sh", "a;b|c", "> d"},
            nullptr, nullptr);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"<a;b|c>", "<> d>"}));
}

TEST(ExecArgv, StandardInputTextArrives) {
    ArgvRun r = run({"/bin/sh", "-c", "read l; echo \"got $l\""}, "first line\n", nullptr);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"got first line"}));
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
}

TEST(ExecArgv, ExitStatusOfTheRun) {
    ArgvRun r = run({"/bin/sh", "-c", "echo out; exit 3"}, nullptr, nullptr);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"out"}));
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 3);
    r = run({"/bin/sh", "-c", "kill -KILL $$"}, nullptr, nullptr);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGKILL);
    // A program that cannot be started leaves no status.
    r = run({"/nonexistent/program"}, nullptr, nullptr);
    EXPECT_EQ(r.status, -1);
}

// ---- the signal state a child starts with ------------------------------------------------

void on_signal(int) {}

// The set of signals one "Sig...:" line of /proc/<pid>/status shows.
uint64_t status_mask(const std::vector<std::string>& lines, const std::string& key) {
    for (const std::string& l : lines)
        if (l.rfind(key + ":", 0) == 0)
            return std::strtoull(l.c_str() + key.size() + 1, nullptr, 16);
    ADD_FAILURE() << "no " << key << " line";
    return 0;
}

bool has(uint64_t mask, int sig) { return (mask >> (sig - 1)) & 1U; }

struct SignalCase {
    const char* what;
    void (*intr)(int);  // this process's SIGINT and SIGQUIT disposition
    bool blockUsr1;     // SIGUSR1 in this process's mask
};

class ChildSignals : public ::testing::TestWithParam<SignalCase> {};

// SIGPIPE at its default (this process ignores it); SIGINT and SIGQUIT as this process has
// them, ignored staying ignored and a handler becoming the default; this process's mask. This
// process's own state stays as it was. Both runners start children alike.
TEST_P(ChildSignals, TheChildStartsWithThisProcesssState) {
    const SignalCase& k = GetParam();
    struct sigaction set {
    }, oldInt{}, oldQuit{}, oldPipe{};
    set.sa_handler = k.intr;
    sigemptyset(&set.sa_mask);
    sigaction(SIGINT, &set, &oldInt);
    sigaction(SIGQUIT, &set, &oldQuit);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &oldPipe);
    sigset_t usr1, oldMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(k.blockUsr1 ? SIG_BLOCK : SIG_UNBLOCK, &usr1, &oldMask);
    sigset_t before;
    sigprocmask(SIG_SETMASK, nullptr, &before);

    std::vector<std::vector<std::string>> seen;
    seen.push_back(run({"/bin/cat", "/proc/self/status"}, nullptr, nullptr).lines);
    execopt opts{};
    r_exec_chain* chain = u_exec_timed("/bin/cat", "/proc/self/status", 20, &opts);
    seen.emplace_back();
    for (r_exec_chain* c = chain; c; c = c->next) seen.back().emplace_back(c->line, c->size);
    u_free_r_chain(chain);

    for (const auto& lines : seen) {
        const uint64_t ignored = status_mask(lines, "SigIgn");
        const uint64_t blocked = status_mask(lines, "SigBlk");
        EXPECT_FALSE(has(ignored, SIGPIPE));
        EXPECT_EQ(has(ignored, SIGINT), k.intr == SIG_IGN);
        EXPECT_EQ(has(ignored, SIGQUIT), k.intr == SIG_IGN);
        EXPECT_EQ(has(blocked, SIGUSR1), k.blockUsr1);
        EXPECT_FALSE(has(blocked, SIGCHLD));
    }
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, k.intr);
    sigaction(SIGQUIT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, k.intr);
    sigset_t after;
    sigprocmask(SIG_SETMASK, nullptr, &after);
    for (int sig : {SIGUSR1, SIGCHLD, SIGINT})
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;

    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildSignals,
                         ::testing::Values(SignalCase{"ignored", SIG_IGN, true},
                                           SignalCase{"handled", on_signal, false},
                                           SignalCase{"default", SIG_DFL, true}),
                         case_names(&SignalCase::what));

// Every start leaves this process ignoring SIGPIPE when it finds it at its default, also
// after an earlier start (whatever set it back to its default in between); a handler or an
// ignore found stays. Each case starts a child twice, the disposition set before the second.
struct PipeCase {
    const char* what;
    void (*found)(int);  // SIGPIPE's disposition before the second start
    void (*after)(int);  // and after it
};

class PipeAfterAStart : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipeAfterAStart, EachStartIgnoresAPipeSignalAtItsDefault) {
    const PipeCase& k = GetParam();
    struct sigaction kept {};
    sigaction(SIGPIPE, nullptr, &kept);
    EXPECT_EQ(run({"/bin/true"}, nullptr, nullptr).status, 0);
    struct sigaction set {};
    set.sa_handler = k.found;
    sigemptyset(&set.sa_mask);
    sigaction(SIGPIPE, &set, nullptr);
    EXPECT_EQ(run({"/bin/true"}, nullptr, nullptr).status, 0);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, k.after);
    sigaction(SIGPIPE, &kept, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeAfterAStart,
                         ::testing::Values(PipeCase{"default", SIG_DFL, SIG_IGN},
                                           PipeCase{"handled", on_signal, on_signal},
                                           PipeCase{"ignored", SIG_IGN, SIG_IGN}),
                         case_names(&PipeCase::what));

// A permanent child from an argument vector: its own environment, a word holding ";" as
// one word, and its pipes.
TEST(ExecArgv, PermanentChildFromAnArgumentVector) {
    char a[] = "ZOV_X=perm";
    char b[] = "PATH=/usr/bin:/bin";
    char* env[] = {a, b, nullptr};
    std::vector<std::string> words = {"/bin/sh", "-c", "read l; echo \"$ZOV_X|$l|$1\"", "sh",
                                      "a;b"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execopt o{};
    o.envchain = env;
    ASSERT_EQ(u_exec_perm_argv(argv.data(), &o), 0);
    int in = -1, out = -1;
    ASSERT_EQ(u_exec_get_fh(&in, &out, &o), 0);
    ASSERT_EQ(write(in, "hello\n", 6), 6);
    std::string got;
    while (got.find('\n') == std::string::npos) {
        struct pollfd p {
            out, POLLIN, 0
        };
        ASSERT_GT(poll(&p, 1, 10000), 0) << got;
        char buf[256];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "perm|hello|a;b\n");
    EXPECT_EQ(u_exec_term(&o), 0);
    EXPECT_EQ(o.ihandle, nullptr);
}

}  // namespace
