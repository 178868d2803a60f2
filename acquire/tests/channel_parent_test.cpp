// The collector's side of the parent-child SQL channel against a scripted stand-in child
// (what it was sent, how each kind of answer is taken) and, end to end, against the real
// database access programs talking to the scripted TDS server.
#include "acquire/channel_parent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "acquire/result_sets.h"
#include "collector/startup/cleanup.h"
#include "collector/transforms/host_vars.h"
#include "defs/distrib.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "model/row_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/pcc.h"
#include "runtime/trace.h"
#include "testing/cursor_builder.h"
#include "testing/file_text.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/trace_levels.h"
#include "tests/tds/tds_testenv.h"

namespace {

// Fourteen characters, the run's time; request() copies it into a writable buffer because the run
// calls take a char*, and FirstAndLaterRequests checks that the request block keeps it as its
// name.
constexpr char kStamp[] = "20260101120000";
// The status record that opens and closes each scripted answer. Other tests put a request id in
// the field after "S 0000" (0042 in LateOrForeignId) and a cursor name in the field before "Y"
// (AnswerOfAnotherCursor).
constexpr char kStatus[] = "!I S 0000 %I 00000000 %A Y";

// A cursor with a statement, its columns unresolved as after definition.
class ChanCursor : public cursortest::cursor {
  public:
    // The default layout is NAME, 8 bytes of kind 1, then ID, 11 bytes of kind 2, which together
    // fill the 19-byte rows that headers() and row() lay out. A limit of 200 travels as "!X R
    // 0200".
    ChanCursor(const char* name, const std::string& sql,
               std::vector<cursortest::col_spec> cols = {{"NAME", 8, 1}, {"ID", 11, 2}})
        : cursortest::cursor(name, std::move(cols)) {
        // unresolve() leaves the columns as definition leaves them, so the first answer's headers
        // resolve them.
        set_sql(sql);
        unresolve();
        get()->limit = 200;
    }
    // The cursor's channel state is released first, while the cursor is still whole; after that
    // the value buffer and null table the fetch made are freed.
    ~ChanCursor() {
        curs* c = get();
        channel_release_cursor(c);
        U_FREE(c->buffer);
        U_FREE(c->nulls);
    }
    // Each stored row, its column values joined by '|', as every expectation below spells it: "ab
    // |          1".
    std::vector<std::string> rows() const { return stored_rows(); }
};

// A 'C' record naming one column with its type letter and width, formatted by pcc_format.
std::string column_record(const char* name, char type, int length) {
    char rec[pcc_record_size + 2];
    pcc_format(rec, 'C', name, type, length);
    return rec;
}

// The 'I' record of a header: the column count, then the row size. headers() sends 2 and 19, that
// is 8 + 11.
std::string info_record(int cols, int size) {
    char rec[pcc_record_size + 2];
    pcc_format(rec, 'I', 'I', cols, size);
    return rec;
}

// Headers of the cursor's two columns, as a child sends them.
std::string headers() {
    // Info record, "!I P C", then one record per column, in the cursor's own column order.
    return info_record(2, 19) + "\n!I P C\n" + column_record("NAME", 'C', 8) + "\n" +
           column_record("ID", 'I', 11);
}

// A data record laid out as a child sends one: the name left-justified and blank-padded to 8, the
// id right-justified in 11. For example, row("ab", "1") gives "!D ab" followed by 16 blanks and
// "1".
std::string row(const std::string& name, const std::string& id) {
    std::string n = name;
    n.resize(8, ' ');
    std::string i = std::string(11 - id.size(), ' ') + id;
    return "!D " + n + i;
}

// A whole answer with rows.
std::string answer(const std::vector<std::string>& rows, bool with_headers = true) {
    // Status, then headers unless the layout is already known, then the rows and the closing
    // status. "!Z" ends the answer, and script() adds the final newline.
    std::string a = std::string(kStatus) + "\n";
    if (with_headers) a += headers() + "\n";
    for (const auto& r : rows) a += r + "\n";
    return a + kStatus + "\n!Z";
}

// Each test gets a fresh temporary directory. The scripted child is linked into it under the
// program name the collector starts, u_db_type(0) followed by "sql", and bin_home points at that
// directory.
class Channel : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        program = std::string(u_db_type(0)) + "sql";
        std::filesystem::create_symlink(CHANNEL_CHILD, dir / program);
        saved_bin = env_vars.bin_home ? env_vars.bin_home : "";
        u_env_set_field(&env_vars.bin_home, dir.path().c_str());
        // The child learns from these variables where to read its script and where to write the
        // log that log_lines() and requests() parse.
        setenv("CHAN_SCRIPT", (dir / "script").c_str(), 1);
        setenv("CHAN_LOG", (dir / "log").c_str(), 1);
        // Set here and set back to 0 in TearDown, so that no later test inherits it.
        grwtSec = 2;
        d = distrib_new();
        std::strcpy(d->distrib_name, "collector");
        std::strcpy(d->logon_id, "sa");
        std::strcpy(d->password, "StoredPw");
        // memcpy with the blank padding and no NUL; the requests show the name as "SRV1", because
        // requests() cuts trailing blanks.
        std::memcpy(d->server_id, "SRV1    ", 8);
    }
    // StopDBAP with mode 2 sends the stop that StopThenRequestStartsANewChild shows, so no child
    // outlives its test. The distributor's blocks are freed and bin_home is restored.
    void TearDown() override {
        StopDBAP(d, 2);
        U_FREE(d->dbapsa);
        d->dbapsa = nullptr;
        if (d->dbx) DBX_free(static_cast<_anchorDBX*>(d->dbx));
        d->dbx = nullptr;
        distrib_free(d);
        u_env_set_field(&env_vars.bin_home, saved_bin.empty() ? nullptr : saved_bin.c_str());
        unsetenv("COLL_WAIT_TIMEOUT");
        grwtSec = 0;
    }
    // Answers are separated by lines holding "==". Removing script.pos beside the script leaves no
    // such file from an earlier script in place.
    void script(const std::vector<std::string>& answers) {
        std::string text;
        for (size_t i = 0; i < answers.size(); ++i) text += (i ? "\n==\n" : "") + answers[i];
        dir.write("script", text + "\n");
        std::filesystem::remove(dir / "script.pos");
    }
    // Log lines that start with prefix, with the prefix cut off; rfind(prefix, 0) == 0 is a
    // starts-with test.
    std::vector<std::string> log_lines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::ifstream in(dir / "log");
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
    // The records the children read, one request (up to its !Z) per entry, blank padding
    // of the command records cut.
    std::vector<std::vector<std::string>> requests() const {
        // The list starts with one empty request, and each "!Z" opens the next one. The pop_back
        // drops the entry after the last "!Z", so a request still being read is never counted.
        std::vector<std::vector<std::string>> out(1);
        for (std::string l : log_lines("< ")) {
            while (!l.empty() && l.back() == ' ') l.pop_back();
            out.back().push_back(l);
            if (l == "!Z") out.emplace_back();
        }
        out.pop_back();
        return out;
    }
    dist_anchored_dbapsa* block() const { return static_cast<dist_anchored_dbapsa*>(d->dbapsa); }
    cur_memory_s* request_block(curs* c) const { return static_cast<cur_memory_s*>(c->cur_memory); }
    bool connected() const { return (d->state & DIST_CHANNEL_CONNECTED) != 0; }
    // A failed send returns 1000 plus its code, so a test can tell it apart from the read's own
    // result; the read runs only after a good send.
    int request(ChanCursor& c) {
        char stamp[sizeof kStamp];
        std::memcpy(stamp, kStamp, sizeof kStamp);
        int rc = run_cursor_DB(d, c.get(), stamp);
        if (rc != 0) return 1000 + rc;
        return get_cursor_DB(d, c.get());
    }
    // Polls every 10 ms for up to 10 seconds. On time-out it returns quietly and leaves the
    // failure to the assertions that follow.
    void wait_for_log(const std::string& prefix, size_t count) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (log_lines(prefix).size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Until the process has ended (a zombie or gone).
    static void wait_gone(int pid) {
        // /proc/<pid>/stat holds the state letter two characters after the last ')'. The last one
        // is searched for because the command name may itself hold parentheses. An unreadable file
        // means the process is gone.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
            std::string stat;
            if (!std::getline(in, stat)) return;
            const size_t paren = stat.rfind(')');
            if (paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z')
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // CfgTempDir supplies path(), write() and the / joins used above.
    CfgTempDir dir;
    std::string program, saved_bin;
    distrib* d = nullptr;
    // Collects the collector's messages for log.has() and log.text().
    LogCapture log;
};

// One child serves all three requests. The first request asks for headers ("!X X"), and ids start
// at 0001.
TEST_F(Channel, FirstAndLaterRequestsAndTheIdWrap) {
    script({answer({row("ab", "1"), row("cd", "23")}), answer({row("ef", "4")}, false),
            answer({row("gh", "5")}, false)});
    ChanCursor c("CUR1", "select name, id from t");
    ASSERT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(c.rows(), (std::vector<std::string>{"ab      |          1", "cd      |         23"}));
    EXPECT_EQ(c.get()->tiCount, 2);
    EXPECT_EQ(c.get()->totalDataRowsReturned, 2);
    // The request block is named by the run's time stamp.
    EXPECT_EQ(std::string(request_block(c.get())->name), kStamp);

    // Setting 9998 by hand makes the next request carry 9999; the one after that must wrap to 0001
    // and not to 10000.
    request_block(c.get())->request_id = 9998;
    ASSERT_EQ(request(c), 0) << log.text();
    ASSERT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(c.rows().back(), "gh      |          5");
    // Every answer has been read, so nothing is outstanding.
    EXPECT_EQ(block()->outstanding, 0);

    const auto r = requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], (std::vector<std::string>{"!X X", "!X A CUR1", "!X I 0001", "!X R 0200",
                                              "!S S select name, id from t", "!Z"}));
    // A known layout asks for no headers; the id field wraps from 9999 to 1.
    EXPECT_EQ(r[1], (std::vector<std::string>{"!X A CUR1", "!X I 9999", "!X R 0200",
                                              "!S S select name, id from t", "!Z"}));
    EXPECT_EQ(r[2][1], "!X I 0001");
    EXPECT_EQ(log_lines("START ").size(), 1u);
}

