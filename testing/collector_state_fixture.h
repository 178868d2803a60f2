// Test aid: every test starts and ends on the collector's per-module state of a fresh program
// (no percent cursor known, no run notes, the pass gate open with no fault counted, no cursor
// logged last by the log distributors, no history record kept from a failed pass, no cluster
// open, the database not connected), whatever the test before it left. Once included, a
// listener resets it around each test of the program; the engine's own state has its aid
// (engine_state_fixture.h).
#pragma once

#include "acquire/db_specifics.h"
#include "acquire/server_faults.h"
#include "collector/distributors/history.h"
#include "collector/distributors/log_distributors.h"
#include "collector/rows/cluster.h"
#include "collector/rows/percent_cursor.h"
#include "collector/rows/run_notes.h"
#include "testing/engine_state_fixture.h"
#include "testing/runtime_state_fixture.h"

namespace zovtest {

inline void reset_collector_state() {
    pcnt_forget();
    run_notes_reset();
    server_faults_reset();
    log_distributors.reset();
    history_reset();
    cluster_reset();
    database_info_reset();
}

// Once in every test program that includes this aid.
inline const bool collector_state_reset_added = reset_around_each_test_added(reset_collector_state);

}  // namespace zovtest
