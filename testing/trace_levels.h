// Test aid: trace levels a test turns on or off for a part of it; all of them (trace_all,
// trace_something, the ten levels) are back to what they were when the guard ends. Between
// tests the runtime state aid turns every level off.
#pragma once

#include <cstdint>

#include "runtime/runtime_state.h"
#include "runtime/trace.h"
#include "testing/runtime_state_fixture.h"

namespace zovtest {

class trace_levels {
  public:
    trace_levels() : kept_(runtime_globals.trace) {}
    ~trace_levels() { runtime_globals.trace = kept_; }
    trace_levels(const trace_levels&) = delete;
    trace_levels& operator=(const trace_levels&) = delete;

    // Level n (0..9) to value.
    trace_levels& level(int n, int16_t value) {
        my_trace_all[n] = value;
        return *this;
    }
    // Every one of the ten levels to value.
    trace_levels& levels(int16_t value) {
        for (int16_t& l : my_trace_all) l = value;
        return *this;
    }
    // trace_all, and trace_something.
    trace_levels& all(int16_t value) {
        trace_all = value;
        return *this;
    }
    trace_levels& something(int16_t value) {
        trace_something = value;
        return *this;
    }

  private:
    runtime_state::trace_state kept_;
};

}  // namespace zovtest
