/*
 * Exercises the conversion of values into fixed-width fields and the lists that hold result sets
 * and their rows. A table of text cases runs convertData into a buffer prefilled with '~' and
 * compares every byte, so both the written bytes and the untouched ones are checked. Other tests
 * cover text to binary, numbers to text, and formatColumn. The result-set tests build a set with
 * DB_DATA_init, describe its columns with COLUMN_DATA_init before any ROW_DATA_init, and free it
 * with freeDBresults, where 'r' drops the rows and 'a' drops everything.
 */
#include "acquire/result_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "defs/xsqlda.h"
#include "model/cursor.h"
#include "runtime/alloc.h"
#include "testing/case_names.h"
#include "testing/log_capture.h"

namespace {

// ---- convertData -------------------------------------------------------------------------

struct ConvCase {
    // Case name, turned into the gtest parameter name by case_names.
    const char* what;
    // Field length in bytes; the destination gets one more byte, so a NUL written just past the
    // field shows up in the comparison.
    int dlen;
    const char* src;
    // CVD_ bits, combined with '|'.
    int flags;
    // Expected return value. As the cases show, this is the count of characters placed, quotes
    // included ("quote_dq" returns 5 for three characters), capped at dlen ("cut" returns 3). An
    // empty value returns 1 ("empty", "length_zero", "length_nul_first").
    int result;
    std::string field;  // dlen + 1 bytes after the call ('~' where nothing was written)
    int slen = -1;      // the source's length; -1: up to its NUL
};

class ConvertText : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConvertText, WritesFieldAndReturnsTextLength) {
    const ConvCase& k = GetParam();
    // Prefilled with '~' so that bytes convertData leaves alone stay visible; the extra byte at
    // index dlen catches the terminating NUL or its absence.
    std::string dest(static_cast<size_t>(k.dlen) + 1, '~');
    // Destination type 1 and source type 1 here: text to text.
    EXPECT_EQ(convertData(k.dlen, dest.data(), 1, k.slen, k.src, 1, k.flags), k.result);
    EXPECT_EQ(dest, k.field);
}

// Worked example: "pad" puts "ab" into 5 bytes as "ab" plus three blanks and a NUL, returning 2.
// "plain" writes "ab\0" and leaves three '~'. In the quote cases the quote character depends on
// the text: '"' when it has none, '\'' when it holds '"', a tab when it holds both. Text without a
// blank gets no quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertText,
    ::testing::Values(
        ConvCase{"pad", 5, "ab", CVD_PAD, 2, std::string("ab   \0", 6)},
        ConvCase{"plain", 5, "ab", 0, 2, std::string("ab\0~~~", 6)},
        ConvCase{"right", 5, "ab", CVD_RIGHT, 2, std::string("   ab\0", 6)},
        ConvCase{"cut", 3, "abcdef", CVD_PAD, 3, std::string("abc\0", 4)},
        ConvCase{"empty", 3, "", CVD_PAD, 1, std::string("   \0", 4)},
        ConvCase{"trim", 5, "ab  \t", CVD_PAD | CVD_TRIM, 2, std::string("ab   \0", 6)},
        ConvCase{"quote_dq", 7, "a b", CVD_PAD | CVD_QUOTE, 5, std::string("\"a b\"  \0", 8)},
        ConvCase{"quote_sq", 7, "a \"b", CVD_QUOTE, 6, std::string("'a \"b'\0~", 8)},
        ConvCase{"quote_tab", 8, "a' \"b", CVD_QUOTE, 7, std::string("\ta' \"b\t\0~", 9)},
        ConvCase{"quote_cut", 5, "abc def", CVD_QUOTE, 5, std::string("\"abc\"\0", 6)},
        ConvCase{"quote_right", 7, "a b", CVD_RIGHT | CVD_QUOTE, 5, std::string("  \"a b\"\0", 8)},
        ConvCase{"no_blank_no_quote", 5, "ab", CVD_QUOTE, 2, std::string("ab\0~~~", 6)},
        ConvCase{"no_nul", 4, "ab", CVD_PAD | CVD_NONUL, 2, std::string("ab  ~", 5)},
        // With a length: the value ends there, or at a NUL before it.
        ConvCase{"length_pad", 5, "abcdef", CVD_PAD, 2, std::string("ab   \0", 6), 2},
        ConvCase{"length_plain", 5, "abcdef", 0, 3, std::string("abc\0~~", 6), 3},
        ConvCase{"length_cut", 3, "abcdef", CVD_PAD, 3, std::string("abc\0", 4), 5},
        ConvCase{"length_nul_inside", 5, "ab\0cd", CVD_PAD, 2, std::string("ab   \0", 6), 5},
        ConvCase{"length_zero", 3, "abc", CVD_PAD, 1, std::string("   \0", 4), 0},
        ConvCase{"length_nul_first", 3, "\0bc", 0, 1, std::string(" \0~~", 4), 3},
        ConvCase{"length_no_field", 0, "abc", CVD_PAD, 0, std::string("\0", 1), 3},
        ConvCase{"length_no_nul", 4, "ab", CVD_PAD | CVD_NONUL, 2, std::string("ab  ~", 5), 2},
        ConvCase{"length_right", 5, "abc", CVD_RIGHT, 2, std::string("   ab\0", 6), 2}),
    case_names(&ConvCase::what));

