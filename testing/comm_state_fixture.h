// Test aid: every test starts and ends on the transport state of a fresh program
// (comm_globals: wait time, pipe names, kept descriptors, transport objects, claims, the
// re-entry guard) and on the runtime's (runtime_state_fixture.h), whatever the test before it
// left. Once included, a listener resets it around each test of the program. A fixture's own
// TearDown runs before the reset at the end, so what a fixture removes itself is gone by
// then; the reset only closes, destroys and forgets what is left.
#pragma once

#include "comm/comm_state.h"
#include "testing/reset_around_each_test.h"
#include "testing/runtime_state_fixture.h"

namespace zovtest {

inline void reset_comm_state() { comm_globals.reset(); }

// Once in every test program that includes this aid.
inline const bool comm_state_reset_added = reset_around_each_test_added(reset_comm_state);

}  // namespace zovtest
