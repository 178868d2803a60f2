// What zemcoll says about definition input it cannot or should not read: a file that is no
// regular file, a line without end, a number with a stray character, a name found unknown
// once the files are read, a condition term that cannot be bound.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/file_text.h"
#include "testing/zemcoll_tds.h"

namespace {

namespace fs = std::filesystem;

const char* const kScenario = zemcoll_tds::one_row_scenario;
const std::string kCursors = std::string(zemcoll_tds::rq_block) + "end;\n";

const char* const kProcessesWithEvaluator = zemcoll_tds::processes_with_evaluator;

enum class kind { fifo, device, directory, zeros };

// Puts in place of `file` what the case names; zeros: 1 GB of zero bytes (a sparse file).
void replace(const std::string& dir, const std::string& file, kind k) {
    const std::string path = dir + "/" + file;
    fs::remove(path);
    switch (k) {
        case kind::fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case kind::device:
            fs::create_symlink("/dev/zero", path);
            break;
        case kind::directory:
            fs::create_directory(path);
            break;
        case kind::zeros:
            std::ofstream(path).close();
            ASSERT_EQ(truncate(path.c_str(), 1L << 30), 0);
            break;
    }
}

struct input_case {
    const char* name;
    const char* file;
    kind what;
    const char* said;  // the message, as its line begins
    bool starts;       // the collector goes on to its schedule
};

// Every definition file and a data-set file: refused with its name (or its line), at once,
// without the start-up waiting on a FIFO or reading a device without end.
TEST(DefinitionInput, FilesThatAreNotTextAreRefusedWithTheirName) {
    const input_case cases[] = {
        {"cursor file FIFO", "zemcoll.ctl", kind::fifo, "UOI0035E", false},
        {"trace file FIFO", "zemtrac.ctl", kind::fifo, "UOI0035E", true},
        {"trace file /dev/zero", "zemtrac.ctl", kind::device, "UOI0035E", true},
        {"process file directory", "zemproc.ctl", kind::directory, "UOI0035E", false},
        {"dictionary FIFO", "zemdict.ctl", kind::fifo, "UOI0035E", false},
        {"evaluation file FIFO", "zemeval.ctl", kind::fifo, "UOI0035E", false},
        {"data set FIFO", "DS.ULV", kind::fifo, "CAT1936E", false},
        {"cursor file of 1 GB of zero bytes", "zemcoll.ctl", kind::zeros, "PCC0307E", false},
        {"process file of 1 GB of zero bytes", "zemproc.ctl", kind::zeros, "PPC0772E", false},
        {"dictionary of 1 GB of zero bytes", "zemdict.ctl", kind::zeros, "PDC2057E", false},
        {"trace file of 1 GB of zero bytes", "zemtrac.ctl", kind::zeros, "PTC4632E", true},
        {"evaluation file of 1 GB of zero bytes", "zemeval.ctl", kind::zeros, "PEV1252E", false},
        {"data set of 1 GB of zero bytes", "DS.ULV", kind::zeros, "CAT1937E", false},
    };
    const std::string ds_cursors = std::string(zemcoll_tds::rq_block) +
                                   "cursor DSC;\n  INSERT !DS;\n  insert_select select name, "
                                   "num from t1;\n  interval 60;\n  limit 10;\n  class 1;\nend;\n";
    for (const input_case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string file = k.file;
        zemcoll_tds::Collector coll;
        std::string error;
        const auto begun = std::chrono::steady_clock::now();
        const bool started =
            coll.start(kScenario, file == "DS.ULV" ? ds_cursors : kCursors, false, 1, error,
                       {{"zemproc.ctl", kProcessesWithEvaluator},
                        {"zemeval.ctl",
                         "eval E;\n  cursor RQ;\n  column NUM;\n  operator >;\n  value 5;\n"
                         "end;\n"}},
                       [&](const std::string& dir) { replace(dir, file, k.what); });
        EXPECT_EQ(started, k.starts) << error;
        if (!started) {
            EXPECT_NE(coll.wait_exit(30), -1);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(25));
        const std::string log = coll.output();
        const size_t said = log.find(k.said);
        ASSERT_NE(said, std::string::npos) << log;
        const std::string line = log.substr(said, log.find('\n', said) - said);
        if (k.what == kind::zeros)
            EXPECT_NE(line.find("Line 1 "), std::string::npos) << line;
        else
            EXPECT_NE(line.find(file + " is not a regular file"), std::string::npos) << line;
        if (std::string(k.said).starts_with("P")) {
            const size_t next = log.find('\n', said) + 1;
            EXPECT_NE(log.find("PCW0010I", next), std::string::npos) << log;
            EXPECT_NE(log.find(file + ", line 1", next), std::string::npos) << log;
        }
        if (started) {
            EXPECT_TRUE(coll.stop(error)) << error;
        }
    }
}

// Names looked up once the files are read, a number with a stray character and a term of an
// `if` that names no column: each message names its statement's file and line. One case for
// each pass that binds a clause once the files are read.
TEST(DefinitionInput, MistakesFoundAfterReadingNameTheirStatement) {
    // A dictionary entry for the virtual cursor VT that the load case fills.
    const std::vector<std::pair<std::string, std::string>> with_total = {
        {"zemdict.ctl",
         "name SITE;\n  type CHAR(16);\n  initial test;\nname TOT;\n  type INTEGER;\nend;\n"}};
    const struct {
        const char* name;
        const char* statement;  // on line 9, in cursor RQ2
        const char* said;
        bool starts;
        const char* where = ", line 9, cursor RQ2";  // the place named after the message
        const char* more = "";                       // cursors after RQ2
        std::vector<std::pair<std::string, std::string>> files = {};
    } cases[] = {
        {"unknown pre_cursor", "  pre_cursor NOSUCH;", "PPR3120E", false},
        {"unknown iterator", "  iterate NOSUCH;", "PIT3135E", false},
        {"unknown base cursor", "  base NOSUCH on NUM -> NUM;", "PBA3300E", false},
        {"unknown decode column", "  decode NOCOL = 'a' , 'b';", "PDE3900E", false},
        {"stray character in a number", "  samples 2O;", "PCC0626W", true},
        {"in_list of an unknown column", "  in_list L1 using NOCOL;", "PIN3260E", false},
        {"math of an unknown variable", "  math NUM NOVAR + 1;", "PMA3475E", false},
        {"column_exit of an unknown column", "  column_exit NOCOL R_JUSTIFY;", "PCE4190E", false},
        {"iterate_where of an unknown column", "  iterate_where NOCOL > 0;\n  iterate RQ;",
         "PIT4485E", false},
        {"age_to an unknown cursor", "  age_to NOSUCH;", "PAG3690E", false},
        {"virtual cursor of columns the dictionary lacks", "  virtual;", "PVT2185E", false,
         ", line 8, cursor RQ2"},
        {"load condition on an unknown column", "  load COUNT NAME -> VT.TOT WHERE NOCOL = 'a';",
         "PDE4215E", false, ", line 9, cursor RQ2",
         "cursor VT;\n  INSERT INTO VT (TOT) VALUES (:INT!TOT);\n  virtual;\n", with_total},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        zemcoll_tds::Collector coll;
        std::string error;
        const std::string cursors = std::string(zemcoll_tds::rq_block) +
                                    "cursor RQ2;\n  INSERT INTO RQ2 (NAME, NUM) VALUES (:NAME, "
                                    ":INT!NUM);\n" +
                                    k.statement +
                                    "\n  insert_select select name, num from t1;\n  interval "
                                    "60;\n  limit 10;\n  class 1;\n" +
                                    k.more + "end;\n";
        const bool started = coll.start(kScenario, cursors, false, 1, error, k.files);
        EXPECT_EQ(started, k.starts) << error;
        if (!started) {
            EXPECT_NE(coll.wait_exit(30), -1);
        }
        const std::string log = coll.output();
        const std::string file = fs::canonical(coll.dir() + "/zemcoll.ctl").string();
        const size_t said = log.find(k.said);
        ASSERT_NE(said, std::string::npos) << log;
        const std::string place = "In " + file + k.where;
        if (k.starts) {
            // A warning names its place on its own line, and the value read stays 2.
            EXPECT_NE(log.substr(said, log.find('\n', said) - said)
                          .find(place + ": the value 2O is read as 2"),
                      std::string::npos)
                << log;
            EXPECT_TRUE(coll.stop(error)) << error;
            continue;
        }
        const size_t next = log.find('\n', said) + 1;
        EXPECT_EQ(log.substr(next, log.find('\n', next) - next).substr(18), place) << log;
    }
}

// A number with characters after it, in each definition file that reads numbers: read as
// before (the collector starts on it) and warned of with its file, line and word. The process
// file refuses such a number, as it always has, with its place.
TEST(DefinitionInput, ANumberWithAStrayCharacterIsNamedInEveryFile) {
    const std::string dictionary =
        "name SITE;\n  type CHAR(16);\n  initial test;\nname TAG;\n  type CHAR(12x);\nend;\n";
    const std::string evaluations =
        "eval E;\n  cursor RQ;\n  column NUM;\n  operator >;\n  value 5x;\nend;\n";
    auto cursor_after_rq = [](const std::string& statement) {
        return std::string(zemcoll_tds::rq_block) +
               "cursor RQ2;\n  INSERT INTO RQ2 (NAME, NUM) VALUES (:NAME, :INT!NUM);\n" +
               statement + "\n  insert_select select name, num from t1;\n  interval 60;\n" +
               "  class 1;\nend;\n";
    };
    const struct {
        const char* name;
        const char* file;  // where the number is
        std::string cursors;
        std::vector<std::pair<std::string, std::string>> files;
        const char* said;   // the message
        const char* where;  // its place, past the file name
        const char* value;  // the word and the value read, as the warning says them
        bool starts;
    } cases[] = {
        {"dictionary length",
         "zemdict.ctl",
         kCursors,
         {{"zemdict.ctl", dictionary}},
         "PDC2137W",
         ", line 5, name TAG",
         "the value 12x is read as 12",
         true},
        {"evaluation value",
         "zemeval.ctl",
         kCursors,
         {{"zemproc.ctl", kProcessesWithEvaluator}, {"zemeval.ctl", evaluations}},
         "PEV1340W",
         ", line 5, eval E",
         "the value 5x is read as 5",
         true},
        {"set_len length",
         "zemcoll.ctl",
         cursor_after_rq("  set_len NAME 8x;"),
         {},
         "PCC0626W",
         ", line 9, cursor RQ2",
         "the value 8x is read as 8",
         true},
        {"a value with no digit",
         "zemcoll.ctl",
         cursor_after_rq("  limit l0;"),
         {},
         "PCC0626W",
         ", line 9, cursor RQ2",
         "the value l0 holds no digit and is read as 0",
         true},
        {"cursor time window",
         "zemcoll.ctl",
         cursor_after_rq("  mon_fri_start 08O0;"),
         {},
         "PCC0626W",
         ", line 9, cursor RQ2",
         "the value 08O0 is read as 800",
         true},
        {"process interval",
         "zemproc.ctl",
         kCursors,
         {{"zemproc.ctl",
           "process collector;\n  type ctlib;\n  interval 6O;\n  continuous Y;\n  class 1;\n"
           "end;\n"}},
         "PPC1086E",
         ", line 3, process collector",
         "Invalid interval value (6O)",
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        zemcoll_tds::Collector coll;
        std::string error;
        const bool started = coll.start(kScenario, k.cursors, false, 1, error, k.files);
        EXPECT_EQ(started, k.starts) << error;
        if (!started) {
            EXPECT_NE(coll.wait_exit(30), -1);
        }
        const std::string log = coll.output();
        const std::string place =
            "In " + fs::canonical(coll.dir() + "/" + k.file).string() + k.where;
        const size_t said = log.find(k.said);
        ASSERT_NE(said, std::string::npos) << log;
        const std::string line = log.substr(said, log.find('\n', said) - said);
        EXPECT_NE(line.find(k.value), std::string::npos) << line;
        if (k.starts) {
            EXPECT_NE(line.find(place + ": " + k.value), std::string::npos) << line;
            EXPECT_TRUE(coll.stop(error)) << error;
        } else {
            const size_t next = log.find('\n', said) + 1;
            EXPECT_EQ(log.substr(next, log.find('\n', next) - next).substr(18), place) << log;
        }
    }
}

// A column of an `if` that its cursor does not have: named once, with cursor and column,
// however many passes try the condition again.
TEST(DefinitionInput, AFailingIfTermIsNamedOncePerCondition) {
    zemcoll_tds::Collector coll;
    coll.interval = 1;
    std::string error;
    const std::string cursors = std::string(zemcoll_tds::rq_block) +
                                "cursor RQ2;\n  INSERT INTO RQ2 (NAME, NUM) VALUES (:NAME, "
                                ":INT!NUM);\n  insert_select select name, num from t1;\n"
                                "  if RQ.NOCOL > 23;\n  limit 10;\n  endif;\n  interval 1;\n"
                                "  limit 5;\n  class 1;\nend;\n";
    ASSERT_TRUE(coll.start(kScenario, cursors, false, 1, error)) << error;
    ASSERT_TRUE(coll.wait_for("CSL0015E", 30)) << coll.output();
    // Three passes more.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // The log file alone: standard output echoes its errors.
    const std::string log = coll.log();
    const size_t said = log.find("CSL0015E");
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_NE(log.substr(said, log.find('\n', said) - said).find("failed on RQ.NOCOL"),
              std::string::npos)
        << log;
    EXPECT_EQ(said, log.rfind("CSL0015E")) << log;
    EXPECT_EQ(log.find("INT0052E"), log.rfind("INT0052E")) << log;
    ASSERT_TRUE(coll.stop(error)) << error;
}

}  // namespace

#endif
