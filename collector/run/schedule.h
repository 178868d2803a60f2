// The schedule loop: one pass after another, each running what is due (the collector
// distributor's interval collection, then the other distributors in list order), until a
// stop is requested; a re-initialisation request restarts the program.
#pragma once

#include <cstdint>

#include "collector/run/hooks.h"  // serving_sleep, ipc_ptr, g_argv, with the other hooks

struct distrib;

// One pass of the loop, then the wait until something is due (at most sleep_time
// seconds; a signal ends it). A stop request ends the process; a restart replaces it.
void schedule_pass();

// The loop; does not return.
[[noreturn]] void schedule();

// One interval collection over all cursors: the number of failed cursor runs (0 all
// good), or 1 when a stop request interrupted it.
int collect(distrib* collector);

// The request server's serving turns between two collections (distributor "ulv"); now_str
// is the stamp taken when it was dispatched.
void serve_requests(distrib* d, const char* now_str);

// The orderly stop of a SHUTDOWN request: final commit, "term", "cgn1524", quitting(0).
[[noreturn]] void stop_collector();

// The restart after a re-initialisation request ("cgn1522"); returns, after a 5 second
// pause, only when the program file is not usable.
void restart_collector();

// Marks every open descriptor above 2 close-on-exec.
void close_on_exec_all();
