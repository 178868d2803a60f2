/*
 * Checks the clause readers that hang column exits, iterate_where conditions, set_len records and
 * script-exit descriptors on a cursor, plus the descriptor block allocator and its release. Each
 * test builds a test_cursor and a clause_text and calls one parse function. It then inspects what
 * was attached to the cursor or, on a refusal, the message id in a LogCapture and that nothing was
 * attached. Column-exit tests use routines_installed to swap colex_routines for recorders, so
 * calling an entry's c_exit shows which installed routine it reaches, and the guard puts the real
 * table back when it leaves scope.
 */
#include <gtest/gtest.h>

#include <string>

#include "defs/clause_decode.h"
#include "defs/clause_exits.h"
#include "defs/dictionary.h"
#include "defs/xsqlda.h"
#include "runtime/strings.h"
#include "testing/case_names.h"
#include "testing/clause_fixture.h"

namespace {

// ---- column exits ----------------------------------------------------------------------

// Which installed routine a row's entry reaches.
const char* last_called = nullptr;
// Each expansion defines a function with the column-exit signature. The function only writes its
// own name into last_called and returns 0.
#define RECORDER(name)                          \
    int record_##name(curs*, columns*, char*) { \
        last_called = #name;                    \
        return 0;                               \
    }
RECORDER(colex_r)
RECORDER(colex_l)
RECORDER(colex_m)
RECORDER(colex_s)
RECORDER(colex_c)
RECORDER(colex_m2)
RECORDER(colex_t)
#undef RECORDER

struct routines_installed {
    // The member initializer runs before the constructor body, so the real table is copied before
    // it is overwritten.
    col_exit_routines saved = colex_routines;
    routines_installed() {
        // The recorders are listed in the order of the struct's members. The cases below pair each
        // exit name with the recorder in the same slot.
        colex_routines = {record_colex_r, record_colex_l,  record_colex_m, record_colex_s,
                          record_colex_c, record_colex_m2, record_colex_t};
    }
    ~routines_installed() { colex_routines = saved; }
};

// col_exits is walked through prior from its first row. The expected names, lowercase forms and
// type numbers must come in that order, and the list must end after exactly seven rows.
TEST(ColumnExitTable, SevenRowsInSearchOrder) {
    const char* const names[] = {"R_JUSTIFY", "L_JUSTIFY", "MINUTES",  "SUBSTR",
                                 "CONCAT",    "MINUTES2",  "TIMESTAMP"};
    const int types[] = {0, 0, 0, 1, 3, 0, 0};
    const col_ex* row = col_exits;
    for (int i = 0; i < 7; ++i) {
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name_upper, names[i]);
        std::string lower = names[i];
        // The lowercase spelling is derived from the uppercase one, so the table's two names must
        // differ only in case.
        u_strlower(lower.data());
        EXPECT_STREQ(row->name_lower, lower.c_str());
        EXPECT_EQ(row->type, types[i]);
        EXPECT_NE(row->c_exit, nullptr);
        row = row->prior;
    }
    EXPECT_EQ(row, nullptr);
}

struct exit_case {
    const char* text;
    const char* routine;  // the installed routine the entry reaches
    int int1;
    int int2;
    const char* concat;
};

class ColumnExits : public ::testing::TestWithParam<exit_case> {};

// Parses the case's text and checks the stored column, numbers and concat name. It then calls the
// entry's c_exit to see which recorder it reaches.
TEST_P(ColumnExits, TextToEntry) {
    const exit_case& k = GetParam();
    routines_installed hooks;
    test_cursor cur;
    LogCapture log;
    clause_text text(k.text);
    ASSERT_EQ(parse_col_ex(cur.c, text), 0) << k.text << log.text();
    const col_ex_list* e = cur.c->cxl_ptr;
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->col_name, "COL");
    EXPECT_EQ(e->int1, k.int1);
    EXPECT_EQ(e->int2, k.int2);
    EXPECT_STREQ(e->col_name_concat, k.concat);
    EXPECT_EQ(e->next_function, nullptr);
    // Clearing last_called first means a stale name from an earlier case cannot satisfy the check.
    last_called = nullptr;
    char row[8] = "abc";
    // The recorders return 0, and the entry reports that 0 back.
    EXPECT_EQ(e->c_exit(cur.c, nullptr, row), 0);
    EXPECT_STREQ(last_called, k.routine) << k.text;
}

