// Answers of the request server, built in process from request blocks.
#include "collector/distributors/request_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "collector/rows/percent_cursor.h"
#include "collector/tests/row_test_support.h"
#include "comm/comm_anchor.h"
#include "expr/percent_vars.h"
#include "model/cursor_status.h"
#include "runtime/alloc.h"
#include "testing/collector_state_fixture.h"
#include "testing/cursor_builder.h"
#include "testing/log_capture.h"

namespace {

// A request entry for cursor name carrying the parameters (reply pipe "AGT").
class Request {
  public:
    // Example: name "RQ" with parameters {"abc", "7"} gives "RQAGT\0abc\0" "7\0\0\0", which is 14
    // bytes. len becomes 18 (the data plus 4), and offset is 2, pointing at the pipe "AGT". Two
    // zero bytes end the parameter list.
    Request(const std::string& name, const std::vector<std::string>& parms) {
        std::memset(&block_, 0, sizeof block_);
        std::memset(&entry_, 0, sizeof entry_);
        std::string data = name + "AGT" + std::string(1, '\0');
        for (const std::string& p : parms) data += p + std::string(1, '\0');
        data += std::string(2, '\0');
        std::memcpy(block_.data, data.data(), data.size());
        block_.len = static_cast<int16_t>(data.size() + 4);
        block_.offset = static_cast<int16_t>(name.size());
        std::strncpy(entry_.cursor, name.c_str(), COMM_CURSOR_MAX);
        entry_.pipe_buf = &block_;
    }
    // Frees the answer that get_probe_data attached to the entry. Copying is deleted so that this
    // happens only once.
    ~Request() { U_FREE(entry_.data); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    curs_list* get() { return &entry_; }

  private:
    data_request block_;
    curs_list entry_;
};

class RequestServer : public ::testing::Test {
  protected:
    void SetUp() override {
        LogCapture log;
        // Parses cursor PA and builds the percent cursor, so find_pcnt_col can find the %parmN
        // columns the server fills.
        ASSERT_NE(rowtest::parse_one(rowtest::block("PA", "V"), "PA"), nullptr) << log.text();
        ASSERT_EQ(build_percent_cursor(), 0);
    }
    static std::string parm(const char* name) {
        columns* col = find_pcnt_col(name);
        // Reads the column's current bytes through from and len. A missing column yields "?",
        // which then fails the comparison.
        return col == nullptr ? "?" : std::string(col->from, static_cast<size_t>(col->len));
    }
    // Sets the row length to the end of the last insert column and opens the window from 0 to
    // 0x7fffffff, so every row counts as inside it. The length rule assumes the last column in the
    // list ends last.
    static void ready(cursortest::cursor& rc) {
        curs* c = rc.get();
        c->length = 0;
        for (columns* col = c->insert_columns; col != nullptr; col = col->next)
            c->length = col->offset + col->len;
        c->window_start = 0;
        c->window_end = 0x7fffffff;
    }
};

TEST_F(RequestServer, RowsInClusterLayoutAndParametersInThePercentCursor) {
    cursortest::cursor rc("RQ", {{"A", 3, 1}, {"B", 2, 1}});
    rc.add({"x", "1"});
    rc.add({"yy", "22"});
    ready(rc);
    Request r("RQ", {"abc", "7"});
    ASSERT_EQ(get_probe_data(r.get()), 0);
    EXPECT_EQ(r.get()->rows, 2);
    EXPECT_EQ(r.get()->len, 5);
    // Two rows of 5 bytes each, with fields blank-padded and no separators: "x  1 " and "yy 22".
    EXPECT_EQ(std::string(r.get()->data, 10), "x  1 yy 22");
    // Each parameter column is as long as its parameter.
    EXPECT_EQ(parm("%parm0"), "abc");
    EXPECT_EQ(parm("%parm1"), "7");
    // No third parameter was sent, so %parm2 reads as all blanks, whatever its length.
    EXPECT_EQ(parm("%parm2"), std::string(parm("%parm2").size(), ' '));

    // The next request without parameters reads them blank.
    Request again("RQ", {});
    ASSERT_EQ(get_probe_data(again.get()), 0);
    // Values from the previous request do not carry over.
    EXPECT_EQ(parm("%parm0"), std::string(parm("%parm0").size(), ' '));
}

TEST_F(RequestServer, UnknownEmptyAndOutOfWindowCursors) {
    cursortest::cursor empty("RE", {{"A", 3, 1}});
    ready(empty);
    cursortest::cursor later("RL", {{"A", 3, 1}});
    later.add({"z"});
    ready(later);
    // The only row now lies before the window. The request succeeds (0) but carries no data and 0
    // rows, unlike the unknown cursor and the empty cursor, which both return 1.
    later.get()->window_start = 0x7ffffff0;
    Request unknown("NOPE", {});
    EXPECT_EQ(get_probe_data(unknown.get()), 1);
    Request none("RE", {});
    EXPECT_EQ(get_probe_data(none.get()), 1);
    EXPECT_EQ(none.get()->data, nullptr);
    Request out("RL", {});
    EXPECT_EQ(get_probe_data(out.get()), 0);
    EXPECT_EQ(out.get()->data, nullptr);
    EXPECT_EQ(out.get()->rows, 0);
}

TEST_F(RequestServer, CursorStatusOneEncodedRecordPerCursor) {
    cursortest::cursor rc("ST", {{"A", 3, 1}});
    int count = 0;
    // Counts every cursor on cur_anchor, including PA from SetUp, so the answer must hold one
    // record for each.
    for (curs* c = cur_anchor; c != nullptr; c = c->next) ++count;
    Request r("C-STATUS", {});
    ASSERT_EQ(status_answer(r.get(), true), 0);
    EXPECT_EQ(r.get()->rows, count);
    EXPECT_EQ(r.get()->len, static_cast<int>(CURS_STATUS_LEN));
    // The name sits 4 bytes into the last record, which therefore belongs to ST. EXPECT_STREQ
    // relies on a zero byte after "ST" inside that record.
    const char* last = r.get()->data + (count - 1) * static_cast<int>(CURS_STATUS_LEN);
    EXPECT_STREQ(last + 4, "ST");
}

}  // namespace