// 0 sends no limit. 1 and 9999 fit four digits and travel as sent. 10000 needs five digits, so no
// limit record is sent.
TEST_F(Channel, RowLimitTravelsOnlyWhenFourDigitsHoldIt) {
    const struct {
        int limit;
        const char* record;  // null: none sent
    } cases[] = {{0, nullptr}, {1, "!X R 0001"}, {9999, "!X R 9999"}, {10000, nullptr}};
    // An empty script: only what was sent matters here, so the read's result is ignored.
    script({});
    for (const auto& k : cases) {
        ChanCursor c("CUR1", "select 1");
        c.get()->limit = k.limit;
        // Only the sent records are checked here, so any stamp does.
        char stamp[] = "x";
        ASSERT_EQ(run_cursor_DB(d, c.get(), stamp), 0);
        get_cursor_DB(d, c.get());
        const auto last = requests().back();
        std::string limit_record;
        for (const auto& l : last)
            if (l.rfind("!X R", 0) == 0) limit_record = l;
        EXPECT_EQ(limit_record, k.record ? k.record : "") << k.limit;
    }
}

// A limit of five digits, which no record carries, is still applied: the cursor takes the
// first rows of the answer up to it, as a child told the limit would send them.
TEST_F(Channel, ALimitTooWideToSendIsAppliedToTheAnswer) {
    std::vector<std::string> rows;
    // Three rows more than the limit, so a stored count of 10000 shows the cut and not simply the
    // end of the answer.
    for (int i = 1; i <= 10003; ++i) rows.push_back(row("r" + std::to_string(i), "1"));
    script({answer(rows)});
    ChanCursor c("CUR1", "select name, id from t");
    c.get()->limit = 10000;
    ASSERT_EQ(request(c), 0) << log.text();
    const auto stored = c.rows();
    ASSERT_EQ(stored.size(), 10000u);
    EXPECT_EQ(stored.front(), "r1      |          1");
    EXPECT_EQ(stored.back(), "r10000  |          1");
    EXPECT_EQ(c.get()->tiCount, 10000);
}