// Each exit is accepted in all upper or all lower case. SUBSTR takes its two numbers with or
// without blanks around the parentheses and comma, and CONCAT keeps its operand, qualified or not,
// as the concat name.
INSTANTIATE_TEST_SUITE_P(Rows, ColumnExits,
                         ::testing::Values(exit_case{"COL R_JUSTIFY", "colex_r", 0, 0, ""},
                                           exit_case{"COL r_justify", "colex_r", 0, 0, ""},
                                           exit_case{"COL L_JUSTIFY", "colex_l", 0, 0, ""},
                                           exit_case{"COL l_justify", "colex_l", 0, 0, ""},
                                           exit_case{"COL MINUTES", "colex_m", 0, 0, ""},
                                           exit_case{"COL minutes", "colex_m", 0, 0, ""},
                                           exit_case{"COL SUBSTR ( 3 , 10 )", "colex_s", 3, 10, ""},
                                           exit_case{"COL substr(1,256)", "colex_s", 1, 256, ""},
                                           exit_case{"COL SUBSTR ( 200 , 100 )", "colex_s", 200,
                                                     100, ""},
                                           exit_case{"COL CONCAT B", "colex_c", 0, 0, "B"},
                                           exit_case{"COL concat CUR.B", "colex_c", 0, 0, "CUR.B"},
                                           exit_case{"COL MINUTES2", "colex_m2", 0, 0, ""},
                                           exit_case{"COL minutes2", "colex_m2", 0, 0, ""},
                                           exit_case{"COL TIMESTAMP", "colex_t", 0, 0, ""},
                                           exit_case{"COL timestamp", "colex_t", 0, 0, ""}),
                         case_names(&exit_case::text));

struct exit_error {
    std::string text;
    const char* message;
};

// Each refused text returns 1, logs its id and attaches no entry. A 50-character column name is
// refused, and a mixed-case or shortened exit name is unknown. Each SUBSTR number must lie between
// 1 and 256 (257, 300 and 0 are refused), with separate ids for a missing parenthesis, comma or
// number.
TEST(ColumnExitErrors, Refused) {
    const std::string n50(50, 'C');
    const exit_error cases[] = {
        {"", "PDE4085E"},
        {n50 + " MINUTES", "PCC4090E"},
        {"COL", "PDE4095E"},
        {"COL ABCDEFGHIJABCDEFGHIJ", "PCF4100E"},
        {"COL Minutes", "PCF4105E"},
        {"COL MINUTE", "PCF4105E"},
        {"COL SUBSTR 3 , 5", "PCL4120E"},
        {"COL SUBSTR ( )", "PCL4130E"},
        {"COL SUBSTR (", "PCL4125E"},
        {"COL SUBSTR ( X , 5 )", "PCL4130E"},
        {"COL SUBSTR ( 257 , 5 )", "PCL4135E"},
        {"COL SUBSTR ( 0 , 5 )", "PCL4137E"},
        {"COL SUBSTR ( 3", "PCL4140E"},
        {"COL SUBSTR ( 3 5 )", "PCL4145E"},
        {"COL SUBSTR ( 3 ,", "PCL4150E"},
        {"COL SUBSTR ( 3 , Y )", "PCL4155E"},
        {"COL SUBSTR ( 3 , 300 )", "PCL4160E"},
        {"COL SUBSTR ( 3 , 0 )", "PCL4165E"},
        {"COL SUBSTR ( 3 , 5", "PCL4175E"},
        {"COL SUBSTR ( 3 , 5 ,", "PCL4175E"},
        {"COL CONCAT", "PCL4110E"},
        {"COL CONCAT " + n50, "CCL4115E"},
    };
    for (const exit_error& k : cases) {
        test_cursor cur;
        LogCapture log;
        clause_text text(k.text);
        EXPECT_EQ(parse_col_ex(cur.c, text), 1) << k.text;
        EXPECT_TRUE(log.has(k.message)) << k.text << "\n" << log.text();
        EXPECT_EQ(cur.c->cxl_ptr, nullptr) << k.text;
    }
}

// The start and length may each be valid while their sum is too large. 200 + 100 = 300 only warns
// and the entry is kept, while 128 + 128 = 256 gives no warning.
TEST(ColumnExitErrors, SubstrSumWarnsAndIsKept) {
    test_cursor cur;
    LogCapture log;
    clause_text text("NAME SUBSTR ( 200 , 100 )");
    EXPECT_EQ(parse_col_ex(cur.c, text), 0);
    EXPECT_TRUE(log.has("PCL4170W")) << log.text();
    EXPECT_TRUE(log.has("Numeric sum excessive 300"));
    ASSERT_NE(cur.c->cxl_ptr, nullptr);

    LogCapture quiet;
    clause_text at_limit("NAME SUBSTR ( 128 , 128 )");
    EXPECT_EQ(parse_col_ex(cur.c, at_limit), 0);
    EXPECT_FALSE(quiet.has("PCL4170W"));
}

