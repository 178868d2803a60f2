// A select resolved once and reused: its select list's plan gives what the interpreter gives,
// and a reused resolution never reads a stale column or another text's parse.
#include "expr/select_resolution.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "expr/internal_select.h"
#include "expr/tests/expr_test_support.h"
#include "model/cursor.h"
#include "runtime/trace.h"
#include "testing/cursor_builder.h"

namespace {

// The interpreter writes its trace lines per term, so at its trace level every select list
// is left to it: the same select at that level is the interpreter's answer.
constexpr int kInterpreterOnly = 8;

class SelectResolution : public ::testing::Test {
  protected:
    SelectResolution() {
        reset_internal_select();
        start_exec_sql(nullptr);
    }
    ~SelectResolution() override {
        my_trace_all[kInterpreterOnly] = saved_level_;
        TERM_TABLE* anchor = nullptr;
        end_exec_sql(&anchor);
        reset_internal_select();
        free_perm_term_tb(anchor);
    }

    const int saved_level_ = my_trace_all[kInterpreterOnly];
};

struct ListCase {
    const char* name;
    std::vector<const char*> values;  // FLDVALUE of the rows of group g, in order
    const char* list;
    int target_type;
    int result;
    double value;        // the target after the call (it starts as -7)
    const char* msg_id;  // a message both runs write, or ""
};

const ListCase kListCases[] = {
    {"SumOfIntegers", {"1", "2", "3"}, "SUM(FLDVALUE)", SEL_TARGET_INT, 0, 6, ""},
    {"SumOfDecimalsIsTruncated", {"1.5", "2.25"}, "SUM(FLDVALUE)", SEL_TARGET_INT, 0, 3, ""},
    {"SumIntoAFloat", {"1.5", "2.25"}, "SUM(FLDVALUE)", SEL_TARGET_FLOAT, 0, 3.75, ""},
    {"BlankFieldCountsAsZero", {"4", "", "5"}, "SUM(FLDVALUE)", SEL_TARGET_INT, 0, 9, ""},
    {"PlainColumnLastGroup", {"7", "7", "5"}, "FLDVALUE", SEL_TARGET_INT, 0, 5, ""},
    {"PlainColumnPaddedNumber", {"  42  "}, "FLDVALUE", SEL_TARGET_INT64, 0, 42, ""},
    {"SumPastThirtyTwoBits",
     {"2147483647", "2147483647"},
     "SUM(FLDVALUE)",
     SEL_TARGET_INT64,
     0,
     4294967294.0,
     ""},
    {"NoNumberAfterTakenRowsFailsTheSum",
     {"1", "2", "x7", "4"},
     "SUM(FLDVALUE)",
     SEL_TARGET_INT,
     1,
     -7,
     "INT0310"},
    // The group of 1 ended at the row of 2 and was stored; the group of 2 never ends.
    {"NoNumberLastFailsThePlainColumn",
     {"1", "2", "x7"},
     "FLDVALUE",
     SEL_TARGET_INT,
     1,
     1,
     "SEL0100"},
    {"BeyondExactIntegersRefused",
     {"9007199254740993", "9007199254740993"},
     "SUM(FLDVALUE)",
     SEL_TARGET_INT64,
     1,
     -7,
     "SEL0645"},
    {"PlainBeyondExactIntegersRefused",
     {"5", "20000000000000000"},
     "FLDVALUE",
     SEL_TARGET_INT64,
     1,
     5,
     "SEL0645"},
    {"CharTargetTakesTheInterpretersText", {"3", "4"}, "SUM(FLDVALUE)", SEL_TARGET_CHAR, 0, 7, ""},
};

class ListPlanCases : public SelectResolution, public ::testing::WithParamInterface<ListCase> {};

// The select at the current trace level: its result, its target as a number, its log.
struct Outcome {
    int result;
    double value;
    std::string log;
};

Outcome run_case(const ListCase& k) {
    expr_test::LogCapture log;
    Outcome out{};
    const char* where = "GROUPNAME = 'g'";
    if (k.target_type == SEL_TARGET_CHAR) {
        char* text = nullptr;
        out.result = perform_select(k.list, "NUMMON", &text, where, k.target_type);
        out.value = text ? std::stod(text) : -7;
    } else if (k.target_type == SEL_TARGET_FLOAT) {
        float f = -7;
        out.result = perform_select(k.list, "NUMMON", &f, where, k.target_type);
        out.value = f;
    } else if (k.target_type == SEL_TARGET_INT64) {
        int64_t i = -7;
        out.result = perform_select(k.list, "NUMMON", &i, where, k.target_type);
        out.value = static_cast<double>(i);
    } else {
        int32_t i = -7;
        out.result = perform_select(k.list, "NUMMON", &i, where, k.target_type);
        out.value = i;
    }
    out.log = log.text();
    return out;
}

TEST_P(ListPlanCases, GivesWhatTheInterpreterGives) {
    const ListCase& k = GetParam();
    cursortest::cursor numeric("NUMMON",
                               {{"GROUPNAME", 30, 1}, {"FLDNAME", 40, 1}, {"FLDVALUE", 20, 2}});
    numeric.add({"h", "f", "100"});
    for (const char* v : k.values) numeric.add({"g", "f", v});
    numeric.add({"h", "f", "200"});
    numeric.point_at_fetch_area();
    // Twice each, so that the second run reuses what the first resolved.
    for (int run = 0; run < 2; ++run) {
        my_trace_all[kInterpreterOnly] = 0;
        const Outcome planned = run_case(k);
        my_trace_all[kInterpreterOnly] = 1;
        const Outcome interpreted = run_case(k);
        EXPECT_EQ(planned.result, k.result) << planned.log;
        EXPECT_EQ(planned.value, k.value);
        EXPECT_EQ(interpreted.result, planned.result) << interpreted.log;
        EXPECT_EQ(interpreted.value, planned.value);
        if (*k.msg_id) {
            EXPECT_NE(planned.log.find(k.msg_id), std::string::npos) << planned.log;
            EXPECT_NE(interpreted.log.find(k.msg_id), std::string::npos) << interpreted.log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListPlanCases, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A version change swaps another version's columns into the cursor, and its rows are laid out
// by them: a resolution kept from before must read the columns the cursor holds now, through
// the select list's plan, the condition's plan and the interpreter alike.
TEST_F(SelectResolution, ReusedResolutionFollowsAVersionChangeThatMovesColumns) {
    struct Case {
        const char* name;
        int16_t value_type;  // 2 numeric (the list's plan), 1 text (the interpreter)
        const char* where;
        int64_t before, after;
    } cases[] = {
        {"NumericPlannedCondition", 2, "GROUPNAME = 'g'", 5, 9},
        {"TextPlannedCondition", 1, "GROUPNAME = 'g'", 5, 9},
        {"NumericInterpretedCondition", 2, "GROUPNAME = 'g' AND FLDVALUE > 1", 5, 9},
        {"WithoutCondition", 2, nullptr, 12, 20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cursortest::cursor mon(
            "VERMON", {{"GROUPNAME", 30, 1}, {"FLDNAME", 40, 1}, {"FLDVALUE", 12, k.value_type}});
        cursortest::cursor other_version(
            "VERMONB", {{"FLDVALUE", 12, k.value_type}, {"FLDNAME", 40, 1}, {"GROUPNAME", 30, 1}},
            cursortest::cursor::apart);
        mon.add({"g", "f", "5"});
        mon.add({"h", "f", "7"});
        mon.point_at_fetch_area();
        int64_t sum = -7;
        ASSERT_EQ(perform_select("SUM(FLDVALUE)", "VERMON", &sum, k.where, SEL_TARGET_INT64), 0);
        EXPECT_EQ(sum, k.before);

        // The other version's columns swapped in, and a fetch by them.
        mon.clear_rows();
        std::swap(mon.get()->insert_columns, other_version.get()->insert_columns);
        mon.add({"9", "f", "g"});
        mon.add({"11", "f", "h"});
        ASSERT_EQ(perform_select("SUM(FLDVALUE)", "VERMON", &sum, k.where, SEL_TARGET_INT64), 0);
        EXPECT_EQ(sum, k.after);
        std::swap(mon.get()->insert_columns, other_version.get()->insert_columns);
    }
}

// Texts at one address (a buffer the caller fills anew) that differ in a constant only, or in
// the select list: each call reads its own text.
TEST_F(SelectResolution, TextsRewrittenAtOneAddressAreNotTakenForEachOther) {
    cursortest::cursor mon("BUFMON", cursortest::sysmon_columns(2));
    mon.add({"engine_0", "clock_ticks", "1"});
    mon.add({"engine_0", "cpu_ticks___", "2"});
    mon.add({"engine_1", "clock_ticks", "4"});
    mon.point_at_fetch_area();
    char where[64];
    char list[32];
    struct Step {
        const char* list;
        const char* where;
        int32_t value;
    } steps[] = {
        {"SUM(FLDVALUE)", "GROUPNAME = 'engine_0' AND FLDNAME = 'clock_ticks'", 1},
        {"SUM(FLDVALUE)", "GROUPNAME = 'engine_0' AND FLDNAME = 'cpu_ticks___'", 2},
        {"SUM(FLDVALUE)", "GROUPNAME = 'engine_1' AND FLDNAME = 'clock_ticks'", 4},
        {"SUM(FLDVALUE)", "GROUPNAME LIKE 'engine_%' AND FLDNAME = 'clock_ticks'", 5},
        {"FLDVALUE", "GROUPNAME LIKE 'engine_%' AND FLDNAME = 'clock_ticks'", 4},
        {"SUM(FLDVALUE)", "GROUPNAME = 'engine_0' AND FLDNAME = 'clock_ticks'", 1},
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const Step& s : steps) {
            std::snprintf(list, sizeof list, "%s", s.list);
            std::snprintf(where, sizeof where, "%s", s.where);
            int32_t value = -7;
            EXPECT_EQ(perform_select(list, "BUFMON", &value, where, SEL_TARGET_INT), 0) << s.where;
            EXPECT_EQ(value, s.value) << s.list << " where " << s.where;
        }
    }
}

}  // namespace
