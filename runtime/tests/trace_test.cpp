/*
 * Checks trace_set on a table of letter strings: each case presets the globals, parses its string,
 * then compares trace_all, trace_something and all ten levels.
 */
#include "runtime/trace.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/case_names.h"

namespace {

struct TraceCase {
    const char* letters;
    int16_t all;
    // Expected levels 0 to 9: after the optional "-" and one skipped character, letters map d = 1
    // to z = 23.
    std::array<int16_t, 10> levels;
};

// Every level goes back to off after each case: the tests after it read their own traces.
class TraceSetTest : public ::testing::TestWithParam<TraceCase> {
  protected:
    void TearDown() override { trace_set(""); }
};

TEST_P(TraceSetTest, SetsEveryLevel) {
    const TraceCase& c = GetParam();
    // trace_set only ever sets these to 1, so starting at zero shows whether this call set them.
    trace_all = 0;
    trace_something = 0;
    // No case expects 7, so any level the call left unwritten fails the loop below.
    for (auto& l : my_trace_all) l = 7;
    trace_set(c.letters);
    EXPECT_EQ(trace_all, c.all);
    EXPECT_EQ(trace_something, c.all);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(my_trace_all[i], c.levels[i]) << "level " << i;
}

// In the last case, the two bytes above 127 give 0, so "f" lands at index 2 as 'f' - 99 = 3.
INSTANTIATE_TEST_SUITE_P(
    Letters, TraceSetTest,
    ::testing::Values(TraceCase{"-ddd", 1, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
                      TraceCase{"ddz", 1, {1, 23, 0, 0, 0, 0, 0, 0, 0, 0}},
                      TraceCase{"-Xde", 0, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
                      TraceCase{"azzzzzzzzz", 0, {23, 23, 23, 23, 23, 23, 23, 23, 23, 0}},
                      TraceCase{"dDaZ", 1, {1, 0, 23, 0, 0, 0, 0, 0, 0, 0}},
                      TraceCase{"", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      TraceCase{"-d\xe9\xc4"
                                "f",
                                1,
                                {0, 0, 3, 0, 0, 0, 0, 0, 0, 0}}),
    case_names(&TraceCase::letters));

}  // namespace
