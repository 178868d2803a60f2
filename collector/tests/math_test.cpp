/*
 * Tests the math transform on cursors built in memory. parse_math reads a clause into a cursor and
 * edit_math_pass checks and binds what it names; per EditMath, parse accepts bad names and the
 * pass refuses them. do_math then computes the math column into a row's text. math_setup chains
 * these three steps for one expression, and compute feeds it one row at a time. The tests cover
 * answers and their messages, water marks, tracing, reads of another cursor's last row, cursors
 * without rows, ageing, an oversized source column, the printf form of the answer text and the
 * errors of the edit pass.
 */
#include "collector/transforms/math.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "collector/tests/transform_fixture.h"
#include "defs/clause_math.h"
#include "testing/case_names.h"
#include "testing/log_capture.h"
#include "testing/text_count.h"

namespace {

using xform::column;
using xform::cursor_list;
using xform::field;
using xform::layout;
using xform::row_text;

// Cursor CUR with columns A, B, C and the math column M (declared as m_col), laid out 10
// wide; REF with one column X.
struct math_setup {
    cursor_list list;
    curs* cur;
    curs* ref;
    columns* m;
    // The order matters: parse, then the edit pass, then layout. The pass sets M's width (16
    // unless declared as M^n, as MarksTheMathColumns shows), so laying out first would place the
    // fields with the wrong width.
    math_setup(const char* m_col, const char* math_text) {
        cur = list.add("CUR", {"A", "B", "C", m_col});
        ref = list.add("REF", {"X"});
        clause_text text(math_text);
        EXPECT_EQ(parse_math(cur, text), 0) << math_text;
        EXPECT_EQ(edit_math_pass(), 0) << math_text;
        layout(cur, 10);
        layout(ref, 10);
        m = column(cur, "M");
    }
    // Computes M over a row of the values; the column's text.
    std::string compute(const char* a, const char* b = "", const char* c = "") {
        // The row carries A, B and C; do_math writes M's field into the same buffer, which compute
        // then reads back.
        std::string row = row_text(cur, {a, b, c});
        EXPECT_EQ(do_math(cur, m, row.data()), 0);
        return field(row.data(), m);
    }
};

// Pads on the left to `width`, so `s` must be no longer than `width`; right("12.00", 16) gives 11
// blanks and then "12.00".
std::string right(const std::string& s, int width) {
    return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

// One row of the answer table: the declared math column (M, or M^n for width n), the clause, the
// values of A, B and C, and the answer before it is right-justified.
struct math_case {
    const char* name;
    const char* m_col;
    const char* text;
    const char* a;
    const char* b;
    const char* c;
    const char* answer;
    const char* message;  // written, or null: no warning or error
};

class DoMath : public ::testing::TestWithParam<math_case> {};

TEST_P(DoMath, AnswerAndMessage) {
    const math_case& k = GetParam();
    LogCapture log;
    math_setup s(k.m_col, k.text);
    ASSERT_NE(s.m, nullptr);
    // The whole field is compared, so the blanks before the answer count too. In CutToWidth, M^4
    // keeps only the last four digits of 123456789, giving "6789", and logs CMA3580.
    EXPECT_EQ(s.compute(k.a, k.b, k.c), right(k.answer, s.m->len)) << k.text;
    // Without an expected message, no logged line may contain "E (" or "W (".
    if (k.message != nullptr)
        EXPECT_TRUE(log.has(k.message)) << log.text();
    else
        EXPECT_FALSE(log.has("E (") || log.has("W (")) << log.text();
}

// Traced examples: Precedence gives 1 + 2 * 4 = 9; DivideByZero* show that a division by zero
// anywhere makes the whole answer 0; Rounds moves 2.345 to 2.35 while noround cuts it to 2.34;
// 16777217 + 1 must come out exact; LargeValue gives 8589934592 * 1048576 = 9007199254740992.
INSTANTIATE_TEST_SUITE_P(
    Table, DoMath,
    ::testing::Values(
        math_case{"Parentheses", "M", "M ( A + B ) * C", "1", "2", "4", "12.00", nullptr},
        math_case{"Precedence", "M", "M A + B * C", "1", "2", "4", "9.00", nullptr},
        math_case{"LeftToRight", "M", "M A - B - C", "10", "2", "3", "5.00", nullptr},
        math_case{"DivideThenMultiply", "M", "M A / B * C", "8", "2", "4", "16.00", nullptr},
        math_case{"NestedGroups", "M", "M ( ( A + B ) * ( C - 1 ) ) / 2", "1", "2", "4", "4.50",
                  nullptr},
        math_case{"DivideByZeroFirst", "M", "M A / 0 + B", "10", "2", "4", "0.00", nullptr},
        math_case{"DivideByZeroInGroup", "M", "M B + ( C * A / 0 )", "10", "2", "4", "0.00",
                  nullptr},
        math_case{"DivideByZeroColumn", "M", "M B * 3 + A / C", "10", "2", "0", "0.00", nullptr},
        math_case{"LeadingMinus", "M", "M - A + B", "1", "2", "", "1.00", nullptr},
        math_case{"MinusBeforeGroup", "M", "M - ( A + B ) * C", "1", "2", "4", "-12.00", nullptr},
        math_case{"Rounds", "M", "M A", "2.345", "", "", "2.35", nullptr},
        math_case{"RoundsNegative", "M", "M A", "-2.345", "", "", "-2.35", nullptr},
        math_case{"NoRound", "M", "noround M A", "2.345", "", "", "2.34", nullptr},
        math_case{"NoDecimals", "M", "decimal 0 M A", "2.345", "", "", "2", nullptr},
        math_case{"FourDecimals", "M", "decimal 4 M A / 3", "1", "", "", "0.3333", nullptr},
        math_case{"CutToWidth", "M^4", "decimal 0 M A", "123456789", "", "", "6789", "CMA3580"},
        math_case{"BeyondSinglePrecision", "M", "decimal 0 M A + 1", "16777217", "", "", "16777218",
                  nullptr},
        math_case{"LargeValue", "M^40", "decimal 0 M A * 1048576", "8589934592", "", "",
                  "9007199254740992", nullptr}),
    case_names(&math_case::name));

// One setup serves all four values, so a water mark carries over between calls: high gives 5, 5,
// 8, 8, low gives 5, 3, 3, 3, and a plain column gives each value as it comes.
TEST(DoMath, WaterMarksKeepTheHighestAndLowest) {
    const struct {
        const char* text;
        std::vector<const char*> answers;
    } cases[] = {
        {"decimal 0 high M A", {"5", "5", "8", "8"}},
        {"decimal 0 low M A", {"5", "3", "3", "3"}},
        {"decimal 0 M A", {"5", "3", "8", "6"}},
    };
    for (const auto& k : cases) {
        math_setup s("M", k.text);
        std::vector<std::string> got;
        for (const char* v : {"5", "3", "8", "6"}) {
            std::string f = s.compute(v);
            // Drops the blanks of the right-justified field before the comparison.
            got.push_back(f.substr(f.find_first_not_of(' ')));
        }
        EXPECT_EQ(got, std::vector<std::string>(k.answers.begin(), k.answers.end())) << k.text;
    }
}

// With tracem set, each step logs its message. The final division by zero still makes the answer
// 0.00, and the trace line shows every operand with six decimals.
TEST(DoMath, TracesEachStep) {
    LogCapture log;
    math_setup s("M", "M ( A + B ) * C / 0");
    s.cur->tracem = 1;
    EXPECT_EQ(s.compute("1", "2", "4"), right("0.00", 16));
    for (const char* id :
         {"CMA3525", "CMA3540", "CMA3565", "CMA3595", "CMA3660", "CMA3645", "CMA3650", "CMA3590"})
        EXPECT_TRUE(log.has(id)) << id << log.text();
    EXPECT_TRUE(log.has("Math:  ( 1.000000  +  2.000000 )  *  4.000000  /  0.000000"))
        << log.text();
}

// REF.X is read from REF's last row: 21 * 2 + 1 = 43, not the 40 of the first row.
TEST(DoMath, ReadsOtherCursorsLastRow) {
    math_setup s("M", "M REF.X * 2 + A");
    xform::append_row(s.ref, {"40"});
    xform::append_row(s.ref, {"21"});
    EXPECT_EQ(s.compute("1"), right("43.00", 16));
}

// With REF empty, every row gives 0, but CMA3530 is written only once per run, and a run is told
// apart by sampleno. Rows 2 and 3 of run 1 are counted instead, and that count ("2 more rows") is
// written when run 2 begins.
TEST(DoMath, CursorWithoutRowsGivesZeroWithOneErrorPerRun) {
    LogCapture log;
    math_setup s("M", "M REF.X + A");
    s.cur->sampleno = 1;
    for (int row = 1; row <= 3; ++row) {
        s.cur->rowno = row;
        EXPECT_EQ(s.compute("5"), right("0.00", 16));
    }
    EXPECT_EQ(count_of(log.text(), "CMA3530"), 1u) << log.text();
    EXPECT_TRUE(log.has("references REF which has no rows")) << log.text();
    // The next run writes it again, after the count of the rows the run before left out.
    s.cur->sampleno = 2;
    s.cur->rowno = 1;
    s.compute("5");
    EXPECT_EQ(count_of(log.text(), "CMA3530"), 2u) << log.text();
    EXPECT_TRUE(log.has("2 more rows of cursor CUR gave cma3530")) << log.text();
}

// REF marked as aged_to stays silent without rows. While CUR is filling its age_to copy
// (post_age), the initial value 7 is used; with pre_age the expression is computed, giving 21 + 5
// = 26.
TEST(DoMath, AgeToCopyWithoutRowsIsSilentAndTheInitialValueServesWhileFilling) {
    LogCapture log;
    math_setup s("M", "initial 7 M REF.X + A");
    s.ref->aged_to = 1;
    EXPECT_EQ(s.compute("5"), right("0.00", 16));
    EXPECT_FALSE(log.has("CMA3530")) << log.text();
    s.cur->age_to = s.ref;
    s.cur->post_age = 1;
    xform::append_row(s.ref, {"21"});
    EXPECT_EQ(s.compute("5"), right("7.00", 16));
    s.cur->post_age = 0;
    s.cur->pre_age = 1;
    EXPECT_EQ(s.compute("5"), right("26.00", 16));
}

// A 300-wide source column is refused with CMA3560, and the 16-wide field holds blanks ending in
// "0".
TEST(DoMath, ExcessiveSourceGivesBlanksEndingInZero) {
    LogCapture log;
    math_setup s("M", "M REF.X");
    columns* x = column(s.ref, "X");
    x->len = 300;
    layout(s.ref, 300);
    xform::append_row(s.ref, {"1"});
    EXPECT_EQ(s.compute("1"), std::string(15, ' ') + "0");
    EXPECT_TRUE(log.has("CMA3560")) << log.text();
}

// The answer's text is what printf's "%f" writes, cut to the decimals kept: the same bytes
// for ties, signed zeros, the extremes of a double, infinities and NaNs.
TEST(DoMath, AnswerTextIsPrintfsFixedForm) {
    const char* values[] = {"0",
                            "-0",
                            "0.125",
                            "0.375",
                            "2.5e-7",
                            "-2.5e-7",
                            "0.1",
                            "1.0000005",
                            "999999.9999995",
                            "-2.345",
                            "1e15",
                            "123456789.987654321",
                            "4503599627370497.5",
                            "1e300",
                            "-1e300",
                            "5e-324",
                            "inf",
                            "-inf",
                            "nan",
                            "-nan"};
    LogCapture log;  // the widest answers are cut, with "cma3580"
    for (int decimals : {0, 2, 6, 10}) {
        for (bool round : {false, true}) {
            const std::string text = std::string(round ? "" : "noround ") + "decimal " +
                                     std::to_string(decimals) + " M A";
            math_setup s("M^40", text.c_str());
            // A is widened to 30 so that inputs such as "123456789.987654321" fit, and the cursor
            // is laid out again to match.
            column(s.cur, "A")->len = 30;
            layout(s.cur, 10);
            for (const char* v : values) {
                // The expected value is built here: add half a unit of the last decimal kept, away
                // from zero (0.005 for 2 decimals). Zero, -0 and NaN pass both tests unchanged.
                double ans = std::strtod(v, nullptr);
                if (round) {
                    double r = 0.5;
                    for (int i = 0; i < decimals; ++i) r /= 10.0;
                    if (ans > 0.0)
                        ans += r;
                    else if (ans < 0.0)
                        ans -= r;
                }
                // 400 bytes hold the longest %f text here: -1e300 prints 301 digits, a sign and
                // ".000000".
                char printed[400];
                std::snprintf(printed, sizeof printed, "%f", ans);
                std::string want = printed;
                // Decimals are cut off, never rounded again. "inf" and "nan" have no dot and stay
                // as they are.
                const size_t dot = want.find('.');
                if (dot != std::string::npos) {
                    if (decimals == 0)
                        want.resize(dot);
                    else if (want.size() - dot - 1 > static_cast<size_t>(decimals))
                        want.resize(dot + 1 + static_cast<size_t>(decimals));
                }
                // Past 40 characters only the rightmost 40 are kept, as CutToWidth shows for a
                // narrower column; shorter text is right-justified.
                want = want.size() > 40 ? want.substr(want.size() - 40) : right(want, 40);
                EXPECT_EQ(s.compute(v), want) << text << " of " << v;
            }
        }
    }
}

// ---- edit_math -------------------------------------------------------------------------

struct edit_case {
    const char* name;
    std::vector<const char*> math;  // statements of CUR
    const char* message;
    int rc;
};

class EditMath : public ::testing::TestWithParam<edit_case> {};

// REF is CUR's age_to target and VREF is virtual. Every statement must parse; only the edit pass
// reports the problem. A failure gives rc 1 with PMA3515, and success gives rc 0 with PMA3520.
TEST_P(EditMath, Messages) {
    const edit_case& k = GetParam();
    LogCapture log;
    cursor_list list;
    curs* cur = list.add("CUR", {"A", "M1", "M2"});
    curs* ref = list.add("REF", {"X"});
    curs* vref = list.add("VREF", {"X"});
    vref->cvirtual = 1;
    cur->age_to = ref;
    for (const char* m : k.math) {
        clause_text text(m);
        ASSERT_EQ(parse_math(cur, text), 0) << m;
    }
    EXPECT_EQ(edit_math_pass(), k.rc) << log.text();
    EXPECT_TRUE(log.has(k.message)) << log.text();
    EXPECT_TRUE(log.has(k.rc != 0 ? "PMA3515" : "PMA3520")) << log.text();
}

// LaterMathColumn and ItSelf both read a math column that is not yet computed (PMA3510). AgeToNote
// passes with the note PMA3480.
INSTANTIATE_TEST_SUITE_P(
    Table, EditMath,
    ::testing::Values(edit_case{"Unmatched", {"M1 Q + 1"}, "PMA3475", 1},
                      edit_case{"MissingCursor", {"M1 NOPE.X"}, "PMA3490", 1},
                      edit_case{"LongCursorPart", {"M1 TOOLONGNAME.X"}, "PMA3490", 1},
                      edit_case{"OwnCursorQualified", {"M1 CUR.A"}, "PMA3495", 1},
                      edit_case{"MissingColumn", {"M1 REF.Y"}, "PMA3500", 1},
                      edit_case{"LaterMathColumn", {"M1 M2 + 1", "M2 A"}, "PMA3510", 1},
                      edit_case{"ItSelf", {"M1 M1 + 1"}, "PMA3510", 1},
                      edit_case{"AgeToNote", {"M1 REF.X", "M2 M1 + VREF.X"}, "PMA3480", 0}),
    case_names(&edit_case::name));

// M1^6 keeps its declared width of 6, while an undeclared M2 gets 16. Both keep their place among
// the columns (2 and 3). Math columns share the cursor's m_anch, and a plain column such as A has
// none.
TEST(EditMath, MarksTheMathColumns) {
    cursor_list list;
    curs* cur = list.add("CUR", {"A", "M1^6", "M2"});
    for (const char* m : {"M1 A", "M2 M1 * 2"}) {
        clause_text text(m);
        ASSERT_EQ(parse_math(cur, text), 0);
    }
    ASSERT_EQ(edit_math_pass(), 0);
    const columns* m1 = column(cur, "M1");
    const columns* m2 = column(cur, "M2");
    EXPECT_EQ(m1->len, 6);
    EXPECT_EQ(m2->len, 16);
    EXPECT_EQ(m1->col_no, 2);
    EXPECT_EQ(m2->col_no, 3);
    EXPECT_EQ(m2->orig_type, 2);
    EXPECT_EQ(m2->data_type, 1);
    EXPECT_EQ(m1->m_anch, cur->m_anch);
    EXPECT_EQ(column(cur, "A")->m_anch, nullptr);
}

}  // namespace