TEST_F(Channel, LateOrForeignIdIsRefusedAndItsAnswerDropped) {
    // The first answer carries id 0042 where id 1 is expected. It is refused with
    // CHANNEL_ID_MISMATCH and stores nothing, and the script's second answer serves the next
    // request.
    script({"!I S 0000 0042 00000000 %A Y\n" + headers() + "\n" + row("old", "1") +
                "\n!I S 0000 0042 00000000 %A Y\n!Z",
            answer({row("ab", "1")})});
    ChanCursor c("CUR1", "select name, id from t");
    EXPECT_EQ(request(c), CHANNEL_ID_MISMATCH);
    EXPECT_TRUE(log.has("Request ID mismatch. got:42, Expected:1")) << log.text();
    EXPECT_TRUE(c.rows().empty());
    // The rest of that answer went: the next answer is read in step.
    EXPECT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(c.rows(), (std::vector<std::string>{"ab      |          1"}));
}

TEST_F(Channel, MergeFailureHoldsTheCursorAndDropsTheRestOfTheAnswer) {
    // The result names no column of the cursor.
    std::string bad = std::string(kStatus) + "\n" + info_record(2, 19) + "\n" +
                      column_record("OTHER", 'C', 8) + "\n" + column_record("ID", 'I', 11) + "\n" +
                      row("ab", "1") + "\n" + row("cd", "2") + "\n" + kStatus + "\n!Z";
    script({bad, answer({})});
    ChanCursor c("CUR1", "select other, id from t");
    EXPECT_EQ(request(c), 2);
    EXPECT_EQ(c.get()->held, 'Y');
    EXPECT_TRUE(log.has("merge failed after = 0 rows")) << log.text();
    EXPECT_TRUE(log.has("Holding cursor")) << log.text();
    EXPECT_EQ(c.get()->sqlcode, -1);
    // In step: the next answer (no rows) is its own, not the tail of the last one.
    EXPECT_EQ(request(c), 1) << log.text();
    EXPECT_FALSE(log.has("Request ID mismatch"));
}

