// What zemcoll says, as a user reads its log, of what was written in the definition files
// and is not used: text after a statement's ";", an evaluation the file leaves without
// "end;", a cursor of a class the collector process does not serve, a block without a row
// limit; what it reads whatever a line's length (a long comment, a long text after a ";",
// a CRLF line); and what it says when it refuses a start for a word or a data-set file.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testing/zemcoll_tds.h"

namespace {

const char* const kScenario = zemcoll_tds::one_row_scenario;

std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// The line of the log that begins with id, from after its time: "(HHMMSS) " is 9 characters
// after the 8 of the id and its letter's blank. Empty when there is none.
std::string said(const std::string& log, const std::string& id) {
    const size_t at = log.find(id + " (");
    if (at == std::string::npos) return "";
    const std::string line = log.substr(at, log.find('\n', at) - at);
    return line.size() > 18 ? line.substr(18) : "";
}

// A comment line longer than any statement, and a line of exactly 16000 characters (its
// statement behind blanks) ended by CR LF: both read as before the limit on lines was set.
const std::string kLongComment = "; " + std::string(20000, '-') + "\n";
std::string crlf_line(const std::string& statement) {
    return std::string(16000 - statement.size(), ' ') + statement + "\r\n";
}

// Every definition file holds what a user may write and the collector does not use; the
// collector starts, and each such thing is named with its file and line.
TEST(DefinitionWarnings, WhatIsNotUsedIsNamedWithItsFileAndLine) {
    const std::string processes =
        kLongComment +
        "process collector;\n"
        "  type ctlib;\n"
        "  interval 60;  continuous Y;\n"  // line 4: continuous is not read
        "  class 1;\n  sleep 1;\nprocess ulv;\n  type local;\n  interval 60;\n  class 1;\n"
        "process evaluator;\n  type local;\n  interval 60;\n  class 1;\nend;\n";
    const std::string cursors = kLongComment +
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
                                "  class 3;\n"  // line 13: no collector serves it
                                "end;\n";
    const std::string dictionary =
        kLongComment + "name SITE;\n  type CHAR(16); initial\ttest;\n" + "  initial test;\nend;\n";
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
    const std::string log = coll.output();
    const auto file = [&](const char* name) { return canonical(coll.dir() + "/" + name); };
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
    };
    for (const auto& l : lines) EXPECT_EQ(said(log, l.id), l.text) << log;
    // The text after a ";" is shown by its beginning; a second such line of the same
    // statement's kind is named on its own line.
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
    ASSERT_EQ(coll.probe({"-n", "1", "RQ3", "RQ"}, out), 0) << out;
    EXPECT_NE(out.find("Cursor:RQ3, Rows:0"), std::string::npos) << out;
    EXPECT_NE(out.find("Cursor:RQ, Rows:1"), std::string::npos) << out;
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
        EXPECT_EQ(said(log, k.id), text) << log;
    }
}

}  // namespace

#endif
