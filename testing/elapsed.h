// How long a test's step took, on the steady clock, for bounds on waits and time-outs.
#pragma once

#include <chrono>

// Whole milliseconds since `start`.
inline long ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}
