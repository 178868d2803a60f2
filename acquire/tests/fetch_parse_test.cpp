// Output layouts of fetch exits, the word reader, and the reading of an exit's lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "acquire/fetch_exit.h"
#include "acquire/result_sets.h"
#include "runtime/exec.h"
#include "testing/case_names.h"
#include "testing/exit_cursor.h"
#include "testing/log_capture.h"

namespace {

using exit_test::ExitCursor;

// A result set of character columns of the given lengths.
_anchorDBdata* result_set_of(_anchorDBX* a, std::vector<int> lengths) {
    _anchorDBdata* d = DB_DATA_init(a, nullptr, 1);
    _columnData* c = COLUMN_DATA_init(d, static_cast<int>(lengths.size()));
    int at = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        c[i].type = c[i].conv_type = 1;
        c[i].length = c[i].width = lengths[i];
        c[i].offset = at;
        at += lengths[i];
    }
    d->maxRowSize = at + 1;
    return d;
}

struct ParseCase {
    const char* what;
    int format;
    const char* line;
    int filled;
    std::vector<std::string> values;  // each column's value text (length from the row entry)
};

class Layouts : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Layouts, LineToColumnValues) {
    const ParseCase& k = GetParam();
    _anchorDBX* a = DBX_init(nullptr, nullptr, nullptr);
    _anchorDBdata* d = result_set_of(a, {3, 8, 4});
    std::string line = k.line;
    int filled = 0;
    switch (k.format) {
        case 1:
            filled = syntaxParsing(nullptr, d, line.data());
            break;
        case 2:
            filled = simpleParsing(nullptr, d, line.data());
            break;
        case 3:
            filled = tabbedParsing(nullptr, d, line.data());
            break;
        case 5:
            filled = cformatParsing(nullptr, d, line.data());
            break;
    }
    EXPECT_EQ(filled, k.filled);
    _rowData* row = ROW_DATA_get_first(d);
    if (k.values.empty()) {
        EXPECT_EQ(row, nullptr);  // a line that fills nothing adds no row
    } else {
        ASSERT_NE(row, nullptr);
        for (size_t i = 0; i < k.values.size(); ++i)
            EXPECT_EQ(std::string(row->col[i].value, static_cast<size_t>(row->col[i].length)),
                      k.values[i])
                << "column " << i;
    }
    DBX_free(a);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layouts,
    ::testing::Values(ParseCase{"words", 2, "ab  cdef ghi", 3, {"ab", "cdef", "ghi"}},
                      ParseCase{"quoted_blank_comma", 2, "x \"a b, c\" y", 3, {"x", "a b, c", "y"}},
                      ParseCase{"commas", 2, "1,2 , 3", 3, {"1", "2", "3"}},
                      ParseCase{"cut_to_column", 2, "abcdef", 1, {"abc"}},
                      ParseCase{"unclosed_quote", 2, "a 'b c d", 2, {"a", "'b c d"}},
                      ParseCase{"empty_line", 2, "", 0, {}},
                      ParseCase{"blank_line", 2, "   ", 0, {}},
                      ParseCase{
                          "fixed_width", 1, "abcdefghijklmno", 3, {"abc", "defghijk", "lmno"}},
                      ParseCase{"fixed_short_line", 1, "abcde", 3, {"abc", "de", " "}},
                      ParseCase{"tabbed", 3, "a b\tc\t", 3, {"a b", "c", " "}},
                      ParseCase{"tabbed_short", 3, "abcd", 3, {"abc", " ", " "}},
                      ParseCase{"whole_line", 5, "hi there  ", 3, {"hi", "hi there", "hi t"}}),
    case_names(&ParseCase::what));

