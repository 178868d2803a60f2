// Test aid: every test starts and ends on the engine state of a fresh program (cursor list,
// dictionary parameters, host identity, version time, stop time, work area text) and on the
// runtime's (runtime_state_fixture.h), whatever the test before it left. Once included, a listener
// resets it around each test of the program. For the tests that stand on model/ alone;
// engine_state_fixture.h adds the definition readers' state.
//
// Nothing is freed: the cursors and parameters a test left on the lists are set aside, still
// reachable (no leak of the code under test); what a test frees, it frees itself.
#pragma once

#include <vector>

#include "model/engine_globals.h"
#include "testing/reset_around_each_test.h"
#include "testing/runtime_state_fixture.h"

namespace zovtest {

// Keeps a list a test left reachable once the engine lets go of it.
inline void keep_reachable(const void* list) {
    static auto* kept = new std::vector<const void*>;
    if (list != nullptr) kept->push_back(list);
}

// Sets the cursor list aside (still reachable) and empties cur_anchor; nothing else.
inline void set_cursors_aside() {
    keep_reachable(cur_anchor);
    cur_anchor = nullptr;
}

inline void reset_model_state() {
    keep_reachable(cur_anchor);
    keep_reachable(dict_parms_anchor);
    engine.reset();
}

// Once in every test program that includes this aid.
inline const bool model_state_reset_added = reset_around_each_test_added(reset_model_state);

}  // namespace zovtest
