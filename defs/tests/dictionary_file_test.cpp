/*
 * Tests the dictionary-file reader, which turns name, type, initial and end statements into
 * entries on the global list headed by dict_anchor, taking initial values from dictionary
 * parameters, environment variables or the text itself. The fixture empties that list and the
 * parameter list before and after each test, adds a fixed set of parameters and sets or unsets two
 * environment variables, so every test starts from the same state. Tests that run several cases
 * free the list after each one. A return of 1 goes with logged errors; 0 with a read that may
 * still log warnings.
 */
#include "defs/dictionary_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "defs/dictionary.h"
#include "model/engine_globals.h"
#include "runtime/trace.h"
#include "testing/def_file_support.h"
#include "testing/dict_parms_list.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

// Entry names in list order, which the tests show to be the order of the file.
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (dictionary* d = dict_anchor; d != nullptr; d = d->next) out.push_back(d->name);
    return out;
}

class DictionaryFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dict_free_all();
        zovtest::free_dict_parms(false);
        // The parameters give a plain value, a quoted one, one missing its closing quote, one
        // naming an unset environment variable, a quoted number and a password value; their names
        // are matched without regard to case, as the -DBUSER case shows.
        add_dict_parm(const_cast<char*>("dbuser"), const_cast<char*>("dbo"));
        add_dict_parm(const_cast<char*>("quoted"), const_cast<char*>("'xyz'"));
        add_dict_parm(const_cast<char*>("open"), const_cast<char*>("'xyz"));
        add_dict_parm(const_cast<char*>("envref"), const_cast<char*>("%ZOV_DICT_UNSET"));
        add_dict_parm(const_cast<char*>("num"), const_cast<char*>("'42'"));
        add_dict_parm(const_cast<char*>("password"), const_cast<char*>("s3cret"));
        // ZOV_DICT_SET gets a known value and ZOV_DICT_UNSET is removed, so the % cases do not
        // depend on the environment the tests run in.
        setenv("ZOV_DICT_SET", "/opt/zov", 1);
        unsetenv("ZOV_DICT_UNSET");
    }
    void TearDown() override {
        dict_free_all();
        zovtest::free_dict_parms(false);
        // PasswordValuesAreNeverTraced turns tracing on; clearing both flags keeps it from
        // reaching later tests.
        trace_all = 0;
        trace_something = 0;
    }
    // A file reads one statement per line: each "; " of the text ends a line.
    static int parse(const std::string& text) {
        return deftest::parse_lines(parse_dict_file, text);
    }
};

const char* const no_initial = nullptr;