TEST(WordReader, EndEmptyAndQuotes) {
    char text[] = "a, 'b c'  \"\"";
    parsed_word w{text, nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(u_getWord(&w), 1);
    EXPECT_EQ(w.start[0], 'a');
    ASSERT_EQ(u_getWord(&w), 3);
    EXPECT_EQ(std::string(w.start, 3), "b c");
    EXPECT_EQ(w.quoted, 1);
    EXPECT_EQ(u_getWord(&w), 0);  // an empty quoted word
    EXPECT_EQ(u_getWord(&w), -1);
    EXPECT_EQ(u_getWord(&w), -1);
}

// The word rule read byte by byte: white space skipped, then one comma and the white space
// behind it; a quoted word to its closing quote (quotes left out), else to the end keeping
// its quote; any other word to white space, a comma or the end, the byte that ended it
// passed over. In the C locale, as the tests run.
std::vector<std::string> words_by_rule(const std::string& t) {
    auto space = [](char ch) { return std::strchr(" \t\n\v\f\r", ch) != nullptr && ch != '\0'; };
    std::vector<std::string> out;
    size_t p = 0;
    for (;;) {
        while (p < t.size() && space(t[p])) ++p;
        if (p < t.size() && t[p] == ',') {
            ++p;
            while (p < t.size() && space(t[p])) ++p;
        }
        if (p >= t.size()) return out;
        if (t[p] == '\'' || t[p] == '"') {
            const size_t close = t.find(t[p], p + 1);
            if (close == std::string::npos) {
                out.push_back(t.substr(p));
                return out;
            }
            out.push_back(t.substr(p + 1, close - p - 1));
            p = close + 1;
            continue;
        }
        size_t q = p;
        while (q < t.size() && !space(t[q]) && t[q] != ',') ++q;
        out.push_back(t.substr(p, q - p));
        p = q + 1;
    }
}

// Lines of every length up to 90 bytes (words across and at the ends of 16-byte groups, the
// last word in a line's final bytes), of every separator, quotes, and bytes above 0x7f
// (letters in the C locale), give the words of the rule.
TEST(WordReader, LongAndShortLinesOfEveryByteClassFollowTheRule) {
    const char alphabet[] = "abcdefgh \t\n\v\f\r,'\"\xe9\xa0";
    const size_t letters = sizeof alphabet - 1;
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int n = 0; n < 3000; ++n) {
        const size_t len = static_cast<size_t>(n % 91);
        std::string line;
        for (size_t i = 0; i < len; ++i) {
            // Mostly letters, so that long words occur too.
            const uint32_t r = next();
            line += r % 3 != 0 ? alphabet[r % 8] : alphabet[r % letters];
        }
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        parsed_word w{text.data(), nullptr, nullptr, nullptr, 0};
        std::vector<std::string> got;
        for (int len2; (len2 = u_getWord(&w)) >= 0;)
            got.emplace_back(w.start, static_cast<size_t>(len2));
        ASSERT_EQ(got, words_by_rule(line)) << "line " << n << ": [" << line << "]";
    }
}

// Output lines as a runner returns them.
r_exec_chain* chain_of(const std::vector<std::string>& lines) {
    r_exec_chain* head = nullptr;
    r_exec_chain** tail = &head;
    for (const std::string& l : lines) {
        *tail = u_new_r_chain(l.c_str(), static_cast<int32_t>(l.size()));
        tail = &(*tail)->next;
    }
    return head;
}

TEST(ExitLines, SkipAndStopCountDataLinesOnlyAndRelayMessages) {
    LogCapture log;
    ExitCursor x("SKIPPER", {{"V", 30, 1}}, 5, 0, "true");
    curs* c = x.get();
    c->start_after = 2;
    c->stop_after = 3;
    static fetchExitGlobal g;
    g = fetchExitGlobal{};
    setCurs4exit(&g, c, "20260101000000", c->fetch_exit);
    g.results = chain_of({"one", "ABC1234W warned here", "two", "three", "ABCD1234E failed there",
                          "->XYZ9876E data after all", "four", "five"});
    EXPECT_EQ(parseCmdResults(&g), 3);
    EXPECT_EQ(g.results, nullptr);
    auto* d = static_cast<_anchorDBdata*>(c->db_data);
    std::vector<std::string> got;
    for (_rowData* r = ROW_DATA_get_first(d); r; r = ROW_DATA_get_next(r))
        got.emplace_back(r->col[0].value, static_cast<size_t>(r->col[0].length));
    EXPECT_EQ(got, (std::vector<std::string>{"three", "XYZ9876E data after all", "four"}));
    // Message lines are relayed to the log and never become rows.
    EXPECT_TRUE(log.has("ABC1234W warned here"));
    EXPECT_TRUE(log.has("ABCD1234E failed there"));
}

// An output line that does not fit the columns (a value from which its number column reads
// no number or another number than the line's, fields missing, fields left over) is stored
// as read, and the run says so once: the first such line by its place among every line the
// command printed, what did not fit, and how many more did not. The columns: A CHAR(4), N a
// number 8 wide (read as a double, or as INT! or FLOAT! by `convert`), B CHAR(4).
struct FitCase {
    const char* what;
    int format;
    std::vector<std::string> lines;
    const char* said;  // after "output line ", or "" when every line fits
    int16_t convert = CONV_NONE;
    std::vector<int32_t> empty_before = {};  // empty lines printed before each line
    int16_t start_after = 0;
};

class ExitFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ExitFit, WhatDoesNotFitIsSaidOncePerRun) {
    const FitCase& k = GetParam();
    LogCapture log;
    ExitCursor x("FIT", {{"A", 4, 1}, {"N", 8, 2}, {"B", 4, 1}}, k.format, 0, "true");
    curs* c = x.get();
    for (columns* col = c->insert_columns; col != nullptr; col = col->next)
        if (col->orig_type == 2) {
            col->data_type = 2;  // described as a number, as a script exit's select does
            col->oracle_len = 8;
            col->convert = k.convert;
        }
    c->start_after = k.start_after;
    static fetchExitGlobal g;
    g = fetchExitGlobal{};
    setCurs4exit(&g, c, "20260101000000", c->fetch_exit);
    g.results = chain_of(k.lines);
    size_t i = 0;
    for (r_exec_chain* e = g.results; e != nullptr && i < k.empty_before.size(); e = e->next)
        e->emptyBefore = k.empty_before[i++];
    EXPECT_EQ(parseCmdResults(&g), static_cast<int>(k.lines.size()) - k.start_after);
    const std::string text = log.text();
    const size_t first = text.find("FXR4036W");
    if (k.said[0] == '\0') {
        EXPECT_EQ(first, std::string::npos) << text;
        return;
    }
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("FXR4036W", first + 1), std::string::npos) << text;
    EXPECT_TRUE(log.has("Fetch exit of cursor FIT: output line " + std::string(k.said) + "\n"))
        << text;
}

