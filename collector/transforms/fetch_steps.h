// What a cursor's acquisition (acquire/) calls of the engine besides the row builder
// (collector/transforms/row_builder.h, which every fetched row goes through): the steps
// before and after a fetch. acquire/ includes these two headers of the engine and no other
// (tests/layers/check_layers.sh holds it to that).
#pragma once

#include "collector/rows/column_lookup.h"     // find_col, find_in_list: a script's names
#include "collector/rows/row_store.h"         // delete_all: rows dropped before a fetch
#include "collector/rows/server_status.h"     // set_status: the server's state after a failure
#include "collector/rows/trace_control.h"     // proded: the request-trace switch
#include "collector/transforms/age_to.h"      // do_copy: a fetched cursor's age-to copy
#include "collector/transforms/dummy_rows.h"  // setup_dummy, build_dummy_last_row
#include "collector/transforms/host_vars.h"   // set_hvs_in_sel: the statement's values
#include "collector/transforms/in_lists.h"    // build_in_list
#include "collector/transforms/loads.h"       // process_loads: after the rows are in
#include "collector/transforms/set_len.h"     // init_set_len, set_the_lengths