TEST_F(DictionaryFile, SingleEntries) {
    // Values written directly in the file come back followed by four blanks whatever the declared
    // length, so CHAR(4) with initial b gives "b" and four blanks, while values taken from a
    // parameter or variable come back unchanged. An -name with no matching parameter and no
    // non-blank default keeps the text itself, "-nosuch". A second initial replaces the first.
    struct c {
        std::string text;
        int rc;
        const char* logged;   // a text the log must hold, or null
        // -envref resolves to a parameter naming an unset variable: the reader logs that it is not
        // found and leaves no initial, unlike %ZOV_DICT_UNSET written directly, which is kept as
        // text.
        const char* initial;  // the first entry's initial value; null: none
        // 0 for character entries and 2 once the entry is numeric by INTEGER, FLOAT or "number Y";
        // a bare "number" leaves it 0.
        int orig_type;
        // INTEGER and FLOAT give 16 with the value right-aligned, so 42 becomes fourteen blanks
        // then 42; sixteen digits fill it exactly and seventeen are refused. On CHAR(5), "number
        // Y" aligns to 5: "   42". CHAR(300) is refused yet keeps 300 and its initial; a duplicate
        // type keeps the first length, 10; after a rejected VARCHAR(10), CHAR(2) sets 2.
        int len;
    } cases[] = {
        // A dictionary parameter, found without regard to case, or the default after it.
        {"name LOGONID; type CHAR(30); initial -dbuser,sa; end;", 0, nullptr, "dbo", 0, 30},
        {"name LOGONID; type CHAR(30); initial -DBUSER,sa; end;", 0, nullptr, "dbo", 0, 30},
        {"name LOGONID; type CHAR(30); initial -logonid,sa; end;", 0, nullptr, "sa", 0, 30},
        {"name LOGONID; type CHAR(30); initial -logonid, 'sa' ; end;", 0, nullptr, "sa", 0, 30},
        {"name X; type CHAR(30); initial -nosuch; end;", 0, nullptr, "-nosuch", 0, 30},
        {"name X; type CHAR(30); initial -nosuch, ' '; end;", 0, nullptr, "-nosuch", 0, 30},
        // An environment variable, directly or through a parameter.
        {"name X; type CHAR(30); initial %ZOV_DICT_SET; end;", 0, nullptr, "/opt/zov", 0, 30},
        {"name X; type CHAR(30); initial %ZOV_DICT_UNSET; end;", 0, nullptr, "%ZOV_DICT_UNSET", 0,
         30},
        {"name X; type CHAR(30); initial %ZOV_DICT_UNSET,fallback; end;", 0, nullptr, "fallback", 0,
         30},
        {"name X; type CHAR(30); initial -envref; end;", 0,
         "Environmental variable ZOV_DICT_UNSET not found", no_initial, 0, 30},
        // Quotes.
        {"name X; type CHAR(30); initial -quoted; end;", 0, nullptr, "xyz", 0, 30},
        {"name X; type CHAR(30); initial -open; end;", 1, "Missing an ending ' in initial value",
         no_initial, 0, 30},
        {"name X; type CHAR(30); initial 'a b'; end;", 0, nullptr, "a b    ", 0, 30},
        {"name X; type CHAR(30); initial 'abc; end;", 1, "Parsing failed : Syntax error",
         no_initial, 0, 30},
        {"name X; type CHAR(30); initial hello; end;", 0, nullptr, "hello    ", 0, 30},
        {"name X; type CHAR(4); initial a; initial b; end;", 0, nullptr, "b    ", 0, 4},
        // Numbers are right-aligned in their field; a type declared after the initial
        // value leaves the text as written.
        {"name N; type INTEGER; initial 42; end;", 0, nullptr, "              42", 2, 16},
        {"name N; type FLOAT; initial -num; end;", 0, nullptr, "              42", 2, 16},
        {"name N; type float; initial '7' ; end;", 0, nullptr, "               7", 2, 16},
        {"name N; initial 42; type INTEGER; end;", 0, nullptr, "42    ", 2, 16},
        {"name N; type integer; initial 1234567890123456; end;", 0, nullptr, "1234567890123456", 2,
         16},
        {"name N; type integer; initial 12345678901234567; end;", 1,
         "Initial value 12345678901234567 is longer than the length 16", no_initial, 2, 16},
        {"name N; type CHAR(5); number; initial 42; end;", 0, nullptr, "42    ", 0, 5},
        {"name N; type CHAR(5); number Y; initial 42; end;", 0, nullptr, "   42", 2, 5},
        // Types and lengths.
        {"name X; type CHARACTER(12); initial a; end;", 0, nullptr, "a    ", 0, 12},
        {"name X; type char (256); initial a; end;", 0, nullptr, "a    ", 0, 256},
        {"name X; type CHAR(300); initial a; end;", 1, "ERR Length of 300 exceeds maximum(256)",
         "a    ", 0, 300},
        {"name X; type CHAR(10); type CHAR(20); end;", 1, "Duplicate data type", no_initial, 0, 10},
        {"name X; type VARCHAR(10); type CHAR(2); end;", 1, "Invalid data type", no_initial, 0, 2},
    };
    // SCOPED_TRACE ties each failure to its text; the list is freed at the end of every pass, so
    // dict_anchor always holds this case's entry.
    for (const c& k : cases) {
        SCOPED_TRACE(k.text);
        LogCapture log;
        EXPECT_EQ(parse(k.text), k.rc) << log.text();
        if (k.logged != nullptr) {
            EXPECT_TRUE(log.has(k.logged)) << log.text();
        }
        // Every read with errors ends its log with this summary.
        if (k.rc != 0) {
            EXPECT_TRUE(log.has("Parsing ended with errors"));
        }
        ASSERT_NE(dict_anchor, nullptr);
        // type is 1 for every case, numeric ones included; only orig_type tells them apart.
        EXPECT_EQ(dict_anchor->type, 1);
        EXPECT_EQ(dict_anchor->orig_type, k.orig_type);
        EXPECT_EQ(dict_anchor->len, k.len);
        // An entry left without an initial value logs that the default is used.
        if (k.initial == nullptr) {
            EXPECT_EQ(dict_anchor->initial, nullptr);
            EXPECT_TRUE(log.has("No Initial value, using default"));
        } else {
            ASSERT_NE(dict_anchor->initial, nullptr);
            EXPECT_EQ(std::string(dict_anchor->initial), k.initial);
        }
        dict_free_all();
    }
}