// Each broken answer is refused with 2 and stores no row at all, even though some of them carry a
// valid row; the script's second answer then serves the next request.
TEST_F(Channel, BrokenAnswersAreRefusedWhole) {
    const struct {
        const char* what;
        std::string answer;
        const char* message;
    } cases[] = {
        {"status without a cursor name",
         "!I S 0000 %I 00000000          Y\n" + headers() + "\n" + row("ab", "1") + "\n!Z",
         "without a cursor name"},
        {"a column beyond the announced count",
         std::string(kStatus) + "\n" + info_record(1, 8) + "\n" + column_record("NAME", 'C', 8) +
             "\n" + column_record("ID", 'I', 11) + "\n" + row("ab", "1") + "\n" + kStatus + "\n!Z",
         "more column records than announced"},
        {"a column wider than a record",
         std::string(kStatus) + "\n" + info_record(1, 8) + "\n" + column_record("NAME", 'C', 3000) +
             "\n" + kStatus + "\n!Z",
         "column length out of range"},
    };
    // A fresh cursor for each case, so no rows carry over between cases.
    for (const auto& k : cases) {
        script({k.answer, answer({row("ok", "9")})});
        ChanCursor c("CUR1", "select name, id from t");
        EXPECT_EQ(request(c), 2) << k.what;
        EXPECT_TRUE(log.has(k.message)) << k.what << log.text();
        EXPECT_TRUE(c.rows().empty()) << k.what;
        // The next answer is read in step and taken.
        EXPECT_EQ(request(c), 0) << k.what << log.text();
        EXPECT_EQ(c.rows(), (std::vector<std::string>{"ok      |          9"})) << k.what;
    }
}

TEST_F(Channel, ShortRowIsBlankPaddedNotFilledFromTheLineBefore) {
    // The second data record holds only "ab": the NAME part is padded with blanks and the ID part
    // is all blanks, with no "12345678901" left from the row before.
    script({answer({row("long", "12345678901"), "!D ab"})});
    ChanCursor c("CUR1", "select name, id from t");
    ASSERT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(c.rows(), (std::vector<std::string>{"long    |12345678901", "ab      |           "}));
}

TEST_F(Channel, SilentChildIsEndedAndTheNextRequestStartsAnother) {
    // The wait is bounded by one second, so the hung child is given up quickly; the 20-second
    // bound below only proves there is no hang.
    setenv("COLL_WAIT_TIMEOUT", "1", 1);
    grwtSec = 0;
    script({"@hang", answer({row("ab", "1")})});
    ChanCursor c("CUR1", "select name, id from t");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(request(c), CHANNEL_NO_ANSWER);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));  // not a hang
    EXPECT_FALSE(connected());
    EXPECT_EQ(block()->opts.ihandle, nullptr);
    EXPECT_EQ(c.get()->sqlcode, -1);
    // A START log line begins with the child's pid, which atoi reads.
    const int first = std::atoi(log_lines("START ").at(0).c_str());
    // kill with signal 0 fails once the process has been reaped.
    EXPECT_NE(kill(first, 0), 0);  // gone and reaped
    EXPECT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(log_lines("START ").size(), 2u);
    // The new child knows no layout, so it is asked for headers again.
    EXPECT_EQ(requests().back()[0], "!X X");  // a new child is asked for headers
    EXPECT_EQ(c.rows(), (std::vector<std::string>{"ab      |          1"}));
}

TEST_F(Channel, ChildDyingMidAnswerGivesNoAnswer) {
    // The child exits after one row, before the closing status and "!Z" of the answer.
    script({std::string(kStatus) + "\n" + headers() + "\n" + row("ab", "1") + "\n@exit",
            answer({row("cd", "2")})});
    ChanCursor c("CUR1", "select name, id from t");
    EXPECT_EQ(request(c), CHANNEL_NO_ANSWER);
    EXPECT_FALSE(connected());
    EXPECT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(log_lines("START ").size(), 2u);
}

TEST_F(Channel, WriteToADeadChildEndsItAndTheNextRequestRestarts) {
    script({answer({row("ab", "1")}) + "\n@exit", answer({row("cd", "2")})});
    ChanCursor c("CUR1", "select name, id from t");
    ASSERT_EQ(request(c), 0) << log.text();
    // Waiting for the child's EXIT and for the process to end makes the next send meet a dead
    // child and not a live one.
    wait_for_log("EXIT", 1);
    wait_gone(std::atoi(log_lines("START ").at(0).c_str()));
    char stamp[] = "x";
    // The send itself fails with 104, before anything is read, so request() is not used.
    EXPECT_EQ(run_cursor_DB(d, c.get(), stamp), 104);
    EXPECT_FALSE(connected());
    EXPECT_EQ(block()->opts.ihandle, nullptr);
    EXPECT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(log_lines("START ").size(), 2u);
    EXPECT_EQ(c.rows().back(), "cd      |          2");
}

// Every mode of a stop reports one code for a child that has gone: the first send that
// failed (a stop that tries three records must not report 104 three times over).
TEST_F(Channel, StopOfAGoneChildReportsTheFirstFailedSend) {
    // Each mode gets its own child. The START count is taken before the request, so the wait is
    // for this child's EXIT and not an earlier one's.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        script({answer({row("ab", "1")}) + "\n@exit"});
        ChanCursor c("CUR1", "select name, id from t");
        const size_t started = log_lines("START ").size();
        ASSERT_EQ(request(c), 0) << log.text();
        wait_for_log("EXIT", started + 1);
        wait_gone(std::atoi(log_lines("START ").back().c_str()));
        EXPECT_EQ(StopDBAP(d, mode), CHANNEL_WRITE_FAILED);
        EXPECT_FALSE(connected());
        EXPECT_EQ(block()->opts.ihandle, nullptr);
    }
}

