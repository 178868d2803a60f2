#include "bench/heap_trend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "testing/case_names.h"

namespace {

constexpr long kStep = 100;  // passes between two samples, as BM_CollectMemory takes them
constexpr int kSamples = 21;

// Allocator noise without a trend: a fixed pseudo-random walk within +-150 bytes of a base.
double noise(int i) {
    uint32_t x = 2654435761u * static_cast<uint32_t>(i + 1);
    x ^= x >> 13;
    return static_cast<double>(x % 301) - 150.0;
}

std::vector<double> samples_of(const std::function<double(int)>& bytes_at) {
    std::vector<double> out;
    for (int i = 0; i < kSamples; ++i) out.push_back(1e6 + bytes_at(i));
    return out;
}

struct TrendCase {
    const char* name;
    std::function<double(int)> bytes_at;  // heap above its base at sample i
    bool grows;
};

class HeapTrend : public ::testing::TestWithParam<TrendCase> {};

TEST_P(HeapTrend, Verdict) {
    const benchheap::heap_trend t =
        benchheap::judge_heap_trend(samples_of(GetParam().bytes_at), kStep);
    EXPECT_EQ(t.grows, GetParam().grows)
        << t.bytes_per_pass << " bytes a pass, rising in " << t.rising << " of " << t.steps;
    EXPECT_EQ(t.steps, kSamples - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeapTrend,
    ::testing::Values(
        TrendCase{"flat", [](int) { return 0.0; }, false},
        TrendCase{"noise_300_bytes", noise, false},
        // What the two-sample judgement failed on: 0.16 bytes a pass, i.e. 320 bytes over
        // the 2,000 passes, as the end of the noise.
        TrendCase{"creep_of_0_16_a_pass", [](int i) { return 0.16 * kStep * i + noise(i); }, false},
        // A cache that grew once, by 4 KB, half-way: the line tilts, one step rises.
        TrendCase{"one_jump_of_4k", [](int i) { return (i >= kSamples / 2 ? 4096.0 : 0.0); },
                  false},
        TrendCase{"leak_of_8_a_pass", [](int i) { return 8.0 * kStep * i; }, true},
        TrendCase{"leak_of_8_a_pass_in_noise", [](int i) { return 8.0 * kStep * i + 2 * noise(i); },
                  true},
        // A leak that a buffer freed now and then hides for one step of four.
        TrendCase{"leak_of_8_a_pass_with_drops",
                  [](int i) { return 8.0 * kStep * i - (i % 4 == 3 ? 1000.0 : 0.0); }, true},
        TrendCase{"shrinking", [](int i) { return -8.0 * kStep * i; }, false}),
    case_names(&TrendCase::name));

TEST(HeapTrend, TooFewSamplesTellNothing) {
    EXPECT_FALSE(benchheap::judge_heap_trend({1, 1000}, kStep).grows);
    EXPECT_FALSE(benchheap::judge_heap_trend({1, 1000, 2000}, 0).grows);
    EXPECT_TRUE(benchheap::judge_heap_trend({1, 1000, 2000}, kStep).grows);
}

}  // namespace
