// The editing passes over the parsed cursors, in one list: start-up runs it whole after the
// cursor file is read, and a change of cursor versions reruns the passes that bind columns
// to the clauses of the version now active.
#pragma once

#include <span>

// One step of the list. again_after_version_change: the step binds columns of the active
// version and runs again when a version changes; the others (the percent cursor, virtual
// tables, age-to copies, the version chain, pre-cursors and iterates) run once; the
// pre-cursor and iterate passes then bind every version of a cursor.
struct edit_pass {
    const char* name;
    int (*run)();
    bool again_after_version_change;
};

// The list in start-up order. The collector runs the built-in list; a test may point this at
// a list of its own and puts the built-in one back (edit_pass_steps()) when it is done.
extern std::span<const edit_pass> edit_pass_list;
// The built-in list.
std::span<const edit_pass> edit_pass_steps();

// Start-up: every step of edit_pass_list in order, stopping at the first non-zero result,
// which it returns; 0 when every step succeeded.
int edit_passes_at_start_up();

// After tune_up_cursor_versions reported a change: the steps marked
// again_after_version_change, all of them whatever one returns, then every cursor but the
// percent cursor gets cols_set 0 and loses its selection pieces (versions that share a
// chain of pieces free it once), so that the next run builds both for the new version.
// 0; 1 when any step failed.
int edit_passes_after_version_change();

// The collector's editing passes under the names the engine knows them by. Each returns 0,
// or non-zero on failure (the passes report their own faults).
int edit_decode();
int edit_in_lists();
int edit_bases();
int edit_math();
int edit_col_exits();
int edit_iterate_where();
int edit_loads();
int set_qualifieds();
int create_percent_cursor();
int init_virtuals();
int edit_age_to();
int edit_pre_cursors();
int edit_iterates();
