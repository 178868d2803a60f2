// The one place where the collector engine hands the lower layers what they call upward:
// the orderly-end steps, the release of a cursor's clause records and of the distributors,
// and what the schedule loop runs (engine_runs, the editing passes after a version change
// among them).
#pragma once

#include "collector/run/hooks.h"  // engine_runs, which install_engine_hooks fills

// Sets every hook of the lower layers to the collector's own: model/hooks.h, defs/hooks.h
// (through install_column_exits) and the schedule loop's collector/run/hooks.h. The
// collector's start-up calls it first.
void install_engine_hooks();

// True when no hook is null.
bool engine_hooks_complete();