// Exits naming a column already seen are appended to that column's next_function chain in
// statement order, while a new column gets its own entry on next. Here A holds R_JUSTIFY,
// SUBSTR(2,3) and CONCAT B, and B holds MINUTES.
TEST(ColumnExitChains, ExitsOfOneColumnChainInOrder) {
    routines_installed hooks;
    test_cursor cur;
    for (const char* t : {"A R_JUSTIFY", "B MINUTES", "A SUBSTR ( 2 , 3 )", "A CONCAT B"}) {
        clause_text text(t);
        ASSERT_EQ(parse_col_ex(cur.c, text), 0) << t;
    }
    const col_ex_list* a = cur.c->cxl_ptr;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->col_name, "A");
    ASSERT_NE(a->next_function, nullptr);
    EXPECT_EQ(a->next_function->int1, 2);
    ASSERT_NE(a->next_function->next_function, nullptr);
    EXPECT_STREQ(a->next_function->next_function->col_name_concat, "B");
    EXPECT_EQ(a->next_function->next_function->next_function, nullptr);
    ASSERT_NE(a->next, nullptr);
    EXPECT_STREQ(a->next->col_name, "B");
    EXPECT_EQ(a->next->next, nullptr);
}

// With an empty routine table the clause still parses. The failure shows only when the entry is
// called, which returns 1 and logs CCC4010E.
TEST(ColumnExitRoutines, NoneInstalledFailsWithAMessage) {
    col_exit_routines saved = colex_routines;
    colex_routines = {};
    test_cursor cur;
    clause_text text("A MINUTES");
    ASSERT_EQ(parse_col_ex(cur.c, text), 0);
    LogCapture log;
    char row[4] = "x";
    EXPECT_EQ(cur.c->cxl_ptr->c_exit(cur.c, nullptr, row), 1);
    EXPECT_TRUE(log.has("CCC4010E"));
    // The table is put back by hand here rather than through routines_installed.
    colex_routines = saved;
}

// ---- iterate_where ---------------------------------------------------------------------

TEST(IterateWhere, ConditionBecomesItsOwnDecodeChain) {
    // The condition is parsed into a decode chain of its own on the iterate_where record, while
    // the cursor's existing decode chain keeps its single entry.
    test_cursor cur;
    clause_text own("CPU > 90 , 'HIGH'");
    ASSERT_EQ(parse_decode(cur.c, own), 0);
    decode* own_chain = cur.c->decode;
    clause_text text("STATUS = 'ACTIVE'");
    ASSERT_EQ(parse_iterate_where(cur.c, text), 0);
    EXPECT_EQ(cur.c->decode, own_chain);
    EXPECT_EQ(own_chain->next, nullptr);
    ASSERT_NE(cur.c->iterate_where, nullptr);
    const decode* d = cur.c->iterate_where->decode;
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->col_name, "STATUS");
    EXPECT_EQ(d->next, nullptr);
    ASSERT_NE(d->decode_op, nullptr);
    EXPECT_EQ(d->decode_op->next, nullptr);
    EXPECT_EQ(d->decode_op->operand_type, DOK_STRING);
    // Only the six bytes of ACTIVE are compared, so the check does not depend on what follows them
    // in the operand.
    EXPECT_EQ(std::string(d->decode_op->operand, 6), "ACTIVE");
    EXPECT_EQ(d->decode_op->replacement_type, DRK_STRING);
}

TEST(IterateWhere, SecondRefusedBadConditionRefused) {
    test_cursor cur;
    LogCapture log;
    clause_text first("STATUS = 1");
    ASSERT_EQ(parse_iterate_where(cur.c, first), 0);
    clause_text second("STATUS = 2");
    // A cursor takes one iterate_where, and a second one is refused.
    EXPECT_EQ(parse_iterate_where(cur.c, second), 1);
    EXPECT_TRUE(log.has("PIT4475E"));

    test_cursor c2;
    clause_text own("CPU > 90 , 'HIGH'");
    ASSERT_EQ(parse_decode(c2.c, own), 0);
    decode* own_chain = c2.c->decode;
    clause_text bad("STATUS between 1");
    // A condition the decode parser refuses leaves no iterate_where record and no change to the
    // cursor's own decode chain.
    EXPECT_EQ(parse_iterate_where(c2.c, bad), 1);
    EXPECT_TRUE(log.has("PDE3750E"));
    EXPECT_EQ(c2.c->iterate_where, nullptr);
    EXPECT_EQ(c2.c->decode, own_chain);
}