// An error in the first entry stops the reading, so entry B after it is never added and the list
// stays empty; a first statement other than name, or a 32-character name, does the same.
TEST_F(DictionaryFile, EntriesThatStopTheReading) {
    struct c {
        const char* text;
        const char* logged;
    } cases[] = {
        {"name A; type CHAR; name B; type CHAR(2); end;", "No length given for the data type CHAR"},
        {"name A; type CHAR(0); name B; type CHAR(2); end;", "ERR Length of 0 below minimum(1)"},
        {"name A; type CHAR(-3); name B; type CHAR(2); end;", "ERR Length of -3 below minimum(1)"},
        {"name A; initial x; name B; type CHAR(2); end;", "No data type"},
        {"type CHAR(2); name B; type CHAR(2); end;", "First word must be 'name'"},
        {"initial x; name B; type CHAR(2); end;", "First word must be 'name'"},
        {"name A; typ CHAR(2); name B; type CHAR(2); end;", "Unknown keyword (typ)"},
        {"name ABCDEFGHIJKLMNOPQRSTUVWXYZ012345; type CHAR(2); end;",
         "Name exceeds 31 characters: ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
    };
    for (const c& k : cases) {
        SCOPED_TRACE(k.text);
        LogCapture log;
        EXPECT_EQ(parse(k.text), 1);
        EXPECT_TRUE(log.has(k.logged)) << log.text();
        EXPECT_EQ(names(), std::vector<std::string>{});
        dict_free_all();
    }
}

TEST_F(DictionaryFile, NameOf31CharactersIsAccepted) {
    LogCapture log;
    std::string name(31, 'N');
    EXPECT_EQ(parse("name " + name + "; type CHAR(2); initial x; end;"), 0) << log.text();
    EXPECT_EQ(names(), std::vector<std::string>{name});
}

// The repeat is reported and rc is 1, yet both entries stay on the list.
TEST_F(DictionaryFile, RepeatedNameFailsButBothEntriesAreKept) {
    LogCapture log;
    EXPECT_EQ(parse("name A; type CHAR(2); name A; type CHAR(3); end;"), 1);
    EXPECT_TRUE(log.has("Name previously used"));
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "A"}));
}

// The ";comment" line is skipped, "end B;" closes A and opens B, which takes type CHAR(2), and C,
// with no end after it, is dropped with PDC2185W; the read still returns 0 without the error
// summary.
TEST_F(DictionaryFile, ListIsInFileOrderAndAnOpenEntryAtTheEndIsLost) {
    LogCapture log;
    EXPECT_EQ(parse(";comment\nname A;\n  type CHAR(1);\nend B;\ntype CHAR(2);\n"
                    "name C; type CHAR(3);\n"),
              0)
        << log.text();
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(log.has("PDC2185W")) << log.text();
    EXPECT_TRUE(log.has("ends without 'end;' after entry C: the entry is dropped")) << log.text();
    EXPECT_TRUE(log.has("-- Starting parse of DICT.CTL -- Time: "));
    EXPECT_TRUE(log.has("--  Dict Control Parsing ended at "));
    EXPECT_FALSE(log.has("Parsing ended with errors"));
}

// PW takes its initial from the parameter named password; with tracing on, that parameter's value
// and PW's initial are printed as ***, while USER's initial dbo is printed. A new name statement
// starts USER without an end for PW.
TEST_F(DictionaryFile, PasswordValuesAreNeverTraced) {
    LogCapture log;
    trace_all = 1;
    trace_something = 1;
    EXPECT_EQ(parse("name PW; type CHAR(20); initial -password;\n"
                    "name USER; type CHAR(8); initial -dbuser; end;"),
              0);
    ASSERT_NE(dict_anchor, nullptr);
    EXPECT_EQ(std::string(dict_anchor->initial), "s3cret");  // kept, only hidden
    std::string text = log.text();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_NE(text.find("Parm Name= password, Value= ***"), std::string::npos) << text;
    EXPECT_NE(text.find("Name = PW, Type = 1, len = 20, Initial = ***."), std::string::npos)
        << text;
    EXPECT_NE(text.find("Name = USER, Type = 1, len = 8, Initial = dbo."), std::string::npos)
        << text;
}

