// The definition language's hooks: where the definition readers and the clause records reach
// up into the collector engine. Set by install_column_exits
// (collector/transforms/column_exits.cpp), which install_engine_hooks
// (collector/startup/engine_hooks.cpp) calls when the collector starts.
#pragma once

struct curs;
struct columns;

// A column-exit routine: rewrites the column's field in the row text; 0 success.
using col_exit_fn = int (*)(curs* cursor, columns* column, char* row_text);

// The routines behind the rows of the column-exit table (defs/clause_exits.h) belong to the
// collector, which installs them here. A row's
// routine calls the installed one; while none is installed it writes "ccc4010" and
// returns 1.
struct col_exit_routines {
    col_exit_fn colex_r;
    col_exit_fn colex_l;
    col_exit_fn colex_m;
    col_exit_fn colex_s;
    col_exit_fn colex_c;
    col_exit_fn colex_m2;
    col_exit_fn colex_t;
};
extern col_exit_routines colex_routines;
