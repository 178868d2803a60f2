// What the definition readers use of the collector engine: the cursor list, the work area,
// the host identity, the dictionary parameters, and the engine's orderly ends.
#pragma once

#include <cstdint>

#include "model/hooks.h"

struct curs;
struct distrib;

// The first cursor of cur_anchor whose cur_name equals name; null when none (or name is
// null). Compared over the 9 bytes of cur_name, which always holds its NUL: a name of more
// than 8 characters names none, and name may be a 9-byte field without a NUL of its own.
curs* find_cursor(const char* name);

// The shared 12000-byte work area (SELECT composition, script text, SQL statements),
// allocated at start-up before any definition file is read (engine_alloc_work_buff).
inline constexpr int sizeof_work_buff = 12000;
// Allocates work_buff once (u_malloc); later calls do nothing. Returns work_buff.
char* engine_alloc_work_buff();

// The host identity: three blank-padded fields without a NUL of their own.
struct machine_ident {
    char mach[64];
    char me[32];
    char machine_me[64];
};

// One dictionary parameter: a name with a value; creation order from dict_parms_anchor.
// The texts are not copied (they point into the argument vector or at literals).
struct dict_parms {
    dict_parms* next;
    char* name;
    char* initial;
};

// What the engine keeps for the whole run, in one place; the names below are the fields
// under the names the readers and the collector use.
struct engine_state {
    // Head of the list of all cursors in definition order, linked by curs::next.
    curs* cur_anchor = nullptr;
    // The work area once allocated (see sizeof_work_buff).
    char* work_buff = nullptr;
    // Relative seconds at which the collector is to stop (go_home keyword); 0 none.
    int32_t go_home_time = 0;
    // The 14-digit time of the last re-selection of cursor versions, NUL-terminated.
    char last_version_update_time[15] = {};
    machine_ident machine_id = {};
    dict_parms* dict_parms_anchor = nullptr;

    // Back to the state at program start: no cursor, no parameter, no stop time, an empty
    // version time and host identity. Frees nothing (the lists may still be in use); the
    // work area, allocated once, is kept and emptied.
    void reset();
};
extern engine_state engine;

inline constexpr auto& cur_anchor = engine.cur_anchor;
inline constexpr auto& work_buff = engine.work_buff;
inline constexpr auto& go_home_time = engine.go_home_time;
inline constexpr auto& last_version_update_time = engine.last_version_update_time;
inline constexpr auto& machine_id = engine.machine_id;
inline constexpr auto& dict_parms_anchor = engine.dict_parms_anchor;

// Appends a parameter holding the two pointers; returns 0.
int add_dict_parm(char* name, char* value);
// The value of the first parameter whose name equals name without regard to case; null
// when none (or when name is null).
char* search_dict_parm(const char* name);

// Writes "pgn0001" "No memory" (type s) and ends the process with status 98.
[[noreturn]] void no_mem();

// The collector's orderly end: runs the shutdown hook (signals, communication), deletes
// the cursors, writes "ggn1505" with the time and closes the log. Code 0 (a requested
// stop) exits with status 0, -1 returns 0 (the restart), any other code (a failed
// start-up: -1001 definitions, -1003 configuration, -1004 communication) exits with 1.
int quitting(int code);

// Empties cur_anchor. Only with trace level 7 on (the memory-tracing mode) is anything
// freed: through del_curs_hook, the collector's once installed (it knows every record a
// cursor and its versions hold), until then the model's own: each cursor with its columns,
// texts, rows and small records (clause records and queued post-cursors through
// del_curs_clauses_hook, the dummy-row text too), writing "cdc0305" for each.
void del_curs();

// Frees every distributor of the list and clears the list and the collector pointer,
// through del_distributor_hook (the collector's; does nothing until installed, never null);
// returns 0.
int del_distributor();
