// A body of a test run in a child: the status it ends with reaches the parent, and what the
// parent's streams held before the fork is written once.
#include "testing/child_support.h"

#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