TEST_F(Channel, DisconnectThenRequestReconnectsAndAsksForHeaders) {
    script({answer({row("ab", "1")})});  // later requests get a plain status
    ChanCursor c("CUR1", "select name, id from t");
    ASSERT_EQ(request(c), 0) << log.text();
    // Mode 1 ends the server connection ("!X D SRV1") but keeps the child, so ihandle stays set.
    EXPECT_EQ(StopDBAP(d, 1), 0);
    EXPECT_FALSE(connected());
    EXPECT_NE(block()->opts.ihandle, nullptr);
    EXPECT_EQ(request(c), 1);  // the plain status: no rows
    EXPECT_TRUE(connected());
    const auto r = requests();
    ASSERT_EQ(r.size(), 4u);
    // The disconnect, then the reconnect that the next request sent before its own records; a
    // reconnected child is asked for headers again.
    EXPECT_EQ(r[1], (std::vector<std::string>{"!X D SRV1", "!Z"}));
    EXPECT_EQ(r[2], (std::vector<std::string>{"!X C SRV1", "!Z"}));
    EXPECT_EQ(r[3][0], "!X X");
    // A commit reads its own answer: the next request is in step.
    EXPECT_EQ(StopDBAP(d, 0), 0);
    // Mode 0 sends the commit record "!X O".
    EXPECT_EQ(requests().back(), (std::vector<std::string>{"!X O", "!Z"}));
    EXPECT_EQ(request(c), 1);
    EXPECT_FALSE(log.has("mismatch")) << log.text();
    EXPECT_EQ(log_lines("START ").size(), 1u);
}

TEST_F(Channel, ReconnectRefusedByTheChildFailsTheRequest) {
    // The third answer is the child's reply to the reconnect, and it refuses the reconnect; the
    // second answer is read by the disconnect.
    script({answer({row("ab", "1")}), answer({}), "!I S 0011 0000 00000000          N\n!Z"});
    ChanCursor c("CUR1", "select name, id from t");
    ASSERT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(StopDBAP(d, 1), 0);
    char stamp[] = "x";
    // The reconnect fails, so the run fails with 1 and the channel stays disconnected.
    EXPECT_EQ(run_cursor_DB(d, c.get(), stamp), 1);
    EXPECT_FALSE(connected());
}

TEST_F(Channel, StopThenRequestStartsANewChild) {
    // The second answer is the stopping child's, which nobody reads.
    script({answer({row("ab", "1")}), answer({}), answer({row("cd", "2")})});
    ChanCursor c("CUR1", "select name, id from t");
    ASSERT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(StopDBAP(d, 2), 0);
    EXPECT_FALSE(connected());
    EXPECT_EQ(block()->opts.ihandle, nullptr);
    // Mode 2 disconnects and forces the child to stop; its handle is dropped, so the next request
    // starts a second child.
    EXPECT_EQ(requests()[1], (std::vector<std::string>{"!X D SRV1", "!X S FORCE", "!Z"}));
    EXPECT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(log_lines("START ").size(), 2u);
    EXPECT_EQ(c.rows().back(), "cd      |          2");
}

TEST_F(Channel, RequestsThatCannotTravelAreRefusedBeforeAnything) {
    const struct {
        const char* what;
        std::string sql;
        const char* stamp;
    } cases[] = {
        {"statement longer than a record", "select '" + std::string(2990, 'x') + "'", kStamp},
        {"statement with a line break", "select 1\nselect 2", kStamp},
        {"name longer than the block holds", "select 1", "0123456789abcdef"},
    };
    script({});
    for (const auto& k : cases) {
        ChanCursor c("CUR1", k.sql);
        std::string stamp = k.stamp;
        EXPECT_EQ(run_cursor_DB(d, c.get(), stamp.data()), CHANNEL_REFUSED) << k.what;
        // Refused requests leave no request block on the cursor.
        EXPECT_EQ(c.get()->cur_memory, nullptr) << k.what;
    }
    // No child is started and no distributor block is made for any of the three.
    EXPECT_TRUE(log_lines("START ").empty());
    EXPECT_EQ(d->dbapsa, nullptr);
}

TEST_F(Channel, ChildGetsCredentialsInItsEnvironmentNotOnItsCommandLine) {
    // The trace levels that StartDBAP saw, kept for comparison with what the child was given.
    int16_t sent[10];
    {
        zovtest::trace_levels levels;
        // "-dd" sets level 0 only, as the existing note says.
        trace_set("-dd");  // level 0 only: the old word "-d" would have read as a call type
        script({});
        EXPECT_EQ(StartDBAP(d), 0);
        std::memcpy(sent, my_trace_all, sizeof sent);
    }
    wait_for_log("ENV COLL_DEBUG", 1);
    // The command line carries the server and logon id but no password; the stored password
    // arrives in COLL_PASSWORD instead.
    EXPECT_EQ(log_lines("ARGV "), (std::vector<std::string>{"-rdbms SRV1 -logonid sa I"}));
    EXPECT_EQ(log_lines("ENV COLL_PASSWORD="), (std::vector<std::string>{"StoredPw"}));
    const auto debug = log_lines("ENV COLL_DEBUG=");
    ASSERT_EQ(debug.size(), 1u);
    // The word sets the same levels in the child.
    int16_t got[10];
    int16_t got_all = 0;
    {
        zovtest::trace_levels levels;
        // Applying the child's COLL_DEBUG word here must reproduce the sent levels exactly and set
        // trace_all to 1.
        trace_set(debug[0].c_str());
        std::memcpy(got, my_trace_all, sizeof got);
        got_all = trace_all;
    }
    EXPECT_EQ(got_all, 1);
    EXPECT_EQ(0, std::memcmp(got, sent, sizeof got));
}

