// Test aid: every test starts and ends on the state of a fresh program: the engine state
// (model_state_fixture.h), the tokenizer state, what the process file fills (the
// distributor list, the evaluator flag, the serving sleep) and the dictionary list, whatever
// the test before it left. Once included, listeners reset them around each test of the
// program.
//
// Nothing is freed: a distributor or dictionary list a test left is set aside, still
// reachable, as the cursors are; what a test frees, it frees itself.
#pragma once

#include "defs/dictionary.h"
#include "defs/distrib.h"
#include "defs/tokenizer.h"
#include "testing/model_state_fixture.h"

namespace zovtest {

inline void reset_engine_state() {
    reset_model_state();
    keep_reachable(distrib_anchor);
    distribs.reset();
    keep_reachable(dict_anchor);
    dictionaries.reset();
    tokenizer.reset();
}

// Once in every test program that includes this aid.
inline const bool engine_state_reset_added = reset_around_each_test_added(reset_engine_state);

}  // namespace zovtest
