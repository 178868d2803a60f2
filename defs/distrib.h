// The distributor list and the globals the process file fills; the record is in
// model/distrib.h.
#pragma once

#include <cstdint>

#include "model/distrib.h"

// What the process file fills, in one place; the names below are the fields under the
// names the collector uses.
struct distrib_state {
    // Head of the list of distributors in file order.
    distrib* distrib_anchor = nullptr;
    // The distributor named exactly "collector"; null before a successful parse.
    distrib* collector_at = nullptr;
    // 1 when a process whose name begins with "evaluator" exists.
    int32_t have_evaluator = 0;
    // The request server's longest sleep between checks, seconds; 10 until a sleep keyword.
    int32_t sleep_time = 10;

    // Back to the state at program start. Frees nothing: distrib_free_all frees the list.
    void reset() { *this = distrib_state{}; }
};
extern distrib_state distribs;

inline constexpr auto& distrib_anchor = distribs.distrib_anchor;
inline constexpr auto& collector_at = distribs.collector_at;
inline constexpr auto& have_evaluator = distribs.have_evaluator;
inline constexpr auto& sleep_time = distribs.sleep_time;

// A new zeroed record from u_malloc with classes[0] = 1 and state = 1. Never null.
distrib* distrib_new();
// Frees one record and its day chains (never the shared full_day).
void distrib_free(distrib* d);
// Frees every record of distrib_anchor and clears distrib_anchor and collector_at;
// returns 0. The collector installs it as the engine's del_distributor_hook.
int distrib_free_all();
