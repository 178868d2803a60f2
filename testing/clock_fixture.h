// Test seam: fixes the platform clock for the life of a fixture, of a ClockFixedAt or of a
// SteppingClock.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "runtime/platform.h"

namespace zovtest {

// 2026-12-10 14:30:05 UTC, a Thursday.
constexpr time_t kFixedNow = 1796913005;

inline void fixed_clock(struct timespec* out) {
    out->tv_sec = kFixedNow;
    out->tv_nsec = 0;
}

class FixedClock : public ::testing::Test {
  protected:
    void SetUp() override { u_platform_set(u_platform_ops{fixed_clock, nullptr, nullptr}); }
    void TearDown() override { u_platform_reset(); }
};

// The clock fixed at another time than kFixedNow (sleeps are real), for the life of the
// object: for a test whose expected text shows that time, or a fixture with another base.
struct clock_fixed_at_state {
    static inline time_t at = kFixedNow;
};

class ClockFixedAt {
  public:
    explicit ClockFixedAt(time_t at = kFixedNow) {
        clock_fixed_at_state::at = at;
        u_platform_set(u_platform_ops{[](struct timespec* out) {
                                          out->tv_sec = clock_fixed_at_state::at;
                                          out->tv_nsec = 0;
                                      },
                                      nullptr, nullptr});
    }
    ~ClockFixedAt() { u_platform_reset(); }
    ClockFixedAt(const ClockFixedAt&) = delete;
    ClockFixedAt& operator=(const ClockFixedAt&) = delete;
};

// A clock that stands still until something sleeps: each sleep moves it on by its whole
// seconds and is recorded, in seconds and as asked (milliseconds); then after_sleep, when
// a test set one, plays what would happen meanwhile (another process letting go, ...).
struct stepping_clock_state {
    static inline time_t now = 0;
    static inline std::vector<long> sleeps;     // whole seconds
    static inline std::vector<long> sleeps_ms;  // as asked
    static inline void (*after_sleep)() = nullptr;
};

class SteppingClock {
  public:
    explicit SteppingClock(time_t start = kFixedNow) {
        stepping_clock_state::now = start;
        stepping_clock_state::sleeps.clear();
        stepping_clock_state::sleeps_ms.clear();
        stepping_clock_state::after_sleep = nullptr;
        u_platform_set(u_platform_ops{[](struct timespec* out) {
                                          out->tv_sec = stepping_clock_state::now;
                                          out->tv_nsec = 0;
                                      },
                                      [](long ms) {
                                          stepping_clock_state::sleeps.push_back(ms / 1000);
                                          stepping_clock_state::sleeps_ms.push_back(ms);
                                          stepping_clock_state::now += ms / 1000;
                                          if (stepping_clock_state::after_sleep)
                                              stepping_clock_state::after_sleep();
                                      },
                                      nullptr});
    }
    ~SteppingClock() {
        stepping_clock_state::after_sleep = nullptr;
        u_platform_reset();
    }
    SteppingClock(const SteppingClock&) = delete;
    SteppingClock& operator=(const SteppingClock&) = delete;
};

}  // namespace zovtest
