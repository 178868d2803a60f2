#include "defs/statement_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "defs/tokenizer.h"
#include "runtime/trace.h"
#include "testing/log_capture.h"
#include "testing/trace_levels.h"

namespace {

// Reads every statement of a file text; each statement is returned with its padding, a
// failure as "<error>", and "<pending>" when text without ";" remained at the end.
std::vector<std::string> statements(const std::string& file_text) {
    FILE* f = fmemopen(const_cast<char*>(file_text.data()), file_text.size(), "r");
    statement_reader r;
    statement_reader_init(&r, f, "pcc0305", "pcc0306");
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
        char* end = nullptr;
        int rc = read_statement(&r, &end);
        if (rc == 0) {
            if (r.pending) out.push_back("<pending>");
            break;
        }
        if (rc < 0) {
            out.push_back("<error>");
            continue;
        }
        EXPECT_EQ(std::string(end), "    ");
        EXPECT_EQ(this_start, buffer);
        out.push_back(buffer);
    }
    statement_reader_close(&r);
    std::fclose(f);
    return out;
}

using list = std::vector<std::string>;

TEST(StatementReader, FramesStatements) {
    struct c {
        const char* file;
        list want;
    } cases[] = {
        {"cursor a;\ninterval 10;\n", {"cursor a    ", "interval 10    "}},
        {"insert into t\n   values (1);\n", {"insert into t values (1)    "}},
        {";; note\n; comment\nend;\n", {"end    "}},
        {"a\n  ;\n", {"a     "}},
        {" ;x\n", {"    "}},
        {"a; b;\nc;\n", {"a    ", "c    "}},
        {";;\n;a;\nb;", {"b    "}},
        {"a\r\nb;\r\n", {"a b    "}},
        {"a\tb;", {"a\tb    "}},
        {"\n\nend;", {"  end    "}},
        {"end", {"<pending>"}},
        {"", {}},
    };
    for (const c& k : cases) EXPECT_EQ(statements(k.file), k.want) << k.file;
}

TEST(StatementReader, ResetsStatementState) {
    parens = 3;
    failed = 1;
    EXPECT_EQ(statements("x;"), list{"x    "});
    EXPECT_EQ(parens, 0);
    EXPECT_EQ(failed, 0);
}

TEST(StatementReader, KeepsLongLinesWhole) {
    std::string sql = "select " + std::string(600, 'c') + " from t";
    EXPECT_EQ(statements("script " + sql + ";\n"), list{"script " + sql + "    "});
}

TEST(StatementReader, RefusesStatementsLongerThanTheBuffer) {
    LogCapture log;
    std::string fits(sizeof_buffer - 5, 'x');
    EXPECT_EQ(statements(fits + ";"), list{fits + "    "});

    std::string over(sizeof_buffer - 4, 'x');
    EXPECT_EQ(statements(over + ";\nnext;\n"), (list{"<error>", "next    "}));
    EXPECT_TRUE(log.has("longer than 15995 bytes"));
    // Spread over many lines, and unfinished at the end of the file.
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += std::string(99, 'y') + "\n";
    EXPECT_EQ(statements(lines), list{"<error>"});
}

// A zero byte cannot be carried by a statement: the statement is refused on the line of
// the byte, and the reader goes on after that statement's ";".
TEST(StatementReader, RefusesAStatementHoldingAZeroByte) {
    const struct {
        std::string file;
        list want;
        const char* said;
    } cases[] = {
        {std::string("a X") + '\0' + "Y;\nc;\n", {"<error>", "c    "}, "Line 1 "},
        {std::string("a\nb ") + '\0' + "\nc;\nd;\n", {"<error>", "d    "}, "Line 2 "},
        {std::string("; comment ") + '\0' + "\nc;\n", {"c    "}, nullptr},
    };
    for (const auto& k : cases) {
        LogCapture log;
        EXPECT_EQ(statements(k.file), k.want);
        if (k.said != nullptr)
            EXPECT_TRUE(log.has(std::string(k.said) + "holds a character that cannot be read"))
                << log.text();
        else
            EXPECT_FALSE(log.has("cannot be read")) << log.text();
    }
}

TEST(StatementReader, TracesLinesButNotDoubleSemicolonOnes) {
    LogCapture log;
    {
        zovtest::trace_levels levels;
        levels.something(1);
        statements(";; hidden\n; shown comment\nend;\n");
    }
    std::string text = log.text();
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("shown comment"), std::string::npos);
    EXPECT_NE(text.find("end;"), std::string::npos);
}

}  // namespace

