// The schedule loop's hooks (collector/run): where the loop calls up into the rest of the
// collector, and what the layers above it set for the loop to read. The run table, what the
// loop and the clean-up run, owned by the row store, the SQL cursors, the consumers above
// the loop and the start-up's editing passes, and the sleep of a serving turn, are set by
// install_engine_hooks (collector/startup/engine_hooks.cpp), which the collector's start-up
// calls first; the loop only calls through them. Each datum below says who sets it.
#pragma once

#include <csignal>
#include <cstdint>

struct curs;
struct distrib;

// Until install_engine_hooks sets them each does nothing and returns 0: a seam the loop's
// tests fill with recorders. Never null.
struct engine_run_table {
    int (*get_cursor_data)(int32_t now, curs* c);           // one interval run of a cursor
    int (*commit_collect)(int release);                     // commit; -1 also closes the connection
    int (*freeDBcurMem)(curs* c);                           // a SQL cursor's fetch memory
    int (*do_history)(const char* now);                     // distributor "historian"
    int (*do_nulv)(struct distrib* d, const char* now);     // distributor "nulv"
    int (*distribute)(struct distrib* d, const char* now);  // any other distributor
    int (*do_evaluator)(const char* now, struct distrib* d);  // distributor "evaluator"
    int (*do_ulv)();                                          // one request-serving turn
    int (*redo_edit_passes)();  // the editing passes again after a change of cursor versions
};
extern engine_run_table engine_runs;

// The sleep of a serving turn: u_sleep until set; the request server
// (collector/distributors) makes it its channel's wait. Tests may replace it. Never null.
extern void (*serving_sleep)(int32_t seconds);

// The program replacement of the restart (execv); tests replace it. Never null.
extern int (*restart_exec)(const char* path, char* const argv[]);

// The communication anchor of the request server: null until the request server
// (collector/distributors) first opens it ("initc"); the loop and the stopping signal end it.
extern void* ipc_ptr;

// The process's argument count and vector, kept by the start-up (collector/startup) for the
// restart.
extern int g_argc;
extern char** g_argv;

// Stop counter: each stopping signal (collector/run/signals.h) and a SHUTDOWN request of
// the request server (collector/distributors) adds 1.
extern volatile sig_atomic_t go_home;
