// The shared-memory ends written from the layout: a requester gets each answer of the
// reference collector whole and as its own, over one chunk or several, and an empty one as
// "NONE"; the request's fields reach the collector; nobody serving means a time-out.
#include "testing/protocol_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "testing/case_names.h"
#include "testing/temp_dir.h"

namespace {

struct answer_case {
    const char* name;
    protocol::cursor_answer cursor;
    size_t bytes;  // what the requester reads
};

const answer_case kAnswers[] = {
    {"ONE", {1, 10, 'a'}, 10},
    {"TWOCHUNKS", {3, 50000, 'b'}, 150000},  // over the 99000-byte chunk
    {"EXACT", {1, 99000, 'c'}, 99000},
    {"EMPTY", {0, 12, 'd'}, 4},
};

class ProtocolAnswer : public ::testing::TestWithParam<answer_case> {};

TEST_P(ProtocolAnswer, ArrivesWholeAndOwn) {
    const answer_case& c = GetParam();
    CfgTempDir dir;
    protocol::Collector coll;
    ASSERT_TRUE(coll.create(dir / "ids"));
    coll.finished_look_ms = 50;
    std::atomic<bool> stop{false};
    std::thread server([&] { coll.serve({{c.name, c.cursor}}, stop); });
    protocol::ipc_ids ids;
    ASSERT_TRUE(protocol::read_ids(dir / "ids", ids));
    EXPECT_EQ(ids.partner, -1);
    EXPECT_EQ(ids.writer, getpid());
    {
        protocol::Requester agent;
        ASSERT_TRUE(agent.attach(ids));
        for (int round = 0; round < 2; ++round) {  // the segments are clean for the next
            const protocol::answer a = agent.ask(c.name, {}, 5);
            EXPECT_EQ(a.result, protocol::kOk);
            EXPECT_TRUE(a.own()) << a.unique << " got " << a.got_unique;
            EXPECT_TRUE(a.unique.starts_with(std::string(c.name) + "-")) << a.unique;
            EXPECT_EQ(a.rows, c.cursor.rows);
            EXPECT_EQ(a.row_len, c.cursor.row_len);
            ASSERT_EQ(a.data.size(), c.bytes);
            if (c.cursor.rows == 0) {
                EXPECT_EQ(a.data, "NONE");
            } else {
                EXPECT_EQ(a.data, std::string(c.bytes, c.cursor.fill));
            }
        }
    }
    stop = true;
    server.join();
    EXPECT_EQ(coll.served(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cursors, ProtocolAnswer, ::testing::ValuesIn(kAnswers),
                         case_names(&answer_case::name));

// A reference collector that serves nothing and one requester attached to its objects.
class ProtocolRequest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(coll.create(dir / "ids"));
        ASSERT_TRUE(agent.attach(coll.ids()));
    }
    CfgTempDir dir;
    protocol::Collector coll;
    protocol::Requester agent;
};

TEST_F(ProtocolRequest, FieldsReachTheCollector) {
    std::vector<std::string> params;
    for (int i = 0; i < 17; ++i) params.push_back("p" + std::to_string(i));
    params[1] = std::string(25, 'q');  // cut to 19 characters
    std::string unique;
    ASSERT_EQ(agent.send_request("ALONGCURSORNAME1", params, unique, 0), protocol::kOk);
    std::string name, got;
    std::vector<std::string> taken;
    ASSERT_EQ(coll.get_request(name, got, taken, 0), protocol::kOk);
    EXPECT_EQ(name, "ALONGCURSORNAM");  // 14 characters
    EXPECT_EQ(got, unique);
    ASSERT_EQ(taken.size(), 16u);
    EXPECT_EQ(taken[0], "p0");
    EXPECT_EQ(taken[1], std::string(19, 'q'));
    EXPECT_EQ(taken[15], "p15");
    // Taken: the request segment is free again, and nothing more waits.
    EXPECT_EQ(coll.get_request(name, got, taken, 0), protocol::kTimeout);
    ASSERT_EQ(agent.send_request("NEXT", {}, unique, 0), protocol::kOk);
}

TEST_F(ProtocolRequest, NobodyServingTimesOut) {
    EXPECT_EQ(agent.ask("ONE", {}, 0).result, protocol::kTimeout);  // posted, never answered
    std::string unique;
    EXPECT_EQ(agent.send_request("TWO", {}, unique, 0), protocol::kTimeout);  // still taken
}

TEST(ProtocolIdFile, FoundBesideItsLock) {
    CfgTempDir dir;
    EXPECT_EQ(protocol::find_idfile(dir.path()), "");
    dir.write("h1_X_S", "1 2 3 4 5 6\n");
    EXPECT_EQ(protocol::find_idfile(dir.path()), "");  // no lock file: not a collector's
    dir.write("h1_X_S-lk", "2\n");
    EXPECT_EQ(protocol::find_idfile(dir.path()), dir / "h1_X_S");
    protocol::ipc_ids ids;
    ASSERT_TRUE(protocol::read_ids(dir / "h1_X_S", ids));
    EXPECT_EQ(ids.partner, 1);
    EXPECT_EQ(ids.data_semid, 6);
}

}  // namespace
