// Trace levels.
//
// Ten 16-bit levels, index 0 to 9; "trace level n is on" means my_trace_all[n] != 0.
// Levels run from 0 to 23 (letters d to z).
#pragma once

#include <cstdint>

#include "runtime/runtime_state.h"

// Fields of runtime_globals (runtime/runtime_state.h).
inline constexpr auto& trace_all = runtime_globals.trace.all;
inline constexpr auto& trace_something = runtime_globals.trace.something;
inline constexpr auto& my_trace_all = runtime_globals.trace.levels;
inline constexpr auto& my_trace_all_l = runtime_globals.trace.last;  // highest index, 9

// True when trace level n (0..9) is on; false for any other n.
inline bool u_trace_on(int n) { return n >= 0 && n <= 9 && my_trace_all[n] != 0; }

// Sets all ten levels from a letter string: one leading "-" is skipped; a lower-case "d"
// as the next character sets trace_all and trace_something; that character is skipped;
// each following letter sets one level (d = 1 .. z = 23, anything else 0); missing letters
// give 0. Every call replaces all ten levels.
void trace_set(const char* letters);
