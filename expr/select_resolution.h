// A select's texts resolved once for a cursor and reused: the parsed select list and
// condition, their column terms bound to the cursor's columns, and the select list's plan.
//
// A monitor pass runs some two thousand selects over a few hundred distinct texts, nearly
// every one of them from the same text at the same address as in the pass before. Found
// through the store, each call would measure, hash and compare its texts and search the store
// again; a resolution is found by the texts' addresses and kept while the call's texts are
// those bytes, the bracket's term table and the store are the same, and the cursor still has
// the columns its terms are bound to. When the cursor's column list changes (a version
// change swaps another version's columns in), the resolution binds its column terms to the
// cursor's columns again: a term left on a column of the version before would read that
// column's last row. Single-threaded.
#pragma once

#include "expr/condition_plan.h"
#include "expr/expression_store.h"
#include "expr/select_list_plan.h"

struct curs;
struct columns;

struct select_resolution {
    lex_block list = {};  // the select list, with ROW
    lex_block cond = {};  // the condition; all null without one
    // The select list's plan for the target type it was compiled for (-1: none yet).
    select_list_plan list_plan;
    int list_plan_type = -1;
    bool list_planned = false;
    // The condition's plan, once compiled (refreshed at each select).
    condition_plan cond_plan;
    bool cond_planned = false;
};

// The resolution of the select list and condition (null: none) for the cursor of that name,
// on the bracket's term table: the one kept from an earlier call when it still holds (see
// above), else one made now by ed_parse_sel_list and parse_where (which write their own
// messages). Null when a text does not parse. Valid until the next call.
select_resolution* resolve_select(const char* select_list, const char* cursor_name, curs* c,
                                  const char* where);
// Forgets every resolution (the store is being emptied, or a test starts afresh).
void forget_select_resolutions();