TEST_F(Channel, ReadWithoutACursorTakesEveryOutstandingAnswer) {
    // Two cursors each send before anything is read, so two answers are outstanding.
    script({answer({row("ab", "1")}), answer({row("cd", "2"), row("ef", "3")})});
    ChanCursor c1("CUR1", "select name, id from t");
    ChanCursor c2("CUR2", "select name, id from u");
    char stamp[] = "x";
    ASSERT_EQ(run_cursor_DB(d, c1.get(), stamp), 0);
    ASSERT_EQ(run_cursor_DB(d, c2.get(), stamp), 0);
    EXPECT_EQ(block()->outstanding, 2);
    // A read given no cursor takes every outstanding answer and merges each into its own cursor.
    EXPECT_EQ(get_cursor_DB(d, nullptr), 0) << log.text();
    EXPECT_EQ(block()->outstanding, 0);
    EXPECT_EQ(c1.rows(), (std::vector<std::string>{"ab      |          1"}));
    EXPECT_EQ(c2.rows(),
              (std::vector<std::string>{"cd      |          2", "ef      |          3"}));
    // With nothing outstanding, the read returns 0 at once.
    EXPECT_EQ(get_cursor_DB(d, nullptr), 0);  // nothing outstanding: no read
}

TEST_F(Channel, AnswerOfAnotherCursorIsReadForIt) {
    // CUR2's answer comes first while CUR1's is read: it is merged into CUR2, then CUR1's
    // own answer is read.
    auto named = [](const std::string& name, const std::vector<std::string>& rows) {
        // Id 0001 and an 8-byte blank-padded name in the status, at both ends of the answer.
        std::string status = "!I S 0000 0001 00000000 " + name + " Y";
        std::string a = status + "\n" + headers() + "\n";
        for (const auto& r : rows) a += r + "\n";
        return a + status + "\n!Z";
    };
    // CUR2's answer comes first in the script, though CUR1 sent first.
    script({named("CUR2    ", {row("two", "2")}), named("CUR1    ", {row("one", "1")})});
    ChanCursor c1("CUR1", "select name, id from t");
    ChanCursor c2("CUR2", "select name, id from u");
    char stamp[] = "x";
    ASSERT_EQ(run_cursor_DB(d, c1.get(), stamp), 0);
    ASSERT_EQ(run_cursor_DB(d, c2.get(), stamp), 0);
    EXPECT_EQ(get_cursor_DB(d, c1.get()), 0) << log.text();
    EXPECT_TRUE(log.has("Cursor name mismatch"));
    EXPECT_EQ(c1.rows(), (std::vector<std::string>{"one     |          1"}));
    EXPECT_EQ(c2.rows(), (std::vector<std::string>{"two     |          2"}));
    EXPECT_EQ(block()->outstanding, 0);
}

TEST_F(Channel, MessagesAreLoggedAndAnEndBeforeAnyStatusIsPassedOver) {
    // A "!Z" before any status, an "!M" message, a bare message line and a malformed line all come
    // before the real answer.
    script({"!Z\n!M ESQ0110E hello from the child\nABC1234W plain message\ngarbage\n" +
            answer({row("ab", "1")})});
    ChanCursor c("CUR1", "select name, id from t");
    EXPECT_EQ(request(c), 0) << log.text();
    EXPECT_EQ(c.rows(), (std::vector<std::string>{"ab      |          1"}));
    EXPECT_TRUE(log.has("hello from the child")) << log.text();
    EXPECT_TRUE(log.has("ABC1234W plain message")) << log.text();
    // The malformed line is reported as an invalid header and skipped; the answer after it is
    // still taken.
    EXPECT_TRUE(log.has("invalid pcc header garbage")) << log.text();
}

TEST_F(Channel, ProgramThatCannotStartFailsTheRequest) {
    // With the link removed and bin_home pointing at a directory that does not exist, the program
    // cannot start. The run returns 1 and leaves no request block.
    std::filesystem::remove(dir / program);
    u_env_set_field(&env_vars.bin_home, (dir / "none").c_str());
    ChanCursor c("CUR1", "select name, id from t");
    char stamp[] = "x";
    EXPECT_EQ(run_cursor_DB(d, c.get(), stamp), 1);
    EXPECT_TRUE(log.has("Could not start database access program " + program)) << log.text();
    EXPECT_FALSE(connected());
    EXPECT_EQ(c.get()->cur_memory, nullptr);
}

