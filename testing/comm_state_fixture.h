// Test aid: every test starts and ends on the transport state of a fresh program
// (comm_globals: wait time, pipe names, kept descriptors, transport objects, claims, the
// re-entry guard), whatever the test before it left. Once included, a listener resets it
// around each test of the program. A fixture's own TearDown runs before the reset at the
// end, so what a fixture removes itself is gone by then; the reset only closes, destroys
// and forgets what is left.
#pragma once

#include <gtest/gtest.h>

#include "comm/comm_state.h"

namespace zovtest {

class comm_state_reset_around_each_test : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { comm_globals.reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override { comm_globals.reset(); }
};
// Once in every test program that includes this aid.
inline const bool comm_state_reset_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new comm_state_reset_around_each_test);
    return true;
}();

}  // namespace zovtest
