// Test aid: runs a reset of process state before and after each test of the program, so
// that every test starts on a fresh program's state whatever the test before it left.
#pragma once

#include <gtest/gtest.h>

namespace zovtest {

class reset_around_each_test : public ::testing::EmptyTestEventListener {
  public:
    explicit reset_around_each_test(void (*reset)()) : reset_(reset) {}
    void OnTestStart(const ::testing::TestInfo&) override { reset_(); }
    void OnTestEnd(const ::testing::TestInfo&) override { reset_(); }

  private:
    void (*reset_)();
};

// Adds the listener to the program's; returns true, for an inline flag that adds it once.
inline bool reset_around_each_test_added(void (*reset)()) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new reset_around_each_test(reset));
    return true;
}

}  // namespace zovtest
