// The editing passes in one list: start-up runs it whole, a change of cursor versions
// reruns the passes that bind columns and resets what the next run rebuilds.
#include "collector/startup/edit_passes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collector/startup/engine_hooks.h"
#include "collector/transforms/host_vars.h"
#include "defs/clause_exits.h"
#include "defs/clause_loads.h"
#include "defs/cursor_versions.h"
#include "model/cursor.h"
#include "runtime/alloc.h"
#include "testing/cursor_test_support.h"
#include "testing/example_set.h"
#include "testing/log_capture.h"
#include "testing/reader_support.h"

namespace {

using curstest::column_value;
using curstest::find;
using curstest::parse;

int passes_run = 0;
int count_pass() {
    ++passes_run;
    return 0;
}

// The built-in list with the collector's own passes counted instead of run (the version
// chain and parse_loads stay real); put back when the test ends.
class CountedPasses : public ::testing::Test {
  protected:
    void SetUp() override {
        for (edit_pass p : edit_pass_steps()) {
            const std::string name = p.name;
            if (name != "define_vers_chain" && name != "parse_loads") p.run = count_pass;
            counted_.push_back(p);
        }
        edit_pass_list = counted_;
        passes_run = 0;
    }
    void TearDown() override { edit_pass_list = edit_pass_steps(); }
    std::vector<edit_pass> counted_;
};

TEST(EditPasses, TheListHoldsEveryStepInStartUpOrder) {
    std::vector<std::string> names, again;
    for (const edit_pass& p : edit_pass_steps()) {
        names.emplace_back(p.name);
        if (p.again_after_version_change) again.emplace_back(p.name);
    }
    const std::vector<std::string> start_up = {
        "create_percent_cursor", "init_virtuals", "edit_age_to",
        "define_vers_chain",     "edit_decode",   "edit_pre_cursors",
        "edit_in_lists",         "edit_bases",    "edit_math",
        "edit_col_exits",        "edit_iterates", "edit_iterate_where",
        "parse_loads",           "edit_loads",    "set_qualifieds"};
    const std::vector<std::string> after_change = {
        "edit_decode",        "edit_in_lists", "edit_bases", "edit_math",     "edit_col_exits",
        "edit_iterate_where", "parse_loads",   "edit_loads", "set_qualifieds"};
    EXPECT_EQ(names, start_up);
    EXPECT_EQ(again, after_change);
}

TEST_F(CountedPasses, AChangeRerunsTheEditingPassesAndResetsTheSlots) {
    LogCapture log;
    ASSERT_EQ(parse("cursor C1;\nINSERT INTO T1 (A, B) VALUES (:A, :B);\n"
                    "if A = 'X';\nclass 1;\nelse;\nclass 2;\nendif;\nend;\n"),
              0)
        << log.text();
    curs* c = find("C1");
    column_value a;
    a.set(c, "A", "X");
    // The start-up-only passes count too (age_to among them): a version change must not
    // rerun them.
    auto tune_up = [](const char* now) {
        bool changed = false;
        const int rc = tune_up_cursor_versions(now, &changed);
        if (changed && edit_passes_after_version_change() != 0) return 1;
        return rc;
    };
    EXPECT_EQ(tune_up("20261210120000"), 0);
    EXPECT_EQ(passes_run, 0);

    // A selection piece the collector built for the slot; the leak and double-free checks
    // of the test build see that it is released once.
    auto* piece = static_cast<sel_piece*>(U_MALLOC(sizeof(sel_piece)));
    std::memset(static_cast<void*>(piece), 0, sizeof(sel_piece));
    c->sel_piece = piece;
    c->cols_set = 1;
    a.set(c, "A", "Q");
    EXPECT_EQ(tune_up("20261210120100"), 0) << log.text();
    EXPECT_EQ(passes_run, 8);
    EXPECT_EQ(c->klass, 2);
    EXPECT_EQ(c->cols_set, 0);
    EXPECT_EQ(c->sel_piece, nullptr);
    // Switching back finds no stale piece in the version it left.
    a.set(c, "A", "X");
    EXPECT_EQ(tune_up("20261210120200"), 0);
    EXPECT_EQ(c->sel_piece, nullptr);
}

// The clauses written before the if, bound in whichever version the slot holds, after
// switches both ways: the passes a switch reruns find everything they bind.
TEST(EditPasses, EachVersionKeepsTheClausesWrittenBeforeItsIfBound) {
    LogCapture log;
    install_engine_hooks();
    // The virtual target's column is a dictionary entry.
    ASSERT_EQ(enginetest::read_dict("name N; type INTEGER; end;"), 0) << log.text();
    ASSERT_EQ(parse("cursor B;\nINSERT INTO TB (A, Q) VALUES (:A, :INT!Q);\n"
                    "cursor S;\nINSERT INTO TS (A, Q) VALUES (:A, :INT!Q);\n"
                    "cursor V;\nINSERT INTO TV (N) VALUES (:INT!N);\nvirtual;\n"
                    "cursor P;\nINSERT INTO TP (A, Q, R) VALUES (:A, :INT!Q, :INT!R);\n"
                    "pre_cursor B;\niterate S;\niterate_where Q > 0;\nin_list L1 using A;\n"
                    "base S on A -> A;\ndecode A = 'X' , 'Y';\ncolumn_exit A R_JUSTIFY;\n"
                    "math R Q * 2;\nload COUNT A -> V.N;\n"
                    "if A = 'X';\nclass 1;\nelse;\nclass 2;\nendif;\nend;\n"),
              0)
        << log.text();
    ASSERT_TRUE(exampleset::run_start_up_passes()) << log.text();
    curs* p = find("P");
    curs* s = find("S");
    column_value a;
    // Switches both ways, a minute apart.
    const char* const values[] = {"X", "Q", "X", "Q", "X", "Q"};
    const char* const times[] = {"20261210120000", "20261210120100", "20261210120200",
                                 "20261210120300", "20261210120400", "20261210120500"};
    for (int i = 0; i < 6; ++i) {
        const char* value = values[i];
        SCOPED_TRACE(std::string("A = ") + value);
        a.set(p, "A", value);
        bool changed = false;
        ASSERT_EQ(tune_up_cursor_versions(times[i], &changed), 0) << log.text();
        if (changed) {
            EXPECT_EQ(edit_passes_after_version_change(), 0) << log.text();
        }
        ASSERT_EQ(p->klass, value[0] == 'X' ? 1 : 2);
        ASSERT_NE(p->pre_cursor, nullptr);
        EXPECT_EQ(p->pre_cursor->curs, find("B"));
        ASSERT_NE(p->iterate, nullptr);
        EXPECT_EQ(p->iterate->curs, s);
        EXPECT_EQ(p->iterate_where->col_ptr, enginetest::column(s, "Q"));
        EXPECT_EQ(p->in_list->col_ptr, enginetest::column(p, "A"));
        EXPECT_EQ(p->base->curs, s);
        EXPECT_EQ(p->base->b_col, enginetest::column(s, "A"));
        EXPECT_NE(enginetest::column(p, "A")->decode_op, nullptr);
        EXPECT_NE(enginetest::column(p, "A")->cxl_ptr, nullptr);
        EXPECT_NE(enginetest::column(p, "R")->m_anch, nullptr);
        ASSERT_NE(p->loadp, nullptr);
        EXPECT_EQ(p->loadp->source_col_ptr, enginetest::column(p, "A"));
        EXPECT_EQ(p->loadp->target_curs, find("V"));
    }
    EXPECT_FALSE(log.has("PIT4485E")) << log.text();
}

TEST(EditPasses, StartUpStopsAtTheFirstFailureAVersionChangeRunsOn) {
    std::vector<std::string> ran;
    static std::vector<std::string>* log = nullptr;
    log = &ran;
    const edit_pass list[] = {
        {"one",
         [] {
             log->push_back("one");
             return 0;
         },
         true},
        {"two",
         [] {
             log->push_back("two");
             return 2;
         },
         true},
        {"three",
         [] {
             log->push_back("three");
             return 0;
         },
         true},
        {"four",
         [] {
             log->push_back("four");
             return 0;
         },
         false},
    };
    edit_pass_list = list;
    EXPECT_EQ(edit_passes_at_start_up(), 2);
    EXPECT_EQ(ran, (std::vector<std::string>{"one", "two"}));
    ran.clear();
    curstest::set_aside();
    EXPECT_EQ(edit_passes_after_version_change(), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"one", "two", "three"}));
    edit_pass_list = edit_pass_steps();
}

}  // namespace