constexpr int16_t kInt = CONV_INT;
constexpr int16_t kFloat = CONV_FLOAT;

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitFit,
    ::testing::Values(
        FitCase{"words_fit", 2, {"ab 12 cd", " ab  -1.5e3  'c d' ", "ab +.5 cd\r"}, ""},
        FitCase{"words_trailing_letters",
                2,
                {"ab 12x cd"},
                "1 \"ab 12x cd\" does not fit the columns (read as another number: N '12x' as "
                "12); its row is kept as read"},
        FitCase{"words_not_a_number",
                2,
                {"ab x12 cd"},
                "1 \"ab x12 cd\" does not fit the columns (not a number: N 'x12'); its row is "
                "kept as read"},
        FitCase{"words_missing",
                2,
                {"ab"},
                "1 \"ab\" does not fit the columns (fields missing: N, B); its row is kept as "
                "read"},
        FitCase{"words_left_over",
                2,
                {"ab 1 cd 'e f' g"},
                "1 \"ab 1 cd 'e f' g\" does not fit the columns (fields left over: ''e f' g'); "
                "its row is kept as read"},
        FitCase{"words_the_first_of_three_and_a_count",
                2,
                {"ab 1 cd", "ab x", "ab 1 cd ef", "ab 2 cd", "ab"},
                "2 \"ab x\" does not fit the columns (not a number: N 'x'; fields missing: B); "
                "its row is kept as read; 2 more lines of this run do not fit"},
        // The forms an INT! column holds as the line's own number: a sign, digits, blanks
        // around them, and a number it reads in part that is the same integer.
        FitCase{"int_fits",
                2,
                {"ab -42 cd", "ab +7 cd", "ab 99999999 cd", "ab 007 cd", "ab -1234567 cd",
                 "ab 3.0 cd", "ab 1e0 cd"},
                "",
                kInt},
        // ... and those it reads as another number or as none: each its own run.
        FitCase{"int_exponent",
                2,
                {"ab 1e3 cd"},
                "1 \"ab 1e3 cd\" does not fit the columns (read as another number: N '1e3' as "
                "1); its row is kept as read",
                kInt},
        FitCase{"int_awk_large_number",
                2,
                {"ab 1.04858e+06 cd"},
                "1 \"ab 1.04858e+06 cd\" does not fit the columns (read as another number: N "
                "'1.04858e+06' as 1); its row is kept as read",
                kInt},
        FitCase{"int_hexadecimal",
                2,
                {"ab 0x10 cd"},
                "1 \"ab 0x10 cd\" does not fit the columns (read as another number: N '0x10' "
                "as 0); its row is kept as read",
                kInt},
        FitCase{"int_fraction",
                2,
                {"ab 3.7 cd"},
                "1 \"ab 3.7 cd\" does not fit the columns (read as another number: N '3.7' as "
                "3); its row is kept as read",
                kInt},
        FitCase{"int_nan_and_inf",
                2,
                {"ab nan cd", "ab inf cd"},
                "1 \"ab nan cd\" does not fit the columns (not a number: N 'nan'); its row is "
                "kept as read; 1 more line of this run does not fit",
                kInt},
        FitCase{"int_two_signs",
                2,
                {"ab +-5 cd"},
                "1 \"ab +-5 cd\" does not fit the columns (not a number: N '+-5'); its row is "
                "kept as read",
                kInt},
        // A FLOAT! column (and a number column without a prefix) reads what strtod reads. (The
        // column holds 8 characters: a longer value is cut, to the same number here, to
        // another below.)
        FitCase{"float_fits",
                2,
                {"ab 1e3 cd", "ab 0x10 cd", "ab nan cd", "ab -inf cd", "ab 1.5e+06 cd", "ab +5 cd",
                 "ab 1e-310 cd", "ab 1.0000000000 cd"},
                "",
                kFloat},
        FitCase{"float_trailing_letters",
                2,
                {"ab 12abc cd"},
                "1 \"ab 12abc cd\" does not fit the columns (read as another number: N '12abc' "
                "as 12); its row is kept as read",
                kFloat},
        FitCase{"float_out_of_range",
                2,
                {"ab 1e999 cd", "ab 1e-999 cd"},
                "1 \"ab 1e999 cd\" does not fit the columns (read as another number: N '1e999' "
                "as inf); its row is kept as read; 1 more line of this run does not fit",
                kFloat},
        // Cut to the column's 8 characters, the value is another number.
        FitCase{"number_cut_to_the_column",
                2,
                {"ab 1.2345678901 cd"},
                "1 \"ab 1.2345678901 cd\" does not fit the columns (read as another number: N "
                "'1.2345678901' as 1.234567); its row is kept as read"},
        FitCase{"tabs_fit", 3, {"ab\t12\tcd", "ab\t12\tcd\t", "ab\t\tcd", "a\t3\tb\r"}, ""},
        FitCase{"tabs_blanks_around_an_integer", 3, {"ab\t 7 \tcd", "ab\t-3  \tcd\r"}, "", kInt},
        FitCase{"tabs_missing_and_not_a_number",
                3,
                {"ab\t1 2"},
                "1 \"ab\\t1 2\" does not fit the columns (read as another number: N '1 2' as 1; "
                "fields missing: B); its row is kept as read"},
        FitCase{"tabs_left_over",
                3,
                {"ab\t1\tcd", "ab\t1\tcd\tef\tgh"},
                "2 \"ab\\t1\\tcd\\tef\\tgh\" does not fit the columns (fields left over: "
                "'ef\\tgh'); its row is kept as read"},
        // The place of a line counts every line the command printed, empty ones, skipped
        // ones and message lines too.
        FitCase{"line_number_counts_empty_lines",
                3,
                {"h1\th2", "\tx\t\t"},
                "3 \"\\tx\\t\\t\" does not fit the columns (not a number: N 'x'); its row is "
                "kept as read",
                kInt,
                {0, 1},
                1},
        FitCase{"line_number_after_empty_lines_at_the_start",
                2,
                {"ab 1 cd", "ab 1 cd", "ab y cd"},
                "7 \"ab y cd\" does not fit the columns (not a number: N 'y'); its row is kept "
                "as read",
                CONV_NONE,
                {2, 0, 2}},
        FitCase{"fixed_fit", 1, {"ab  12      cd", "ab  12      cd      "}, ""},
        FitCase{
            "fixed_blanks_around_an_integer", 1, {"ab     7    cd", "ab  -7      cd\r"}, "", kInt},
        FitCase{"fixed_missing",
                1,
                {"ab  12"},
                "1 \"ab  12\" does not fit the columns (fields missing: B); its row is kept as "
                "read"},
        FitCase{"fixed_not_a_number_and_left_over",
                1,
                {"ab  1x      cd  zz"},
                "1 \"ab  1x      cd  zz\" does not fit the columns (read as another number: N "
                "'1x' as 1; fields left over: 'zz'); its row is kept as read"},
        FitCase{"fixed_exponent_into_an_integer",
                1,
                {"ab  1e3     cd"},
                "1 \"ab  1e3     cd\" does not fit the columns (read as another number: N "
                "'1e3' as 1); its row is kept as read",
                kInt},
        FitCase{"whole_line_number", 5, {"42", "42\r"}, ""},
        FitCase{"whole_line_integer_fraction",
                5,
                {"4.5"},
                "1 \"4.5\" does not fit the columns (read as another number: N '4.5' as 4); its "
                "row is kept as read",
                kInt},
        FitCase{"whole_line_text",
                5,
                {"up 3 days"},
                "1 \"up 3 days\" does not fit the columns (not a number: N 'up 3 day'); its "
                "row is kept as read"}),
    case_names(&FitCase::what));

}  // namespace
