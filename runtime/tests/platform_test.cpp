// The platform layer's short pause, which waits that bound themselves by the monotonic clock
// take between tries.
#include "runtime/platform.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(PauseUs, PausesAtLeastTheTimeAskedAndNothingForNone) {
    struct C {
        long us;
        long at_least_us;
    } cases[] = {{0, 0}, {-5, 0}, {10, 10}, {2000, 2000}};
    for (const C& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        u_pause_us(c.us);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - t0)
                              .count();
        EXPECT_GE(took, c.at_least_us) << c.us;
        // Well under the millisecond steps of u_sleep_ms for the short ones.
        if (c.us <= 0) {
            EXPECT_LT(took, 1000) << c.us;
        }
    }
}

}  // namespace