TEST_F(Channel, StatementWhoseHostVariableCannotBeBoundGoesPlain) {
    script({answer({row("ab", "1")}), answer({}, false)});
    ChanCursor c("CUR1", "select name, id from t");
    // [NOSUCH.col] names nothing that can be bound, so the host variable cannot be set.
    std::string raw = "select name, id from t where x = [NOSUCH.col]";
    c.get()->raw_insert_select = raw.data();
    c.get()->has_hvs_in_sel = 1;
    ASSERT_EQ(request(c), 0) << log.text();
    // After the first failure the cursor stops trying host variables, and both requests sent the
    // plain select.
    EXPECT_EQ(c.get()->has_hvs_in_sel, 0);
    ASSERT_EQ(request(c), 1);
    for (const auto& r : requests()) EXPECT_EQ(r[r.size() - 2], "!S S select name, id from t");
    // The select pieces built from raw_insert_select belong to the test and are freed here, before
    // the cursor is destroyed.
    free_sel_pieces(c.get()->sel_piece);
    c.get()->sel_piece = nullptr;
    c.get()->raw_insert_select = nullptr;
}

TEST_F(Channel, NoRowsWithoutADummyRowFailsTheCursor) {
    script({answer({})});
    ChanCursor c("CUR1", "select name, id from t");
    EXPECT_EQ(request(c), 1);
    EXPECT_EQ(c.get()->sqlcode, -1);
    // ssqlcode holds the code right-justified in 16 characters.
    EXPECT_EQ(std::string(c.get()->ssqlcode, 16), std::string(14, ' ') + "-1");
}

TEST_F(Channel, LocateCursNeedsTheWholeName) {
    ChanCursor c("CUR1", "select 1");
    char exact[] = "CUR1", prefix[] = "CUR";
    // Found only by its whole name: "CUR" does not match "CUR1".
    EXPECT_EQ(LocateCurs(d, exact), c.get());
    EXPECT_EQ(LocateCurs(d, prefix), nullptr);
}

TEST_F(Channel, ColumnLayoutFollowsEachLength) {
    // Five columns, with no data arriving after them.
    _anchorDBdata a{};
    a.ncols = 5;
    const struct {
        const char* name;
        char type;
        int length;
        int kind;
        // Offsets add up the widths before each column: 0, 8, 8+11=19, 19+26=45, 45+12=57. C gives
        // kind 1, I, D and N give 2, and the unknown X gives 0 and is logged.
        int offset;
    } cols[] = {{"A   ", 'C', 8, 1, 0},
                {"B", 'I', 11, 2, 8},
                {"C", 'D', 26, 2, 19},
                {"D", 'N', 12, 2, 45},
                {"E", 'X', 3, 0, 57}};
    for (const auto& k : cols) {
        std::string name = k.name;
        EXPECT_EQ(gcbd_set1col(name.data(), k.type, k.length, &a), 0);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a.Acoldata[i].type, cols[i].kind) << i;
        EXPECT_EQ(a.Acoldata[i].offset, cols[i].offset) << i;
        EXPECT_EQ(a.Acoldata[i].length, cols[i].length) << i;
        EXPECT_EQ(a.Acoldata[i].number, i + 1);
    }
    // The name's trailing blanks are cut.
    EXPECT_STREQ(a.Acoldata[0].name, "A");
    EXPECT_TRUE(log.has("invalid column type X"));
    std::string extra = "F";
    // A sixth column beyond ncols is refused with 1.
    EXPECT_EQ(gcbd_set1col(extra.data(), 'C', 1, &a), 1);
    U_FREE(a.Acoldata);
}

TEST_F(Channel, CleanUpStopsTheChildAndFreesTheBlocks) {
    script({answer({row("ab", "1")})});
    // Built by hand and hung on cur_anchor and distrib_anchor, so free_all_cursors() finds both;
    // the saved anchors are restored at the end.
    curs* c = curs_new();
    std::strcpy(c->cur_name, "CUR1");
    c->insert_select = static_cast<sel*>(U_MALLOC(sizeof(sel) + 9));
    // 9 counts "select 1" and its NUL.
    c->insert_select->len = 9;
    std::memcpy(c->insert_select->text, "select 1", 9);
    curs* saved_cursors = cur_anchor;
    distrib* saved_distribs = distrib_anchor;
    cur_anchor = c;
    distrib_anchor = d;
    char stamp[] = "x";
    ASSERT_EQ(run_cursor_DB(d, c, stamp), 0);
    ASSERT_TRUE(channel_is_request_block(c->cur_memory));
    // Frees the cursor, stops the child with the forced stop and frees the distributor's block.
    free_all_cursors();
    EXPECT_EQ(cur_anchor, nullptr);
    EXPECT_EQ(d->dbapsa, nullptr);
    EXPECT_FALSE(connected());
    EXPECT_EQ(requests().back(), (std::vector<std::string>{"!X D SRV1", "!X S FORCE", "!Z"}))
        << read_file(dir / "log");
    cur_anchor = saved_cursors;
    distrib_anchor = saved_distribs;
}