// Same exponent text into a numeric destination: sizes 1, 2 and 4 return 0 and log a warning with
// the value, while size 8 stores a double.
TEST(ConvertData, TextWithExponentIsANumberOnlyForEightBytes) {
    LogCapture log;
    char dest[16] = {};
    for (int dlen : {1, 2, 4}) {
        EXPECT_EQ(convertData(dlen, dest, 2, -1, "1.5e3", 1, 0), 0) << dlen;
    }
    EXPECT_TRUE(log.has("DIU4030W"));
    EXPECT_TRUE(log.has("Value:1.5e3(e)"));
    ASSERT_EQ(convertData(8, dest, 2, -1, "1.5e3", 1, 0), 8);
    double v;
    // Copied out with memcpy because dest is a char array with no alignment for double.
    std::memcpy(&v, dest, 8);
    EXPECT_DOUBLE_EQ(v, 1500.0);
}

// Text into a numeric destination picks the binary size from dlen. At 2, " -42" becomes an int16
// despite its leading blank. At 3 it writes 4 bytes and returns 4, and slen 3 limits "123456" to
// "123".
TEST(ConvertData, TextToBinarySizes) {
    char dest[8] = {};
    ASSERT_EQ(convertData(2, dest, 2, -1, " -42", 1, 0), 2);
    int16_t s;
    std::memcpy(&s, dest, 2);
    EXPECT_EQ(s, -42);
    ASSERT_EQ(convertData(3, dest, 2, 3, "123456", 1, 0), 4);  // other lengths: 4 bytes
    int32_t i;
    std::memcpy(&i, dest, 4);
    EXPECT_EQ(i, 123);
}

// An int32 of 42 with source type 2 becomes "    0042" in 8 bytes, blank-filled on the left, and
// returns 4. CVD_LEFTNUM starts the same digits at byte 0.
TEST(ConvertData, NumberToTextIsRightAlignedUnlessLeftAsked) {
    int32_t v = 42;
    char dest[9];
    std::memset(dest, '~', sizeof dest);
    EXPECT_EQ(convertData(8, dest, 1, 4, reinterpret_cast<const char*>(&v), 2, 0), 4);
    EXPECT_EQ(std::string(dest, 9), std::string("    0042\0", 9));
    std::memset(dest, '~', sizeof dest);
    EXPECT_EQ(convertData(8, dest, 1, 4, reinterpret_cast<const char*>(&v), 2, CVD_LEFTNUM), 4);
    EXPECT_EQ(std::string(dest, 5), std::string("0042\0", 5));
}

