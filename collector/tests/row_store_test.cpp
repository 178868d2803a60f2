// merge_text, the row list and retention.
#include "collector/rows/row_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "collector/tests/row_test_support.h"
#include "collector/transforms/row_builder.h"
#include "defs/distrib.h"
#include "runtime/alloc.h"
#include "testing/collector_state_fixture.h"
#include "testing/log_capture.h"

namespace {

using rowtest::block;
using rowtest::column;
using rowtest::Desc;
using rowtest::parse_one;
using rowtest::value;
using E = std::vector<Desc::entry>;

// Fourteen digits passed to every merge. WorkValuesAreRightAlignedInSixteen shows pcnt_set_work
// padding it with two zeros to sixteen.
constexpr const char* stamp = "20261211093000";

class RowStore : public ::testing::Test {
  protected:
    // merge_text builds rows in work_buff, so each test allocates it first.
    void SetUp() override { engine_alloc_work_buff(); }
    // A null d passes null for both the descriptor and its types, which is the path for a cursor
    // with no SQL source.
    int merge(curs* c, Desc* d) {
        return merge_text(work_buff, d != nullptr ? d->get() : nullptr, c,
                          d != nullptr ? d->types.data() : nullptr, stamp);
    }
};

TEST_F(RowStore, NullValuesAreBlankWithZeroOrNull) {
    LogCapture log;
    curs* c = parse_one(block("C1", "N, S2, S8"), "C1");
    ASSERT_NE(c, nullptr) << log.text();
    Desc d(E{{"N", "12345", -1}, {"S2", "ab", -1}, {"S8", "abcdefgh", -1}});
    d.types = {2, 1, 1};
    // With the null indicator -1, the numeric N shows a right-aligned zero. Text columns show NULL
    // cut or padded to their width: 2 gives "NU", 8 gives "NULL    ". The return is the row
    // length: 5 + 2 + 8 plus a zero byte after each of the first two columns, 17 in all.
    ASSERT_EQ(merge(c, &d), 5 + 1 + 2 + 1 + 8);
    ASSERT_EQ(c->count, 1);
    EXPECT_EQ(value(c->last_row, column(c, 1)), "    0");
    EXPECT_EQ(value(c->last_row, column(c, 2)), "NU");
    EXPECT_EQ(value(c->last_row, column(c, 3)), "NULL    ");
    EXPECT_EQ(std::string(c->last_row->text, 18), std::string("    0\0NU\0NULL    \0", 18));
    EXPECT_EQ(c->changed, 1);
    EXPECT_EQ(c->needs_history, 1);
    EXPECT_EQ(c->cols_set, 1);
}

TEST_F(RowStore, NameOccurrencePercentAndSourceColumns) {
    LogCapture log;
    // Parsing returns SRC, and C1 is found by name. Column X is then bound to SRC's V by hand, as
    // resolution would do.
    curs* s = parse_one(block("SRC", "V") + block("C1", "A, 2!, %rowno, X"), "SRC");
    ASSERT_NE(s, nullptr) << log.text();
    curs* c = curstest::find("C1");
    ASSERT_EQ(build_percent_cursor(), 0);
    Desc sd(E{{"V", "vvvv"}});
    ASSERT_GT(merge(s, &sd), 0);
    columns* x = column(c, 4);
    x->base_column = column(s, 1);
    x->base_cursor = s;

    // "2!" is the second descriptor entry.
    Desc d(E{{"A", "aa"}, {"Q", "qqq"}});
    c->rowno = 7;
    // "aa", "qqq", %rowno right-aligned in 16, and X's "vvvv", with three zero separators: 2 + 1 +
    // 3 + 1 + 16 + 1 + 4 = 28. The %rowno column records type 2, the type the numeric descriptor
    // entries use.
    ASSERT_EQ(merge(c, &d), 2 + 1 + 3 + 1 + 16 + 1 + 4) << log.text();
    EXPECT_EQ(rowtest::row_text(c, c->last_row),
              std::string("aa\0qqq\0               7\0vvvv", 28));
    EXPECT_EQ(c->last_row->rowno, 7);
    EXPECT_EQ(column(c, 3)->orig_type, 2);

    // Later rows read the same sources: the values as they are now.
    d.set(0, "bb");
    // The second row reads the current values, "bb" and SRC's newest row "wwww", not copies taken
    // when the first row was built.
    sd.set(0, "wwww");
    ASSERT_GT(merge(s, &sd), 0);
    c->rowno = 8;
    ASSERT_GT(merge(c, &d), 0);
    EXPECT_EQ(rowtest::row_text(c, c->last_row),
              std::string("bb\0qqq\0               8\0wwww", 28));
    EXPECT_EQ(c->count, 2);
}

struct failure_case {
    const char* name;
    const char* vars;
    bool with_descriptor;
    // Runs after the "kept" row is appended and before the failing merge. Null means the variable
    // list alone causes the failure.
    std::function<void(curs* c, curs* src)> arrange;
    const char* id;
    // Whether the failure sets held to 'Y'.
    bool holds;
};

TEST_F(RowStore, FailuresAppendNothingAndHoldWhereTheyMust) {
    auto bind_source = [](curs* c, curs* src) {
        column(c, 1)->base_column = column(src, 1);
        column(c, 1)->base_cursor = src;
    };
    const failure_case cases[] = {
        {"unknown percent variable", "%nosuch", true, nullptr, "CAT1560", true},
        {"held source", "X", true,
         [&](curs* c, curs* src) {
             bind_source(c, src);
             src->held = 'Y';
         },
         "CAT1565", true},
        {"source without rows", "X", true,
         [&](curs* c, curs* src) {
             bind_source(c, src);
             delete_all(src);
         },
         "CAT1570", true},
        {"n! without descriptor", "2!", false, nullptr, "CAT1575", true},
        {"n! past the descriptor", "3!", true, nullptr, "CAT1580", false},
        {"name without descriptor", "A", false, nullptr, "CAT1585", true},
        {"name not described", "ZZ", true, nullptr, "CAT1590", false},
        {"source emptied after resolution", "X", true,
         [&](curs* c, curs* src) {
             bind_source(c, src);
             // Marking the layout as already resolved (cols_set 1, length 4) makes the merge skip
             // resolution. Deleting the source's rows then fails while copying (CAT1595) without
             // holding the cursor. When the rows are deleted before resolution instead, the result
             // is CAT1570, which holds it.
             c->cols_set = 1;
             c->length = 4;
             column(c, 1)->len = 4;
             delete_all(src);
         },
         "CAT1595", false},
        {"value without a source", "A", true,
         [&](curs* c, curs*) {
             // A resolved column of length 2 with no descriptor entry and no base gives CAT1600.
             c->cols_set = 1;
             column(c, 1)->len = 2;
         },
         "CAT1600", true},
        {"base in a cursor without SQL", "A", false,
         [&](curs* c, curs*) { c->base = reinterpret_cast<base*>(c); }, "CBA1535", true},
    };
    for (const failure_case& k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture log;
        curs* src = parse_one(block("SRC", "V") + block("C1", k.vars), "SRC");
        ASSERT_NE(src, nullptr) << log.text();
        curs* c = curstest::find("C1");
        Desc sd(E{{"V", "vvvv"}});
        ASSERT_GT(merge(src, &sd), 0);
        Desc d(E{{"A", "aa"}, {"B", "bb"}});
        // A row built before stays.
        row_append(c, "kept", 4);
        if (k.arrange) k.arrange(c, src);
        EXPECT_EQ(merge(c, k.with_descriptor ? &d : nullptr), 0);
        EXPECT_TRUE(log.has(k.id)) << log.text();
        EXPECT_EQ(c->held == 'Y', k.holds);
        // A failure neither appends a row nor removes the row built before it.
        EXPECT_EQ(c->count, 1);
        EXPECT_EQ(std::string(c->first_row->text, 4), "kept");
        // The last case points base at the cursor itself, so it is cleared before the next
        // iteration.
        c->base = nullptr;
    }
}

TEST_F(RowStore, ALayoutPastTheWorkAreaHoldsTheCursor) {
    std::string vars;
    std::vector<Desc::entry> entries;
    // 60 columns of 256 bytes each, plus 59 separators, make a 15,419-byte row. merge_text refuses
    // it, holds the cursor, logs CAT1602 and stores no row.
    for (int i = 0; i < 60; ++i) {
        std::string n = "V" + std::to_string(i);
        vars += (i ? ", " : "") + n;
        entries.push_back({n, std::string(256, static_cast<char>('a' + i % 26))});
    }
    LogCapture log;
    curs* c = parse_one(block("WIDE", vars), "WIDE");
    ASSERT_NE(c, nullptr) << log.text();
    Desc d(entries);
    EXPECT_EQ(merge(c, &d), 0);
    EXPECT_EQ(c->held, 'Y');
    EXPECT_TRUE(log.has("CAT1602")) << log.text();
    EXPECT_EQ(c->count, 0);
}

struct water_case {
    const char* name;
    const char* var;
    int32_t type;
    std::vector<std::string> values;
    std::vector<std::string> shown;
};

TEST_F(RowStore, WaterMarksShowTheHighestOrLowestValue) {
    // HW! keeps the highest value seen and LW! the lowest, and each row shows the mark up to that
    // row. Type 2 compares numbers by value: " 10.5" beats " 9.75", though as text ' 1' sorts
    // before ' 9'. With signed numbers, -7 does not replace the high mark of 3.
    const water_case cases[] = {
        {"high text", "HW!V", 1, {"0005", "0003", "0009"}, {"0005", "0005", "0009"}},
        {"low text", "LW!V", 1, {"0005", "0003", "0009"}, {"0005", "0003", "0003"}},
        {"high number", "HW!V", 2, {" 9.75", " 10.5"}, {" 9.75", " 10.5"}},
        {"low number", "LW!V", 2, {" 10.5", " 9.75"}, {" 10.5", " 9.75"}},
        {"high signed", "HW!V", 2, {"-5", " 3", "-7"}, {"-5", " 3", " 3"}},
    };
    for (const water_case& k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture log;
        curs* c = parse_one(block("W", k.var), "W");
        ASSERT_NE(c, nullptr) << log.text();
        Desc d(E{{"V", k.values[0]}});
        d.types = {k.type};
        for (size_t i = 0; i < k.values.size(); ++i) {
            d.set(0, k.values[i]);
            ASSERT_GT(merge(c, &d), 0);
            EXPECT_EQ(value(c->last_row, column(c, 1)), k.shown[i]) << i;
        }
    }
}

TEST_F(RowStore, ANewLayoutDropsRowsAndRestartsTheWaterMark) {
    LogCapture log;
    curs* c = parse_one(block("W", "HW!V"), "W");
    ASSERT_NE(c, nullptr);
    Desc d(E{{"V", "0009"}});
    ASSERT_GT(merge(c, &d), 0);
    // A narrower value that would lose to the mark at the old width.
    Desc narrow(E{{"V", "001"}});
    // Clearing cols_set forces the layout to be resolved again. The 3-byte value gives a new
    // layout, which drops the old rows (CAT1604) and restarts the mark, so "001" shows instead of
    // losing to "0009".
    c->cols_set = 0;
    ASSERT_EQ(merge(c, &narrow), 3);
    EXPECT_TRUE(log.has("CAT1604")) << log.text();
    EXPECT_EQ(c->count, 1);
    EXPECT_EQ(value(c->last_row, column(c, 1)), "001");
    // The same layout again keeps the rows.
    c->cols_set = 0;
    ASSERT_EQ(merge(c, &narrow), 3);
    EXPECT_EQ(c->count, 2);
}

TEST_F(RowStore, TheDescriptorIsTracedOnRequest) {
    LogCapture log;
    curs* c = parse_one(block("C1", "A"), "C1");
    ASSERT_NE(c, nullptr);
    Desc d(E{{"A", "aa"}});
    // trace alone does not log the descriptor. Once show_cursor is also set, each descriptor
    // column is logged with its type and length.
    c->trace = 1;
    ASSERT_GT(merge(c, &d), 0);
    EXPECT_FALSE(log.has("CAT1540"));
    c->show_cursor = 1;
    ASSERT_GT(merge(c, &d), 0);
    EXPECT_TRUE(log.has("SQLDA columns follow for C1")) << log.text();
    EXPECT_TRUE(log.has("Col #1= A, datatype= 1 datalen= 2")) << log.text();
}

TEST_F(RowStore, WorkValuesAreRightAlignedInSixteen) {
    curs* c = curs_new();
    c->rowno = 42;
    c->sampleno = -3;
    c->now_sec = 1000000000;
    // Each work value is right-aligned in 16 characters and keeps a minus sign. executiontime_work
    // shows 0 for a new cursor.
    pcnt_set_work(c, stamp);
    EXPECT_STREQ(fetch_time_stamp, "2026121109300000");
    EXPECT_STREQ(rowno_work, "              42");
    EXPECT_STREQ(sampleno_work, "              -3");
    EXPECT_STREQ(nowsec_work, "      1000000000");
    EXPECT_STREQ(executiontime_work, "               0");
    U_FREE(c);
}

// Retention on cursors built in code.
class Retention : public ::testing::Test {
  protected:
    void SetUp() override {
        c = curs_new();
        // collector_at is pointed at a local distrib so that tests can set the collector interval.
        // TearDown puts the saved pointer back.
        saved_collector = collector_at;
        collector = distrib{};
        collector_at = &collector;
    }
    void TearDown() override {
        delete_all(c);
        U_FREE(c);
        collector_at = saved_collector;
    }
    void add(int32_t sample) {
        // Each appended row keeps the cursor's sampleno at the time of the append, which
        // row_samples later reads.
        c->sampleno = sample;
        row_append(c, "row", 3);
    }
    curs* c = nullptr;
    distrib collector{};
    distrib* saved_collector = nullptr;
};

TEST_F(Retention, TheLimitDropsTheOldest) {
    c->limit = 3;
    // With a limit of 3, the fourth append drops sample 1, the oldest row.
    for (int s = 1; s <= 4; ++s) add(s);
    EXPECT_EQ(c->count, 3);
    EXPECT_EQ(rowtest::row_samples(c), (std::vector<int32_t>{2, 3, 4}));
}

TEST_F(Retention, ByTimeAtTheLargerInterval) {
    c->time_limit = 600;
    // Each call to delete_by_time ages the rows by the larger interval, 300 rather than 60. Row 1
    // reaches 300 and stays, then reaches 600 and is dropped, while row 2 reaches 300. The third
    // call drops row 2 at 600 and leaves first and last empty. Dropping a row sets changed.
    c->interval = 300;
    collector.interval = 60;
    add(1);
    delete_by_time(c);
    EXPECT_EQ(c->count, 1);
    EXPECT_EQ(c->first_row->age, 300);
    add(2);
    c->changed = 0;
    delete_by_time(c);
    EXPECT_EQ(rowtest::row_samples(c), (std::vector<int32_t>{2}));
    EXPECT_EQ(c->changed, 1);
    delete_by_time(c);
    EXPECT_EQ(c->count, 0);
    EXPECT_EQ(c->last_row, nullptr);
}

TEST_F(Retention, BySamplesKeepsTheLastSamples) {
    struct sample_case {
        int32_t current;
        std::vector<int32_t> built;
        std::vector<int32_t> kept;
    };
    const sample_case cases[] = {
        {10, {7, 8, 9, 10}, {9, 10}},
        {32768, {32765, 32766, 32767, 32768}, {32767, 32768}},
        {65537, {65534, 65535, 65536, 65537}, {65536, 65537}},
    };
    for (const sample_case& k : cases) {
        delete_all(c);
        for (int32_t s : k.built) add(s);
        c->sampleno = k.current;
        c->samples = 2;
        delete_by_samples(c);
        EXPECT_EQ(rowtest::row_samples(c), k.kept) << k.current;
        EXPECT_EQ(c->count, 2);
    }
}

TEST_F(Retention, DeleteAllOnNoRowsStillMarksChanged) {
    c->changed = 0;
    // delete_all sets changed even when there are no rows to remove.
    delete_all(c);
    EXPECT_EQ(c->changed, 1);
    EXPECT_EQ(c->count, 0);
    EXPECT_EQ(c->first_row, nullptr);
}

}  // namespace
