// Test aid: every test starts and ends on the runtime state of a fresh program (trace levels
// off, an empty configuration record and options, the environment to be read again, no line
// counted by the message writers, the log's flags, the temporary names counted from 1 and
// the child starter's), whatever the test before it left. Once included, a
// listener resets it around each test of the program. What a test sets for all the tests
// of its program is set by a listener of its own, added after this one (see
// reset_around_each_test.h), never once at the start.
#pragma once

#include "runtime/runtime_state.h"
#include "testing/reset_around_each_test.h"

namespace zovtest {

inline void reset_runtime_state() { runtime_globals.reset(); }

// Once in every test program that includes this aid.
inline const bool runtime_state_reset_added = reset_around_each_test_added(reset_runtime_state);

}  // namespace zovtest