// The return counts the separator as well: "ab" padded to 5 plus ' ' gives 6, "  07" plus a tab
// gives 5. A separator of 0 adds nothing, so "07" with CVD_LEFTNUM returns 2.
TEST(FormatColumn, TextNumberAndSeparator) {
    char out[32];
    EXPECT_EQ(formatColumn(5, out, 2, "ab", 1, ' ', CVD_PAD), 6);
    EXPECT_STREQ(out, "ab    ");
    int16_t n = 7;
    EXPECT_EQ(formatColumn(4, out, 2, reinterpret_cast<const char*>(&n), 2, '\t', 0), 5);
    EXPECT_STREQ(out, "  07\t");
    EXPECT_EQ(formatColumn(4, out, 2, reinterpret_cast<const char*>(&n), 2, 0, CVD_LEFTNUM), 2);
    EXPECT_STREQ(out, "07");
    EXPECT_EQ(formatColumn(5, out, 3, "a b", 1, 0, CVD_QUOTE), 5);
    EXPECT_STREQ(out, "\"a b\"");
}

// ---- anchors, result sets, rows -----------------------------------------------------------

// A result set of two character columns of 3 and 5 bytes.
_anchorDBdata* two_columns(_anchorDBX* a) {
    // The set is created under anchor a and, as the next test checks, becomes a->current.
    _anchorDBdata* d = DB_DATA_init(a, nullptr, 1);
    _columnData* c = COLUMN_DATA_init(d, 2);
    std::strcpy(c[0].name, "A");
    c[0].type = c[0].conv_type = 1;
    c[0].length = c[0].width = 3;
    std::strcpy(c[1].name, "B");
    c[1].type = c[1].conv_type = 1;
    c[1].length = c[1].width = 5;
    // Column B starts right after A's 3 bytes; ROW_DATA_init points each row's col[1].value there.
    c[1].offset = 3;
    // Row buffer size: the 8 column bytes plus one.
    d->maxRowSize = 9;
    return d;
}

// freeDBresults with 'r' empties the row list but keeps the column descriptions, so rows can be
// added again without describing the columns anew.
TEST(ResultSets, RowsTakeColumnPlacesAndFreeKeepsColumns) {
    _anchorDBX* a = DBX_init(nullptr, nullptr, nullptr);
    _anchorDBdata* d = two_columns(a);
    EXPECT_EQ(a->current, d);
    EXPECT_EQ(DB_DATA_get_first_c(a), d);
    _rowData* r1 = ROW_DATA_init(d);
    _rowData* r2 = ROW_DATA_init(d);
    EXPECT_EQ(d->rows_held, 2);
    EXPECT_EQ(d->has_rows, 1);
    // Each column's value points into the row's own buffer at the column's offset.
    EXPECT_EQ(r1->col[1].value, r1->buffer + 3);
    EXPECT_EQ(r1->col[1].length, 5);
    EXPECT_EQ(r1->col[0].indicator, 1);
    EXPECT_EQ(ROW_DATA_get_first(d), r1);
    EXPECT_EQ(ROW_DATA_get_next(r1), r2);
    // ROW_DATA_get_nth counts from 1, so 2 is the second row made.
    EXPECT_EQ(ROW_DATA_get_nth(d, 2), r2);

    freeDBresults(d, 'r');
    EXPECT_EQ(ROW_DATA_get_first(d), nullptr);
    EXPECT_EQ(d->rows_held, 0);
    EXPECT_EQ(d->has_rows, 0);
    ASSERT_NE(d->Acoldata, nullptr);  // the next run reuses the descriptions
    EXPECT_EQ(d->ncols, 2);
    _rowData* r3 = ROW_DATA_init(d);
    // The counter restarts after the rows were freed: the first new row makes it 1.
    EXPECT_EQ(d->counter, 1);
    // Frees the only row, r3, and returns what followed it: nothing.
    EXPECT_EQ(ROW_DATA_freeFirst_getNext(d), nullptr);
    (void)r3;
    DBX_free(a);
}