// The entry that a missing end statement drops is named with the file it was in, so that
// the cursor that later finds no such entry is traced to the right file; a file that ends
// properly says nothing.
TEST_F(DictionaryFile, AnEntryWithoutEndIsReportedWithItsFile) {
    // One folder serves every case, zemdict.ctl being overwritten each time. "end LAST;" opens
    // entry LAST just as "name LAST;" does, and the file then ends with it open.
    CfgTempDir dir;
    struct Case {
        const char* text;
        std::vector<std::string> kept;
        bool reported;
    } cases[] = {
        {"name A;\ntype CHAR(2);\nend;\n", {"A"}, false},
        {"name A;\ntype CHAR(2);\nname LAST;\ntype INTEGER;\ninitial 5;\n", {"A"}, true},
        {"name A;\ntype CHAR(2);\nend LAST;\n", {"A"}, true},
    };
    for (const Case& c : cases) {
        dict_free_all();
        LogCapture log;
        dir.write("zemdict.ctl", c.text);
        // Read from a real file so the warning can carry its canonical path.
        FILE* f = std::fopen((dir / "zemdict.ctl").c_str(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(parse_dict_file(f), 0) << log.text();
        std::fclose(f);
        EXPECT_EQ(names(), c.kept) << c.text;
        const std::string said = "PDC2185W";
        EXPECT_EQ(log.has(said), c.reported) << log.text();
        if (c.reported) {
            const std::string line = "Dictionary file " +
                                     std::filesystem::canonical(dir / "zemdict.ctl").string() +
                                     " ends without 'end;' after entry LAST: the entry is dropped";
            EXPECT_TRUE(log.has(line)) << log.text();
        }
    }
}

// The warning is about a file that ends: reading that an error stopped, with an entry still
// open, has reported its cause already, and the file may well end with "end;".
TEST_F(DictionaryFile, AnEntryLeftOpenByAnErrorIsNotReportedAsUnended) {
    // An unknown keyword returns 1 and stops the reading with FS_KB open, and no PDC2185W follows.
    // In the third case the final "end" lacks its ";", so FS_KB is never closed and the read
    // returns 0 with the warning.
    const struct {
        const char* text;
        int rc;
        bool warned;
    } cases[] = {
        {"name A; type CHAR(2); initial x; typo 1; name FS_KB; type INTEGER; end;", 1, false},
        {"name A; type CHAR(2); initial x; name FS_KB; typo INTEGER; end;", 1, false},
        // Read to its end, the last statement without its ";": the entry is unended.
        {"name A; type CHAR(2); initial x; name FS_KB; type INTEGER; initial 1; end", 0, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        LogCapture log;
        EXPECT_EQ(parse(k.text), k.rc) << log.text();
        EXPECT_EQ(log.has("PDC2185W"), k.warned) << log.text();
        dict_free_all();
    }
}

TEST_F(DictionaryFile, AnEntryWithoutInitialValueIsNamed) {
    LogCapture log;
    EXPECT_EQ(parse("name FS_KB; type INTEGER; name OTHER; type CHAR(2); initial x; end;"), 0)
        << log.text();
    EXPECT_TRUE(log.has("PDC2095I")) << log.text();
    // The trailing newline makes the match exact, so a longer name starting with FS_KB would not
    // pass.
    EXPECT_TRUE(log.has("No Initial value, using default: FS_KB\n")) << log.text();
    EXPECT_FALSE(log.has("using default: OTHER")) << log.text();
}

TEST_F(DictionaryFile, FileIsFoundBySearchAndMissingFileFails) {
    LogCapture log;
    deftest::definition_home home;
    // With no dict file written yet, parse_dict fails; once home.write adds it, the same call
    // reads it and returns 0.
    EXPECT_EQ(parse_dict(), 1);
    home.write("dict", "name A;\ntype INTEGER;\ninitial 5;\nend;\n");
    EXPECT_EQ(parse_dict(), 0) << log.text();
    EXPECT_EQ(names(), std::vector<std::string>{"A"});
}

}  // namespace
