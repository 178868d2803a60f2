/*
 * Tests parse_ulv, which reads the data-set file named by the word after INSERT (the word without
 * its leading "!", plus ".ULV"), sets the cursor's identifiers, host table and column list, and
 * writes the deduced INSERT statement into the caller's buffer. Each test keeps an in_directory
 * for the folder holding the file alive during the call, builds a test_cursor and captures the
 * log. A return of 0 means the statement was written; 1 means a CAT message was logged instead.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "defs/dataset_file.h"
#include "runtime/strings.h"
#include "testing/clause_fixture.h"
#include "testing/in_directory.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path data_dir = fs::path(ZOV_SOURCE_DIR) / "defs" / "tests" / "data";

using deftest::in_directory;

// Collects the insert column names in list order by following next from insert_columns, so a whole
// list is compared in one check.
std::vector<std::string> column_names(const test_cursor& cur) {
    std::vector<std::string> out;
    for (columns* c = cur.c->insert_columns; c != nullptr; c = c->next)
        out.emplace_back(c->col_name);
    return out;
}

TEST(DataSetFile, ProcstatExample) {
    in_directory here(data_dir);
    test_cursor cur;
    char out[sizeof_buffer] = "INSERT !PROCSTAT";
    LogCapture log;
    // The name passed is out + 7, which points at "!PROCSTAT" just past the seven characters of
    // "INSERT " in the same buffer that receives the statement, so the call must take the word
    // from a buffer it then overwrites.
    ASSERT_EQ(parse_ulv(out + 7, out, sizeof(out), cur.c), 0) << log.text();
    EXPECT_STREQ(out,
                 "INSERT INTO PROCSTAT (SYSTEMNAME , TIMESTAMP , PID , CPU ) VALUES (:%machine , "
                 ":%now_time , :INT!PID , :FLOAT!CPU ) ");
    EXPECT_EQ(cur.c->objid, 5);
    EXPECT_EQ(cur.c->set, 2);
    EXPECT_EQ(cur.c->rpc_version, 3);
    EXPECT_EQ(cur.c->num_hvs, 4);
    EXPECT_STREQ(cur.c->host_table, "PROCSTAT");
    EXPECT_STREQ(cur.c->table_name, "PROCSTAT");
    EXPECT_STREQ(cur.c->uuidbase, "6b1f0c2e-0d6a-11d0-8f3a-0800096a2c55");
    EXPECT_STREQ(cur.c->uuidpavc, "6b1f0c2e-0d6a-11d0-8f3a-0800096a2c56");
    EXPECT_STREQ(cur.c->uuidpcvc, "6b1f0c2e-0d6a-11d0-8f3a-0800096a2c57");
    // SYSTEMNAME and TIMESTAMP are listed under their host variables %machine and %now_time, while
    // PID and CPU keep their own names.
    EXPECT_EQ(column_names(cur), (std::vector<std::string>{"%machine", "%now_time", "PID", "CPU"}));
    // Indexes 2 and 3 are PID and CPU, whose values carry the INT! and FLOAT! prefixes in the
    // statement.
    EXPECT_EQ(cur.column(2)->convert, CONV_INT);
    EXPECT_EQ(cur.column(3)->convert, CONV_FLOAT);
    EXPECT_TRUE(log.has("CAT1940I")) << "every line is logged";
    EXPECT_TRUE(log.has("interface procstat"));
    EXPECT_TRUE(log.has("CAT1970I"));
    EXPECT_TRUE(log.has("Deduced insert: INSERT INTO PROCSTAT"));
    EXPECT_FALSE(log.has("CAT1975T"));
}

// Three identifiers in parentheses, and after uuidpcvc a second parenthesis whose 7 becomes
// rpc_version, as LaterObjidTakenAfterZero checks.
const char* const headers =
    "[ uuidbase(B)\n"
    "uuidpavc(A)\n"
    "uuidpcvc(C) (7)\n";

// One call of parse_ulv: text is what is written to the file; either the message or the insert is
// checked.
struct ulv_case {
    std::string name;  // data-set word as written after INSERT
    std::string file;  // file name written, empty for none
    std::string text;
    const char* message;  // null: success
    const char* insert;   // expected text on success
};

TEST(DataSetFile, FilesToInsertOrMessage) {
    const std::string body = "interface T\nobjid(1)\nset(1)\n";
    // In the first case the leading COLUMN line and uuidpavc(x) come before the headers and are
    // skipped, column (x, i) comes while the objid is still sought, and objid(0) is passed over
    // for OBJID(4); of the later columns, types l and U give INT! values, C a plain one and F a
    // FLOAT! one. The next two cases show that extra "!", words after the name, and stray
    // parentheses or commas in a column line are ignored.
    const ulv_case cases[] = {
        // Lines that do not fit the item looked for are skipped, COLUMN lines too.
        {"!T", "T.ULV",
         "COLUMN (early, char)\nuuidpavc(x)\n" + std::string(headers) +
             "COLUMN (early, char)\ninterface t\nobjid(0)\ncolumn (x, i)\nOBJID(4)\nset(9)\n"
             "column (rowno, l)\ncolumn (sampleno, U)\ncolumn (name, C)\ncolumn (f, F)\n",
         nullptr,
         "INSERT INTO T (ROWNO , SAMPLENO , NAME , F ) VALUES (:INT!%rowno , :INT!%sampleno , "
         ":NAME , :FLOAT!F ) "},
        {"!!T!", "T.ULV", headers + body + "column (a, c)\n", nullptr,
         "INSERT INTO T (A ) VALUES (:A ) "},
        {"!T more words", "T.ULV", headers + body + "column ( (a , , c)\n", nullptr,
         "INSERT INTO T (A ) VALUES (:A ) "},
        {"!MISSING", "", "", "CAT1935E", nullptr},
        {"!T", "T.ULV", headers + std::string("objid(1)\nset(1)\ncolumn (a, c)\n"), "CAT1955E",
         nullptr},
        {"!T", "T.ULV", headers + body, "CAT1960E", nullptr},
        {"!T", "T.ULV", headers + body + "column (d, date)\n", "CAT1950E", nullptr},
        {"!T", "T.ULV", "[ uuidbase(B)\nuuidpavc(A)\nuuidpcvc(C)\n" + body, "CAT1940E", nullptr},
        {"!T", "T.ULV", "[ uuidbase(B)\nuuidpavc(A)\nuuidpcvc(C) (7\n" + body, "CAT1945E", nullptr},
        {"!T", "T.ULV", "[ uuidbase B\n", "CAT1925E", nullptr},
        {"!T", "T.ULV", "[ uuidbase(B\n", "CAT1930E", nullptr},
        {"!T", "T.ULV", headers + std::string("interface ") + std::string(50, 'T') + "\n",
         "CAT1957E", nullptr},
        {"!" + std::string(296, 'N'), "", "", "CAT1932E", nullptr},
    };
    for (const ulv_case& k : cases) {
        CfgTempDir dir;
        // Cases with no file name write nothing, so no file is found; the 296-character name
        // expects its length message instead of the missing-file one.
        if (!k.file.empty()) dir.write(k.file, k.text);
        in_directory here(dir.path());
        test_cursor cur;
        std::vector<char> out(sizeof_buffer, '\0');
        LogCapture log;
        int rc = parse_ulv(k.name.c_str(), out.data(), out.size(), cur.c);
        // On failure only the return code and the logged message are checked, not the buffer.
        if (k.message != nullptr) {
            EXPECT_EQ(rc, 1) << k.text;
            EXPECT_TRUE(log.has(k.message)) << k.text << "\n" << log.text();
            continue;
        }
        ASSERT_EQ(rc, 0) << k.text << "\n" << log.text();
        EXPECT_STREQ(out.data(), k.insert);
    }
}

// objid(0) is not taken: the reader goes on to OBJID(4), matching the keyword without regard to
// case, and takes set from the next line and rpc_version 7 from the headers.
TEST(DataSetFile, LaterObjidTakenAfterZero) {
    CfgTempDir dir;
    dir.write("T.ULV",
              std::string(headers) + "interface t\nobjid(0)\nOBJID(4)\nset(9)\ncolumn (a, i)\n");
    in_directory here(dir.path());
    test_cursor cur;
    char out[512];
    ASSERT_EQ(parse_ulv("!T", out, sizeof(out), cur.c), 0);
    EXPECT_EQ(cur.c->objid, 4);
    EXPECT_EQ(cur.c->set, 9);
    EXPECT_EQ(cur.c->rpc_version, 7);
}

TEST(DataSetFile, MissingFileNamesTheUlvFile) {
    CfgTempDir dir;
    in_directory here(dir.path());
    test_cursor cur;
    char out[512];
    LogCapture log;
    EXPECT_EQ(parse_ulv("!NOPE", out, sizeof(out), cur.c), 1);
    // The message names the file as the word without its "!" followed by ".ULV".
    EXPECT_TRUE(log.has("Can NOT open NOPE.ULV")) << log.text();
}

// The values preset on the cursor are kept, objid included, and only set is taken from the file;
// table_name stays as set while host_table and the statement use the data-set word.
TEST(DataSetFile, CursorsOwnIdentifiersStartAtTheInterface) {
    CfgTempDir dir;
    dir.write("T.ULV", "uuidbase(file)\ninterface t\nobjid(3)\nset(4)\ncolumn (systemname, c)\n");
    in_directory here(dir.path());
    test_cursor cur;
    cur.c->uuidbase = alloc_str("own-base");
    cur.c->uuidpavc = alloc_str("own-pavc");
    cur.c->uuidpcvc = alloc_str("own-pcvc");
    cur.c->rpc_version = 11;
    cur.c->objid = 8;
    cur.c->table_name = alloc_str("OWN_TABLE");
    // Tracing makes parse_ulv log the identifiers that the last three checks look for.
    cur.c->trace = 1;
    char out[512];
    LogCapture log;
    ASSERT_EQ(parse_ulv("!T", out, sizeof(out), cur.c), 0) << log.text();
    EXPECT_STREQ(cur.c->uuidbase, "own-base");
    EXPECT_EQ(cur.c->rpc_version, 11);
    EXPECT_EQ(cur.c->objid, 8) << "a set objid is not looked for";
    EXPECT_EQ(cur.c->set, 4);
    EXPECT_STREQ(cur.c->table_name, "OWN_TABLE");
    EXPECT_STREQ(cur.c->host_table, "T");
    EXPECT_STREQ(out, "INSERT INTO T (SYSTEMNAME ) VALUES (:%machine ) ");
    EXPECT_TRUE(log.has("Objid = 8, set = 4, rpc_version = 11")) << log.text();
    EXPECT_TRUE(log.has("Uuidbase = own-base"));
    EXPECT_TRUE(log.has("Uuidpcvc = own-pcvc"));
}

TEST(DataSetFile, InsertTooLongForTheStatementRefused) {
    CfgTempDir dir;
    std::string text = std::string(headers) + "interface t\nobjid(1)\nset(1)\n";
    // Forty char columns, C0 to C39, make a statement far longer than the 200-byte buffer below.
    for (int i = 0; i < 40; ++i) text += "column (c" + std::to_string(i) + ", c)\n";
    dir.write("T.ULV", text);
    in_directory here(dir.path());
    test_cursor cur;
    std::vector<char> out(200, '\0');
    LogCapture log;
    EXPECT_EQ(parse_ulv("!T", out.data(), out.size(), cur.c), 1);
    EXPECT_TRUE(log.has("CAT1965E")) << log.text();
    EXPECT_EQ(cur.c->insert_columns, nullptr) << "no column is added for a refused insert";
}

}  // namespace