// Rows made after others were freed start as new ones do, whatever the freed rows held and
// whatever their size: a buffer of the set's own size, zero-filled.
TEST(ResultSets, RowsAfterFreedRowsAreZeroFilledAtTheirOwnSize) {
    _anchorDBX* a = DBX_init(nullptr, nullptr, nullptr);
    _anchorDBdata* small = two_columns(a);
    _anchorDBdata* wide = two_columns(a);
    // Only this set's column B grows, to 300 bytes, with a 304-byte buffer, so buffers of 9 and
    // 304 bytes are freed in turn.
    wide->Acoldata[1].length = 300;
    wide->maxRowSize = 304;
    for (int run = 0; run < 3; ++run) {
        // Small, wide, small: each set gets rows right after the other size's rows were freed,
        // three runs over.
        for (_anchorDBdata* d : {small, wide, small}) {
            std::vector<_rowData*> rows;
            for (int i = 0; i < 4; ++i) rows.push_back(ROW_DATA_init(d));
            for (_rowData* r : rows) {
                ASSERT_EQ(r->ncols, 2);
                EXPECT_EQ(r->col[1].value, r->buffer + 3);
                EXPECT_EQ(r->col[1].length, d->Acoldata[1].length);
                const std::string zeros(static_cast<size_t>(d->maxRowSize), '\0');
                EXPECT_EQ(std::string(r->buffer, zeros.size()), zeros);
                // Filling the whole maxRowSize with 'x' leaves a row buffer that a later row would
                // show as nonzero if it were handed on unchanged; a shorter buffer would make this
                // an overrun.
                std::memset(r->buffer, 'x', zeros.size());  // the whole buffer is the row's
            }
            freeDBresults(d, 'r');
        }
    }
    DBX_free(a);
}

TEST(ResultSets, FamilyReusesAnEmptiedSetWhateverItsType) {
    // Made with no anchor and no family: the set is its own top.
    _anchorDBdata* top = DB_DATA_init(nullptr, nullptr, 1);
    EXPECT_EQ(top->top, top);
    COLUMN_DATA_init(top, 1);
    ROW_DATA_init(top);
    // A family member is reused only when its type matches or it holds no rows; top has rows of
    // type 1, so type 2 gets a new set.
    _anchorDBdata* second = DB_DATA_init(nullptr, top, 2);  // top holds rows of type 1
    EXPECT_NE(second, top);
    EXPECT_EQ(second->top, top);
    EXPECT_EQ(DB_DATA_get_last_r(top), second);
    EXPECT_EQ(DB_DATA_get_next(top, 's'), second);
    EXPECT_EQ(DB_DATA_get_prior(second, 's'), top);
    // Same type: top comes back even though it holds rows.
    EXPECT_EQ(DB_DATA_init(nullptr, top, 1), top);  // same type
    ROW_DATA_init(second);
    freeDBresults(top, 'r');
    // After its rows were freed, top is taken for type 7 and its type is overwritten.
    EXPECT_EQ(DB_DATA_init(nullptr, top, 7), top);  // emptied: reused for any type
    EXPECT_EQ(top->type, 7);
    // Frees second out of top's family and returns the set before it.
    EXPECT_EQ(DB_DATA_freeCurrent_getPrior(top, second), top);
    EXPECT_EQ(DB_DATA_get_last_r(top), top);
    freeDBresults(top, 'a');  // ASan: nothing left behind
}

TEST(ResultSets, AnchorListsItsSetsInCreationOrder) {
    _anchorDBX* a = DBX_init(nullptr, nullptr, nullptr);
    _anchorDBdata* d1 = DB_DATA_init(a, nullptr, 1);
    _anchorDBdata* d2 = DB_DATA_init(a, nullptr, 1);
    EXPECT_NE(d1, d2);
    // Both 'c' and 'C' walk the anchor's list; d2 follows d1 in the order they were made.
    EXPECT_EQ(DB_DATA_get_next(d1, 'c'), d2);
    EXPECT_EQ(DB_DATA_get_prior(d2, 'C'), d1);
    EXPECT_EQ(a->current, d2);
    // The set is freed by DBX_free with a row still in it.
    ROW_DATA_init(d2);
    DBX_free(a);
}