// End to end: the real programs, placed as the database access program, against the
// scripted server.
class ChannelEndToEnd : public ::testing::TestWithParam<const char*> {
  protected:
    // The scripted TDS server answers two batches: the first returns two rows, one of them with
    // the smallest int, and the second returns none.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(env.start(R"(
batch select name, id from t
  result name:varchar(8) id:int
  row 'ab' 1
  row 'cd' -2147483648
batch select name, id from none
  result name:varchar(8) id:int
)",
                              error))
            << error;
        // A Sybase server: the program is "zemsql" (unless the process fixed its database
        // type before).
        saved_type = env_vars.db_type ? env_vars.db_type : "";
        // The database type is set only when none was set before, and TearDown puts back whatever
        // was there.
        if (saved_type.empty()) u_env_set_field(&env_vars.db_type, "SYB");
        program = std::string(u_db_type(0)) + "sql";
        std::filesystem::create_symlink(GetParam(), dir / program);
        saved_bin = env_vars.bin_home ? env_vars.bin_home : "";
        u_env_set_field(&env_vars.bin_home, dir.path().c_str());
        grwtSec = 30;
        d = distrib_new();
        std::strcpy(d->logon_id, "sa");
        std::strcpy(d->password, kPassword);
        // The server id is the section name of the scripted server.
        std::memcpy(d->server_id, env.section.c_str(), env.section.size());
    }
    void TearDown() override {
        StopDBAP(d, 2);
        U_FREE(d->dbapsa);
        if (d->dbx) DBX_free(static_cast<_anchorDBX*>(d->dbx));
        d->dbapsa = d->dbx = nullptr;
        distrib_free(d);
        u_env_set_field(&env_vars.bin_home, saved_bin.empty() ? nullptr : saved_bin.c_str());
        u_env_set_field(&env_vars.db_type, saved_type.empty() ? nullptr : saved_type.c_str());
        grwtSec = 0;
    }
    int request(ChanCursor& c) {
        char stamp[sizeof kStamp];
        std::memcpy(stamp, kStamp, sizeof kStamp);
        int rc = run_cursor_DB(d, c.get(), stamp);
        if (rc != 0) return 1000 + rc;
        return get_cursor_DB(d, c.get());
    }

    std::string saved_type;
    // It must reach the server's login and never appear on the child's command line.
    static constexpr const char* kPassword = "Pw_s3cret_xyz";
    zovtds::TestEnv env;
    CfgTempDir dir;
    std::string program, saved_bin;
    distrib* d = nullptr;
    LogCapture log;
};

TEST_P(ChannelEndToEnd, RowsArriveAndThePasswordStaysOffTheCommandLine) {
    ChanCursor c("CUR1", "select name, id from t");
    ASSERT_EQ(request(c), 0) << log.text();
    const auto rows = c.rows();
    ASSERT_EQ(rows.size(), 2u) << log.text();
    // Each value whole in the width the child laid it out in.
    auto trimmed = [](std::string s) {
        // Trims blanks at both ends, because each value sits padded in the width the child gave
        // it.
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    EXPECT_EQ(trimmed(rows[0].substr(0, rows[0].find('|'))), "ab");
    EXPECT_EQ(trimmed(rows[0].substr(rows[0].find('|') + 1)), "1");
    EXPECT_EQ(trimmed(rows[1].substr(rows[1].find('|') + 1)), "-2147483648");

    // The running child's pid, used to read its command line.
    const auto* cpc = static_cast<dist_anchored_dbapsa*>(d->dbapsa)->opts.ihandle;
    ASSERT_NE(cpc, nullptr);
    const std::string cmdline = read_file("/proc/" + std::to_string(cpc->pid) + "/cmdline");
    EXPECT_NE(cmdline.find("-logonid"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(kPassword), std::string::npos) << cmdline;
    bool login = false;
    // The server logged a login with this user and password.
    for (const auto& e : env.server.log())
        login |= e.kind == zovtds::LogEntry::Login && e.user == "sa" && e.password == kPassword;
    EXPECT_TRUE(login);
}

TEST_P(ChannelEndToEnd, NoRowsAndNoDummyRowIsSqlcodeMinusOne) {
    ChanCursor c("CUR1", "select name, id from none");
    EXPECT_EQ(request(c), 1) << log.text();
    EXPECT_EQ(c.get()->sqlcode, -1);
    EXPECT_EQ(std::string(c.get()->ssqlcode, 16), std::string(14, ' ') + "-1");
}

INSTANTIATE_TEST_SUITE_P(Programs, ChannelEndToEnd, ::testing::Values(ZEMSQL_PATH, ZEM2SQL_PATH),
                         [](const auto& info) {
                             // Names each instance after the program it runs, so the two runs can
                             // be told apart in the output.
                             return std::string(info.param).find("zem2sql") != std::string::npos
                                        ? std::string("zem2sql")
                                        : std::string("zemsql");
                         });

}  // namespace
