// What zemcoll says, as a user reads its log, of what was written in the definition files
// and is not used or not read as meant: text after a statement's ";", an evaluation the file
// leaves without "end;", a cursor of a class the collector process does not serve, a block
// without a row limit, a tab inside a cursor name, a fetch exit's output that does not fit
// its columns; what it reads whatever a line's length (a long comment, a long text after a
// ";", a CRLF line); what it says when it refuses a start for a word or a data-set file; and
// that the example set, as shipped and with CR LF line ends, is read without a warning.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/zemcoll_tds.h"

namespace {

const char* const kScenario = zemcoll_tds::one_row_scenario;

std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// The texts of the log's lines that begin with id, from after their time: "(HHMMSS) " is 9
// characters after the 8 of the id and its letter's blank.
std::vector<std::string> said(const std::string& log, const std::string& id) {
    std::vector<std::string> texts;
    for (size_t at = log.find(id + " ("); at != std::string::npos;
         at = log.find(id + " (", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        texts.push_back(line.size() > 18 ? line.substr(18) : "");
    }
    return texts;
}
bool said(const std::string& log, const std::string& id, const std::string& text) {
    for (const std::string& t : said(log, id))
        if (t == text) return true;
    return false;
}

// A comment line longer than any statement, and a line of exactly 16000 characters (its
// statement behind blanks) ended by CR LF: both read as before the limit on lines was set.
const std::string kLongComment = "; " + std::string(20000, '-') + "\n";
std::string crlf_line(const std::string& statement) {
    return std::string(16000 - statement.size(), ' ') + statement + "\r\n";
}

// A cursor whose rows come from the command's output by the layout, kept in the history;
// `more` holds further statements of its block.
std::string exit_block(const std::string& name, const std::string& exit, const std::string& columns,
                       const std::string& script, const std::string& more = "") {
    const std::string values = std::regex_replace(columns, std::regex("([A-Z0-9]+)!"), "");
    return "cursor " + name + ";\n  INSERT INTO " + name + " (" + values +
           ") VALUES (:" + std::regex_replace(columns, std::regex(", "), ", :") +
           ");\n  fetch_exit " + exit + ";\n  script " + script + ";\n  insert_select SELECT " +
           values + " FROM script;\n  interval 60;\n  limit 10;\n  class 1;\n" + more +
           "  history;\n";
}

// Every definition file holds what a user may write and the collector does not use; the
// collector starts, and each such thing is named with its file and line.
TEST(DefinitionWarnings, WhatIsNotUsedIsNamedWithItsFileAndLine) {
    const std::string processes =
        kLongComment +
        "process collector;\n"
        "  type ctlib;\n"
        "  interval 60;  continuous Y;\n"  // line 4: continuous is not read
        "  class 1;\n  sleep 1;\n"
        // Served before the request server, which waits for requests till the next collection.
        "process historian;\n  type local;\n  interval 1;\n  class 1;\n"
        "process ulv;\n  type local;\n  interval 60;\n  class 1;\n"
        "process evaluator;\n  type local;\n  interval 60;\n  class 1;\nend;\n";
    const std::string cursors =
        kLongComment +
        "cursor RQ;\n"  // line 2
        "  INSERT INTO RQ (NAME, NUM) VALUES (:NAME, :INT!NUM);\n"
        "  insert_select select name, num from t1;\n"
        "  interval 60; limit 100;\n"  // line 5: the limit is lost
        "  class 1; ; " +
        std::string(300, 'x') + "\n" + crlf_line("show_row;") +
        "cursor RQ3;\n"  // line 8
        "  INSERT INTO RQ3 (NAME, NUM) VALUES (:NAME, :INT!NUM);\n"
        "  insert_select select name, num from t1;\n"
        "  interval 60;\n  limit 10;\n"
        "  class 3;\n"         // line 13: no collector serves it
        "cursor LOAD\tAVG;\n"  // line 14: the tab is part of the name
        "  INSERT INTO LOADAVG (NAME, NUM) VALUES (:NAME, :INT!NUM);\n"
        "  insert_select select name, num from t1;\n"
        "  interval 60;\n  limit 10;\n  class 1;\n  history;\n" +
        exit_block("FXF", "fetchx2t60", "FLOAT!L1, FLOAT!L2", "echo abc def ghi jkl") +
        exit_block("FXM", "fetchx2", "FLOAT!M1, FLOAT!M2, M3, INT!M4", "echo 1.5") +
        exit_block("FXT", "fetchx3", "T1, INT!T2", "printf 'x\\t12y\\tz\\n'") +
        exit_block("FXW", "fetchx1", "W1, W2", "echo abcdefghij") +
        exit_block("FXOK", "fetchx2", "M3, FLOAT!L1, INT!M4", "echo \"'a b' -2.5e3 7\"") + "end;\n";
    const std::string dictionary =
        kLongComment + "name SITE;\n  type CHAR(16); initial\ttest;\n" + "  initial test;\n" +
        "name L1;\n  type FLOAT;\nname L2;\n  type FLOAT;\nname M1;\n  type FLOAT;\n"
        "name M2;\n  type FLOAT;\nname M3;\n  type CHAR(8);\nname M4;\n  type INTEGER;\n"
        "name T1;\n  type CHAR(8);\nname T2;\n  type INTEGER;\nname W1;\n  type CHAR(4);\n"
        "name W2;\n  type CHAR(4);\nend;\n";
    const std::string traces = kLongComment + "show_row RQ; trace RQ3;\n" + "end;\n";
    const std::string evaluations = kLongComment + crlf_line("eval E;") +
                                    "  cursor RQ;\n  column NUM;\n  operator >;\n"
                                    "  value 5; ; checked hourly\n";  // line 6; no end
    zemcoll_tds::Collector coll;
    std::string error;
    ASSERT_TRUE(coll.start(kScenario, cursors, false, 1, error,
                           {{"zemproc.ctl", processes},
                            {"zemdict.ctl", dictionary},
                            {"zemtrac.ctl", traces},
                            {"zemeval.ctl", evaluations}}))
        << error;
    // The fetch exits run at the first collection, and the historian writes them after it.
    for (const char* cursor : {"FXF:", "FXM:", "FXT:", "FXW:"})
        EXPECT_TRUE(coll.wait_for(std::string("Fetch exit of cursor ") + cursor, 30)) << cursor;
    const auto history_end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(coll.dir() + "/FXOK.HST").empty() &&
           std::chrono::steady_clock::now() < history_end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = coll.output();
    const auto file = [&](const char* name) { return canonical(coll.dir() + "/" + name); };
    const std::string kept = ") does not fit the columns (";
    const std::string dropped = ": the text after ';' is not read (one statement per line): ";
    const struct {
        const char* id;
        std::string text;
    } lines[] = {
        {"PPC0773W",
         "In " + file("zemproc.ctl") + ", line 4, process collector" + dropped + "continuous Y;"},
        {"PDC2058W",
         "In " + file("zemdict.ctl") + ", line 3, name SITE" + dropped + "initial\\ttest;"},
        {"PCC0308W", "In " + file("zemcoll.ctl") + ", line 5, cursor RQ" + dropped + "limit 100;"},
        {"PCC0370W", "In " + file("zemcoll.ctl") +
                         ", line 2, cursor RQ: Warning, No cursor row limit, "
                         "using 200 rows"},
        {"PCC0702W", "In " + file("zemcoll.ctl") +
                         ", line 13, cursor RQ3: class 3 is not served by the process collector "
                         "(its classes: 0 1): the collector never runs the cursor by its "
                         "interval, and a request gets no rows from it"},
        {"PTC4633W", "In " + file("zemtrac.ctl") + ", line 2" + dropped + "trace RQ3;"},
        {"PEV1253W",
         "In " + file("zemeval.ctl") + ", line 6, eval E" + dropped + "; checked hourly"},
        {"PEV1380W", "In " + file("zemeval.ctl") +
                         ", line 2, eval E: the file ends without 'end;' after this evaluation: "
                         "the evaluation is dropped"},
        {"PCC0451W", "In " + file("zemcoll.ctl") +
                         ", line 14, cursor LOAD\\tAVG: the cursor name holds a control "
                         "character (\\t): it is part of the name, which a request, an "
                         "evaluation or a trace switch must give with it; no history file is "
                         "written for the cursor"},
        {"FXR4036W",
         "Fetch exit of cursor FXF: output line 1 \"abc def ghi jkl\" does not fit "
         "the columns (not a number: L1 'abc', L2 'def'; fields left over: 'ghi "
         "jkl'); its row is kept as read"},
        {"FXR4036W",
         "Fetch exit of cursor FXM: output line 1 \"1.5\" does not fit the columns "
         "(fields missing: M2, M3, M4); its row is kept as read"},
        {"FXR4036W",
         "Fetch exit of cursor FXT: output line 1 \"x\\t12y\\tz\" does not fit "
         "the columns (read as another number: T2 '12y' as 12; fields left over: 'z'); its "
         "row is kept as read"},
        {"FXR4036W",
         "Fetch exit of cursor FXW: output line 1 \"abcdefghij\" does not fit the "
         "columns (fields left over: 'ij'); its row is kept as read"},
    };
    for (const auto& l : lines) EXPECT_TRUE(said(log, l.id, l.text)) << l.text << "\n" << log;
    // Once per run of each cursor that does not fit, and never for the one that does.
    EXPECT_EQ(said(log, "FXR4036W").size(), 4u) << log;
    EXPECT_EQ(log.find("cursor FXOK"), std::string::npos) << log;
    EXPECT_EQ(said(log, "PCC0451W").size(), 1u) << log;
    // The rows are stored as read: the text where a number belongs, in the history too.
    EXPECT_NE(read_file(coll.dir() + "/FXF.HST").find("abc"), std::string::npos) << log;
    EXPECT_NE(read_file(coll.dir() + "/FXOK.HST").find("-2.5e3"), std::string::npos) << log;
    // No file whose name holds a control character, though the cursor runs under its name.
    for (const auto& e : std::filesystem::directory_iterator(coll.dir())) {
        const std::string name = e.path().filename();
        EXPECT_FALSE(std::any_of(name.begin(), name.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20;
        })) << name;
    }
    // The text after a ";" is shown by its beginning; a second such line of the same
    // statement's kind is named on its own line.
    ASSERT_EQ(said(log, "PCC0308W").size(), 2u) << log;
    const size_t second = log.find("PCC0308W", log.find("PCC0308W") + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_NE(
        log.find(", line 6, cursor RQ" + dropped + "; " + std::string(78, 'x') + " ...\n", second),
        std::string::npos)
        << log;
    // No error: the long lines and the CRLF line were read.
    EXPECT_FALSE(std::regex_search(log, std::regex("[A-Z]{3}[0-9]{4}E \\("))) << log;
    // The class is what the warning says: RQ3 is never collected, RQ is.
    std::string out;
    ASSERT_EQ(coll.probe({"-n", "1", "RQ3", "RQ", "LOAD\tAVG"}, out), 0) << out;
    EXPECT_NE(out.find("Cursor:RQ3, Rows:0"), std::string::npos) << out;
    EXPECT_NE(out.find("Cursor:RQ, Rows:1"), std::string::npos) << out;
    EXPECT_NE(out.find("Cursor:LOAD\tAVG, Rows:1"), std::string::npos) << out;
    ASSERT_TRUE(coll.stop(error)) << error;
}

// The values of one row a zovprobe -hex answer dumps, one cursor's: the bytes of the dump
// lines after "*********Cursor:NAME, Rows:1".
std::string dumped_row(const std::string& out, const std::string& cursor) {
    const std::string head = "*********Cursor:" + cursor + ", Rows:1\n";
    size_t at = out.find(head);
    std::string bytes;
    if (at == std::string::npos) return bytes;
    at += head.size();
    static const std::regex line("^UPX0100T [0-9a-f]{3}: ([0-9A-F ]+?) *\\*");
    for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::smatch m;
        const std::string text = out.substr(at, end - at);
        if (!std::regex_search(text, m, line)) break;
        const std::string hex = std::regex_replace(m.str(1), std::regex(" "), "");
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// A fetch exit's number columns as the collector holds them (FLOAT!L1 and INT!I1 of the
// row that zovprobe gets) and what FXR4036W says of them: every value held as another
// number than the line's is told with the number held, none held as written is. A CR LF
// line end is no part of the last column in any layout, in the rows and in the history
// file, and a line of it alone is an empty line; the warning's line number counts every
// line printed, empty ones too.
TEST(DefinitionWarnings, AFetchExitsValuesAreHeldAsItsWarningSays) {
    const struct {
        const char* name;
        const char* exit;
        const char* script;
        const char* line;  // as the warning shows it
        const char* held;  // L1 I1 of the binary row
        const char* said;  // what did not fit, "" when the run fits
    } numbers[] = {
        {"FXN1", "fetchx2", "echo 1e3 1e3", "1e3 1e3", "1000 1",
         "read as another number: I1 '1e3' as 1"},
        {"FXN2", "fetchx2", "echo 0x10 0x10", "0x10 0x10", "16 0",
         "read as another number: I1 '0x10' as 0"},
        {"FXN3", "fetchx2", "echo nan inf", "nan inf", "nan 0", "not a number: I1 'inf'"},
        {"FXN4", "fetchx2", "echo inf nan", "inf nan", "inf 0", "not a number: I1 'nan'"},
        {"FXN5", "fetchx2", "echo 12abc 3.7", "12abc 3.7", "12 3",
         "read as another number: L1 '12abc' as 12, I1 '3.7' as 3"},
        // awk's way of printing a large number.
        {"FXN6", "fetchx2", "echo 1.04858e+06 1.04858e+06", "1.04858e+06 1.04858e+06", "1048580 1",
         "read as another number: I1 '1.04858e+06' as 1"},
        {"FXN7", "fetchx2", "echo +5 -5", "+5 -5", "5 -5", ""},
        {"FXN8", "fetchx2", "echo +-5 -+5", "+-5 -+5", "0 0", "not a number: L1 '+-5', I1 '-+5'"},
        {"FXN9", "fetchx2", "echo 1e999 4294967296", "1e999 4294967296", "inf 2147483647",
         "read as another number: L1 '1e999' as inf, I1 '4294967296' as 2147483647"},
        {"FXN10", "fetchx2", "echo 2.5 42", "2.5 42", "2.5 42", ""},
        // Read in part, but the line's own number.
        {"FXN13", "fetchx2", "echo 3.0 3.0", "3.0 3.0", "3 3", ""},
        // Blanks around a value are no part of it.
        {"FXN11", "fetchx3", "printf ' 7 \\t -8 \\n'", "", "7 -8", ""},
        // A fixed-width number column of a script exit is 4 characters wide.
        {"FXN12", "fetchx1", "printf '1e3 1e3\\n'", "1e3 1e3", "1000 1",
         "read as another number: I1 '1e3' as 1"},
    };
    const struct {
        const char* name;
        const char* exit;
        const char* script;
        std::vector<std::string> rows;  // the history's rows after their time, blanks cut
    } line_ends[] = {
        {"FXCR1", "fetchx1", "printf 'abcdef\\r\\n'", {"abcd ef"}},
        {"FXCR2", "fetchx2", "printf 'ab cd\\r\\n'", {"ab   cd"}},
        {"FXCR3", "fetchx3", "printf 'ab\\tcd\\r\\n\\r\\nef\\tgh\\r\\n'", {"ab   cd", "ef   gh"}},
        {"FXCR4", "fetchx4", "printf 'abcdef\\r\\n'", {"abcd ef"}},
        {"FXCR5", "fetchx5", "printf 'ab\\r\\n'", {"ab   ab"}},
    };
    std::string cursors;
    for (const auto& k : numbers)
        cursors += exit_block(k.name, k.exit, "FLOAT!L1, INT!I1", k.script);
    for (const auto& k : line_ends) cursors += exit_block(k.name, k.exit, "W1, W2", k.script);
    // The first line is skipped, the second is empty: the one that does not fit is line 3.
    cursors += exit_block("FXLN", "fetchx3", "W1, INT!I1", "printf 'h1\\th2\\n\\n\\tx\\t\\t\\n'",
                          "  start_after 1;\n") +
               "end;\n";
    const std::string processes =
        "process collector;\n  type ctlib;\n  interval 60;\n  class 1;\n  sleep 1;\n"
        "process historian;\n  type local;\n  interval 1;\n  class 1;\n"
        "process ulv;\n  type local;\n  interval 60;\n  class 1;\nend;\n";
    const std::string dictionary =
        "name SITE;\n  type CHAR(16);\n  initial test;\nname L1;\n  type FLOAT;\n"
        "name I1;\n  type INTEGER;\nname W1;\n  type CHAR(4);\nname W2;\n  type CHAR(4);\nend;\n";
    zemcoll_tds::Collector coll;
    std::string error;
    ASSERT_TRUE(coll.start(kScenario, cursors, false, 1, error,
                           {{"zemproc.ctl", processes}, {"zemdict.ctl", dictionary}}))
        << error;
    std::vector<std::string> names;
    for (const auto& k : numbers) names.push_back(k.name);
    for (const auto& k : line_ends) names.push_back(k.name);
    names.push_back("FXLN");
    // The historian writes every cursor after the first collection.
    const auto history_end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto all_written = [&] {
        return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
            return !read_file(coll.dir() + "/" + n + ".HST").empty();
        });
    };
    while (!all_written() && std::chrono::steady_clock::now() < history_end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = coll.output();
    std::vector<std::string> words = {"-hex", "-n", "1"};
    for (const auto& k : numbers) words.push_back(k.name);
    std::string out;
    ASSERT_EQ(coll.probe(words, out), 0) << out;
    for (const auto& k : numbers) {
        SCOPED_TRACE(k.name);
        const std::string row = dumped_row(out, k.name);
        ASSERT_EQ(row.size(), 12u) << out;  // the double, then the integer at 8
        double l1;
        int32_t i1;
        std::memcpy(&l1, row.data(), sizeof l1);
        std::memcpy(&i1, row.data() + 8, sizeof i1);
        char held[64];
        std::snprintf(held, sizeof held, "%.17g %d", l1, i1);
        EXPECT_EQ(std::string(held), k.held);
        const std::string about = std::string("Fetch exit of cursor ") + k.name + ":";
        if (k.said[0] == '\0') {
            EXPECT_EQ(log.find(about), std::string::npos) << log;
        } else {
            EXPECT_TRUE(said(log, "FXR4036W",
                             about + " output line 1 \"" + k.line +
                                 "\" does not fit the columns (" + k.said +
                                 "); its row is kept as read"))
                << log;
        }
    }
    for (const auto& k : line_ends) {
        SCOPED_TRACE(k.name);
        const std::string history = read_file(coll.dir() + "/" + k.name + ".HST");
        EXPECT_EQ(history.find('\r'), std::string::npos) << history;
        std::vector<std::string> rows;
        std::istringstream lines(history);
        for (std::string l; std::getline(lines, l);) {
            l = l.size() > 14 ? l.substr(14) : "";
            while (!l.empty() && l.back() == ' ') l.pop_back();
            rows.push_back(l);
        }
        EXPECT_EQ(rows, k.rows) << history;
        EXPECT_EQ(log.find(std::string("Fetch exit of cursor ") + k.name + ":"), std::string::npos)
            << log;
    }
    EXPECT_TRUE(said(log, "FXR4036W",
                     "Fetch exit of cursor FXLN: output line 3 \"\\tx\\t\\t\" does not fit the "
                     "columns (not a number: I1 'x'); its row is kept as read"))
        << log;
    ASSERT_TRUE(coll.stop(error)) << error;
}

// A start refused for what a user wrote: the message shows what the reader met, a tab
// before a keyword as \t, a data-set file by the path it was looked for at and the
// system's reason.
TEST(DefinitionWarnings, ARefusedStartShowsWhatItMet) {
    const struct {
        const char* name;
        std::string cursors;
        const char* id;
        std::string text;  // "FILE" stands for the directory's path
    } cases[] = {
        {"tab before a keyword",
         "cursor RQ;\n  INSERT INTO RQ (NAME, NUM) VALUES (:NAME, :INT!NUM);\n"
         "\tinterval 60;\nend;\n",
         "PCC0315E", "Unknown keyword (\\tinterval)"},
        {"missing data-set file",
         "cursor DSC;\n  INSERT !NOSUCH;\n  insert_select select name, num from t1;\nend;\n",
         "CAT1935E",
         "Can NOT open NOSUCH.ULV as DIR/NOSUCH.ULV: No such file or directory (a data-set file "
         "is read from the current directory)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        zemcoll_tds::Collector coll;
        std::string error;
        EXPECT_FALSE(coll.start(kScenario, k.cursors, false, 1, error));
        EXPECT_EQ(coll.wait_exit(30), 1);
        std::string text = k.text;
        const size_t dir = text.find("DIR");
        if (dir != std::string::npos) text.replace(dir, 3, canonical(coll.dir()));
        const std::string log = coll.output();
        EXPECT_TRUE(said(log, k.id, text)) << log;
    }
}

// The example set as shipped, and the same files with CR LF line ends, read and collected
// against the demo server: no warning and no error, the checks that name mistakes leave
// correct files alone (the fetch exit's df output fits its columns).
TEST(DefinitionWarnings, TheExampleSetGivesNoWarning) {
    const std::string demo = read_file(std::string(EXAMPLES_DIR) + "/demo-server.scn");
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "as shipped");
        std::vector<std::pair<std::string, std::string>> files = zemcoll_tds::example_files(2);
        std::string cursors;
        for (auto& [name, text] : files) {
            if (crlf) text = std::regex_replace(text, std::regex("\n"), "\r\n");
            if (name == "zemcoll.ctl") cursors = text;
        }
        zemcoll_tds::Collector coll;
        std::string error;
        ASSERT_TRUE(coll.start(demo, cursors, false, 2, error, files)) << error;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (coll.batches("commit transaction") < 1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(coll.batches("commit transaction"), 1) << coll.output();
        std::string out;
        ASSERT_EQ(coll.probe({"-n", "1", "DISKFREE"}, out), 0) << out;
        EXPECT_NE(out.find("Cursor:DISKFREE, Rows:1"), std::string::npos) << out;
        const std::string log = coll.log();
        std::smatch m;
        EXPECT_FALSE(std::regex_search(log, m, std::regex("[A-Z]{3,4}[0-9]{4}[WE] \\(.*")))
            << m.str(0) << "\n"
            << log;
        ASSERT_TRUE(coll.stop(error)) << error;
    }
}

}  // namespace

#endif