TEST(ColumnDescriptions, FromADescriptorAndFromCursorColumns) {
    LogCapture log;
    // A descriptor for three columns; S holds the names, C the name lengths, L the lengths, T the
    // types.
    xSQLDA* x = zovldal(3, 0, 0);
    x->F = 3;
    char n0[] = "NAME_LONGER_THAN_THIRTY_ONE_CHARS_X", n1[] = "NUM", n2[] = "ODD";
    char* names[] = {n0, n1, n2};
    const int16_t types[] = {1, 2, 7};
    for (int i = 0; i < 3; ++i) {
        x->S[i] = names[i];
        x->C[i] = static_cast<int16_t>(std::strlen(names[i]));
        x->L[i] = 10 + i;
        x->T[i] = types[i];
    }
    _anchorDBdata* d = DB_DATA_init(nullptr, nullptr, 1);
    EXPECT_EQ(sqlda_2_column_data(x, d), 3);
    // The name is kept to 31 characters.
    EXPECT_EQ(std::string(d->Acoldata[0].name), std::string(n0, 31));
    EXPECT_EQ(d->Acoldata[1].type, 2);
    // Type 2 gets width 4 whatever its length L (11).
    EXPECT_EQ(d->Acoldata[1].width, 4);
    // Offset 10 is column 0's length.
    EXPECT_EQ(d->Acoldata[1].offset, 10);
    // 10 + 11 plus one byte, as in two_columns; the type-7 column's 12 bytes are not counted.
    EXPECT_EQ(d->maxRowSize, 22);  // the odd type takes no room
    EXPECT_TRUE(log.has("FXR1205E"));
    freeDBresults(d, 'a');
    zovldau(&x);

    curs* c = curs_new();
    columns* a = columns_new();
    std::strcpy(a->col_name, "A");
    a->col_name_ll = 1;
    a->len = 5;
    a->oracle_len = 7;
    a->orig_type = 2;
    a->data_type = 2;
    columns* b = columns_new();
    std::strcpy(b->col_name, "B");
    b->col_name_ll = 1;
    b->len = 3;
    b->data_type = 1;
    a->next = b;
    c->insert_columns = a;
    _anchorDBdata* e = DB_DATA_init(nullptr, nullptr, 1);
    EXPECT_EQ(convert_2_column_data(c, e), 2);
    // The width comes from oracle_len (7), not len (5).
    EXPECT_EQ(e->Acoldata[0].width, 7);
    EXPECT_EQ(e->Acoldata[0].source_type, 2);
    // B's offset is A's len, 5; maxRowSize is 5 + 3 plus one.
    EXPECT_EQ(e->Acoldata[1].offset, 5);
    EXPECT_EQ(e->maxRowSize, 9);
    freeDBresults(e, 'a');
    // The columns and cursor are built by hand above, so they are freed by hand with U_FREE.
    U_FREE(a);
    U_FREE(b);
    U_FREE(c);
}

TEST(ResultSets, PrintsRowsThroughTheLogAndFreesThem) {
    LogCapture log;
    _anchorDBX* a = DBX_init(nullptr, nullptr, nullptr);
    _anchorDBdata* d = two_columns(a);
    _rowData* r = ROW_DATA_init(d);
    // Each length becomes the returned character count, 1 and 3, not the padded field width.
    r->col[0].length = convertData(3, r->col[0].value, 1, -1, "x", 1, CVD_PAD);
    r->col[1].length = convertData(5, r->col[1].value, 1, -1, "y z", 1, CVD_PAD);
    // Rows print through the log as "row (n)", then each value without its padding, each followed
    // by a tab; the printed rows are freed, so the list is empty afterwards.
    EXPECT_EQ(formatDBDataRow(d, 14), 0);
    EXPECT_TRUE(log.has("row (1) x\ty z\t")) << log.text();
    EXPECT_EQ(ROW_DATA_get_first(d), nullptr);
    // With no rows left, the call returns 1 and logs MSU1010E.
    EXPECT_EQ(formatDBDataRow(d, 7), 1);
    EXPECT_TRUE(log.has("MSU1010E"));
    DBX_free(a);
}

}  // namespace