// ---- set_len ---------------------------------------------------------------------------

TEST(SetLen, TextToRecordOrMessage) {
    struct set_len_case {
        std::string text;
        const char* message;
        int len;
    };
    const std::string n49(49, 'N'), n50(50, 'N');
    // Accepted lengths run from 1 to 256, and digits are read up to the first non-digit, so
    // "12abc" gives 12. Zero, negatives and words share one id, and values over 256 share another.
    // A 49-character name fits where 50 does not, and a dotted, qualified name is refused.
    const set_len_case cases[] = {
        {"NAME 30", nullptr, 30},    {"NAME 1", nullptr, 1},           {"NAME 256", nullptr, 256},
        {"NAME 12abc", nullptr, 12}, {n49 + " 5", nullptr, 5},         {"", "PCL4540E", 0},
        {n50 + " 5", "PCL4545E", 0}, {"PROCS.NAME 30", "PCL4550E", 0}, {"NAME", "PCL4555E", 0},
        {"NAME 300", "PCL4565E", 0}, {"NAME 257", "PCL4565E", 0},      {"NAME ABC", "PCL4560E", 0},
        {"NAME 0", "PCL4560E", 0},   {"NAME -3", "PCL4560E", 0},
    };
    for (const set_len_case& k : cases) {
        test_cursor cur;
        LogCapture log;
        clause_text text(k.text);
        int rc = parse_set_len(cur.c, text);
        if (k.message != nullptr) {
            EXPECT_EQ(rc, 1) << k.text;
            EXPECT_TRUE(log.has(k.message)) << k.text << log.text();
            EXPECT_EQ(cur.c->set_len, nullptr);
            continue;
        }
        ASSERT_EQ(rc, 0) << k.text << log.text();
        ASSERT_NE(cur.c->set_len, nullptr);
        EXPECT_EQ(cur.c->set_len->len, k.len) << k.text;
        // The stored column name is the text before the first blank.
        EXPECT_EQ(std::string(cur.c->set_len->col_name), k.text.substr(0, k.text.find(' ')));
    }
}

TEST(SetLen, KeptInStatementOrder) {
    test_cursor cur;
    clause_text a("A 10");
    clause_text b("B 20");
    ASSERT_EQ(parse_set_len(cur.c, a), 0);
    ASSERT_EQ(parse_set_len(cur.c, b), 0);
    // The second record is appended after the first, keeping statement order.
    ASSERT_NE(cur.c->set_len->next, nullptr);
    EXPECT_STREQ(cur.c->set_len->next->col_name, "B");
}

// ---- script-exit descriptor ------------------------------------------------------------

// A dictionary on dict_anchor for the length of a test (the engine state aid forgets it).
struct test_dictionary {
    dictionary entries[3] = {};
    // The lengths 30, 16 and 5 are what the descriptor tests expect back as value lengths and
    // buffer offsets.
    test_dictionary() {
        std::strcpy(entries[0].name, "NAME");
        entries[0].len = 30;
        std::strcpy(entries[1].name, "SIZE");
        entries[1].orig_type = 2;
        entries[1].len = 16;
        std::strcpy(entries[2].name, "ODD");
        entries[2].orig_type = 4;
        entries[2].len = 5;
        entries[0].next = &entries[1];
        entries[1].next = &entries[2];
        dict_anchor = entries;
    }
};

void set_select(test_cursor& cur, const char* text) { cur.c->raw_insert_select = alloc_str(text); }

// Each selected name is looked up in the dictionary and its length becomes L. The value areas are
// laid end to end in the cursor's buffer, so V[1] starts at 30 and the buffer spans 30 + 16 = 46
// bytes.
TEST(ScriptExit, NameAndSizeDescriptor) {
    test_dictionary dict;
    test_cursor cur;
    set_select(cur, "SELECT NAME, SIZE FROM T");
    ASSERT_EQ(parse_script_exit(cur.c), 0);
    const auto* d = static_cast<const xSQLDA*>(cur.c->xlda);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->N, 2);
    EXPECT_EQ(d->F, 2);
    EXPECT_EQ(d->L[0], 30);
    EXPECT_EQ(d->L[1], 16);
    EXPECT_EQ(d->T[0], 1);
    EXPECT_EQ(d->T[1], 2);
    EXPECT_STREQ(d->S[0], "NAME");
    EXPECT_STREQ(d->S[1], "SIZE");
    EXPECT_EQ(d->M[0], 4);
    // C[1] equals 4, the length of the name SIZE.
    EXPECT_EQ(d->C[1], 4);
    // Each column has its own indicator, set to 1.
    EXPECT_EQ(*d->I[0], 1);
    EXPECT_EQ(*d->I[1], 1);
    EXPECT_NE(d->I[0], d->I[1]);
    EXPECT_EQ(d->X, nullptr);
    ASSERT_NE(cur.c->buffer, nullptr);
    EXPECT_EQ(d->V[0], cur.c->buffer);
    EXPECT_EQ(d->V[1], cur.c->buffer + 30);
    // The value areas cover the 46 bytes of the buffer: writing them whole stays in bounds.
    std::memset(d->V[0], 'x', 30);
    std::memset(d->V[1], 'y', 16);
    // Parsing rewrites raw_insert_select and keeps only its first column, dropping the rest of the
    // list and the FROM clause.
    EXPECT_STREQ(cur.c->raw_insert_select, "SELECT NAME");
}

