// Test aid: every test starts and ends on the state of a fresh collector: the engine state
// (engine_state_fixture.h) and what the collector's distributors keep between their runs
// (the cursor the log distributors logged last), whatever the test before it left. Once
// included, listeners reset them around each test of the program.
#pragma once

#include "collector/distributors/log_distributors.h"
#include "testing/engine_state_fixture.h"

namespace zovtest {

inline void reset_collector_state() { log_distributors.reset(); }

// Once in every test program that includes this aid.
inline const bool collector_state_reset_added = reset_around_each_test_added(reset_collector_state);

}  // namespace zovtest
