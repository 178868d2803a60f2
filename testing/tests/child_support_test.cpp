// A body of a test run in a child: the status it ends with reaches the parent, and what the
// parent's streams held before the fork is written once; a child stopped is told from one
// that ended.
#include "testing/child_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testing/temp_dir.h"

namespace {

TEST(InChild, TheStatusIsWhatTheBodyReturnsOrTheSignalThatEndedIt) {
    EXPECT_EQ(in_child([] { return 7; }), 7);
    EXPECT_EQ(in_child([] {}), 0);  // a body that returns nothing ends with 0
    EXPECT_EQ(in_child([] { raise(SIGKILL); }), 100 + SIGKILL);
}

TEST(InChild, WhatTheParentsStreamHeldIsWrittenOnce) {
    CfgTempDir dir;
    FILE* f = std::fopen((dir / "out").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("parent\n", f);  // still in the stream's buffer
    // The child writes through the stream it took over, as a body that logs does.
    EXPECT_EQ(in_child([f] {
                  std::fputs("child\n", f);
                  return std::fflush(f);
              }),
              0);
    std::fclose(f);
    EXPECT_EQ(read_file(dir / "out"), "parent\nchild\n");
}

// A child that stops itself, one that ends, one that goes on past the limit: only the first
// counts as stopped, and the wait with a limit keeps to it.
TEST(WaitStopped, OnlyAChildThatStoppedItselfCountsAsStopped) {
    struct Case {
        const char* what;
        void (*body)();
        int seconds;
        bool stopped;
    } cases[] = {
        {"stops, no limit", [] { raise(SIGSTOP); }, -1, true},
        {"stops, within the limit", [] { raise(SIGSTOP); }, 5, true},
        {"ends", [] {}, -1, false},
        {"ends, with a limit", [] {}, 5, false},
        {"runs past the limit", [] { sleep(30); }, 0, false},
    };
    for (const Case& c : cases) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            c.body();
            _exit(0);
        }
        EXPECT_EQ(wait_stopped(pid, c.seconds), c.stopped) << c.what;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// A fixture's clean-up kills only its children not yet reaped: a child reaped elsewhere
// left its number to whatever process took it next (under ctest, one of a test running
// beside), which a stale kill ended with SIGKILL in the middle of that test.
TEST(KillChild, KillsAChildStillRunningAndLeavesAnyOtherProcessAlone) {
    const pid_t running = fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        for (;;) pause();
    }
    kill_child(running);
    EXPECT_EQ(waitpid(running, nullptr, WNOHANG), -1) << "killed and reaped";
    // Not a child of ours: this process itself, which a stale kill would end here.
    kill_child(getpid());
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) _exit(3);
    EXPECT_EQ(child_status(ended), 3);
    kill_child(ended);  // reaped already: nothing to do, nothing sent
    SUCCEED();
}

}  // namespace