namespace {

// A line is read piece by piece, whatever its length: a comment line is dropped whole, the
// text after a ";" is dropped (and kept to be shown), and only the text that becomes a
// statement is held to the statement's limit, reported on the line where it passes it.
TEST(StatementReader, ReadsLinesOfAnyLengthPieceByPiece) {
    const std::string over(def_line_max + 1, 'x');
    const std::string fits(sizeof_buffer - 5 - 5, 'x');
    const struct {
        const char* name;
        std::string file;
        list want;
        const char* said;  // the message, or null for none
    } cases[] = {
        {"statement line",
         "a;\n" + over + ";\nb;\n",
         {"a    ", "<error>", "b    "},
         "Statement starting at line 2 is longer than 15995 bytes"},
        {"its ; after the limit",
         over + " tail;\nb;\n",
         {"<error>", "b    "},
         "Statement starting at line 1 is longer"},
        {"inside a statement",
         "a\n" + over + "\nc;\nd;\n",
         {"<error>", "d    "},
         "Statement starting at line 1 is longer"},
        {"comment line", ";" + over + "\nb;\n", {"b    "}, nullptr},
        {"comment inside a statement", "a\n;" + over + "\nc;\nd;\n", {"a c    ", "d    "}, nullptr},
        {"line not read", ";;" + over + "\nb;\n", {"b    "}, nullptr},
        {"text after the ;", "a; " + over + "\nb;\n", {"a    ", "b    "}, nullptr},
        {"blanks before a statement",
         std::string(def_line_max * 2, ' ') + "a;\n",
         {"a    "},
         nullptr},
        {"CRLF line of the limit",
         "     " + fits + ";    \r\nb;\r\n",
         {fits + "    ", "b    "},
         nullptr},
        {"zero bytes, the statement skipped to its ;",
         std::string(def_line_max + 1, '\0') + "\nb;\nc;\n",
         {"<error>", "c    "},
         "Line 1 holds a character that cannot be read (0x00) at column 1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture log;
        EXPECT_EQ(statements(k.file), k.want);
        if (k.said != nullptr)
            EXPECT_TRUE(log.has(k.said)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
    }
}

// What a line held after its statement's ";": its first characters, blanks around them
// taken off, and whether there was more.
TEST(StatementReader, KeepsTheTextAfterTheSemicolonToShow) {
    const struct {
        std::string file;
        std::string kept;
        bool more;
    } cases[] = {
        {"  interval 10; limit 1;\n", "limit 1;", false},
        {"a;   \t \r\n", "", false},
        {"a;\n", "", false},
        {"a; \tb\t \n", "b", false},
        {"a; " + std::string(def_dropped_max, 'y') + "z\n", std::string(def_dropped_max, 'y'),
         true},
        {"a; b" + std::string(def_line_max * 2, ' ') + "\n", "b", false},
    };
    for (const auto& k : cases) {
        FILE* f = fmemopen(const_cast<char*>(k.file.data()), k.file.size(), "r");
        statement_reader r;
        statement_reader_init(&r, f, "pcc0305", "pcc0306");
        char* end = nullptr;
        EXPECT_EQ(read_statement(&r, &end), 1) << k.file;
        EXPECT_EQ(std::string(r.dropped, r.dropped_len), k.kept) << k.file;
        EXPECT_EQ(r.dropped_more, k.more) << k.file;
        statement_reader_close(&r);
        std::fclose(f);
    }
}

// A stream of `first` and then `size` zero bytes without a newline, produced as it is read.
FILE* zero_stream(off64_t size, char first = '\0') {
    static off64_t left;
    static char head;
    left = size;
    head = first;
    cookie_io_functions_t io{};
    io.read = [](void*, char* buf, size_t n) -> ssize_t {
        const size_t give = static_cast<size_t>(std::min<off64_t>(left, static_cast<off64_t>(n)));
        std::memset(buf, 0, give);
        if (give > 0 && head != '\0') {
            buf[0] = head;
            head = '\0';
        }
        left -= static_cast<off64_t>(give);
        return static_cast<ssize_t>(give);
    };
    return fopencookie(nullptr, "r", io);
}

long peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// 256 MB on one line, read in the reader's own area, so the peak memory of the process stays
// where it was: zero bytes are refused once, on their line; a comment line is dropped.
TEST(StatementReader, ReadsAnEndlessLineInBoundedMemory) {
    for (const char first : {'\0', ';'}) {
        SCOPED_TRACE(first == ';' ? "comment" : "zero bytes");
        FILE* f = zero_stream(256L << 20, first);
        ASSERT_NE(f, nullptr);
        LogCapture log;
        const long before = peak_kb();
        statement_reader r;
        statement_reader_init(&r, f, "pcc0305", "pcc0306", "pcc0307");
        char* end = nullptr;
        if (first == '\0') {
            EXPECT_EQ(read_statement(&r, &end), -1);
        }
        EXPECT_EQ(read_statement(&r, &end), 0);
        statement_reader_close(&r);
        std::fclose(f);
        EXPECT_LT(peak_kb() - before, 32L * 1024);
        const std::string text = log.text();
        if (first == '\0') {
            EXPECT_EQ(text.find("PCC0307E"), text.rfind("PCC0307E")) << text;
            EXPECT_TRUE(log.has("Line 1 holds a character that cannot be read (0x00) at column 1"))
                << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

}  // namespace