TEST(ScriptExit, ParenthesesAndTypes) {
    test_dictionary dict;
    test_cursor cur;
    // Leading blanks, a lower-case select, parentheses round the list and uneven spacing are all
    // accepted, and the columns keep select-list order.
    set_select(cur, "  select (ODD ,NAME,  SIZE) from T where x = 1");
    ASSERT_EQ(parse_script_exit(cur.c), 0);
    const auto* d = static_cast<const xSQLDA*>(cur.c->xlda);
    EXPECT_EQ(d->N, 3);
    EXPECT_STREQ(d->S[0], "ODD");
    EXPECT_STREQ(d->S[1], "NAME");
    EXPECT_STREQ(d->S[2], "SIZE");
    // ODD, whose orig_type is 4, gets type 2 like SIZE.
    EXPECT_EQ(d->T[0], 2);
    // Offsets add up in select order: ODD's 5 plus NAME's 30 puts SIZE at 35.
    EXPECT_EQ(d->V[2], cur.c->buffer + 35);
}

TEST(ScriptExit, Refusals) {
    struct refusal {
        const char* text;
        const char* message;
    };
    // Refused are a text not opening with the word SELECT, a list with no FROM, and a name that
    // matches no dictionary entry exactly (NAMES is not NAME). An unknown name also logs PCC4010E.
    const refusal cases[] = {
        {"INSERT NAME FROM T", "PCC3990E"},  {"SELECTNAME FROM T", "PCC3990E"},
        {"SELECT NAME, SIZE", "PCC4000E"},   {"SELECT NAME, OTHER FROM T", "PCC4005E"},
        {"SELECT NAMES FROM T", "PCC4005E"},
    };
    for (const refusal& k : cases) {
        test_dictionary dict;
        test_cursor cur;
        set_select(cur, k.text);
        LogCapture log;
        EXPECT_EQ(parse_script_exit(cur.c), 1) << k.text;
        EXPECT_TRUE(log.has(k.message)) << k.text << log.text();
        if (std::string(k.message) == "PCC4005E") {
            EXPECT_TRUE(log.has("PCC4010E"));
        }
        // A refusal leaves neither a descriptor nor a buffer on the cursor.
        EXPECT_EQ(cur.c->xlda, nullptr);
        EXPECT_EQ(cur.c->buffer, nullptr);
    }
}

// ---- descriptor blocks -----------------------------------------------------------------

TEST(Descriptor, ZovldalPlacesEveryArrayInsideOneBlock) {
    // The second and third arguments are both 30 here. The X areas come out 32 bytes apart, which
    // is 30 rounded up to a multiple of 4.
    xSQLDA* d = zovldal(60, 30, 30);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->N, 60);
    // Every entry of every array can be written without touching another.
    for (int i = 0; i < 60; ++i) {
        d->V[i] = nullptr;
        d->S[i] = nullptr;
        d->I[i] = nullptr;
        d->L[i] = i;
        d->T[i] = static_cast<int16_t>(i);
        d->M[i] = d->C[i] = d->Y[i] = d->Z[i] = static_cast<int16_t>(i);
        std::memset(d->X[i], 'n', 32);  // round4(30)
    }
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(d->L[i], i);
        EXPECT_EQ(d->Z[i], i);
        EXPECT_EQ(d->X[i][31], 'n');
    }
    EXPECT_EQ(d->X[1] - d->X[0], 32);
    // zovldau takes the pointer's address but leaves the caller's pointer as it was.
    zovldau(&d);
    EXPECT_NE(d, nullptr) << "the caller's pointer keeps its value";
    xSQLDA* none = nullptr;
    // A null descriptor is accepted and gives 0, and a negative count makes zovldal return null.
    EXPECT_EQ(zovldau(&none), 0);
    EXPECT_EQ(zovldal(-1, 0, 0), nullptr);
}

}  // namespace
