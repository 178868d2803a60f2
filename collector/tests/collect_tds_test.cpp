// zemcoll on the scripted test server, end to end: the rows of a fetch exit reach the
// history file, numbers reach a statement through host variables, a resetdb raised in a
// demand run is committed before the restart, and the bundled example set is served as its
// users see it.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/zemcoll_tds.h"

namespace {

using zemcoll_tds::example_files;

// The lines of the history file `name` in the collector's directory that hold `text`.
int history_lines(const std::string& dir, const char* name, const std::string& text) {
    const std::string all = read_file(dir + "/" + name + ".HST");
    int n = 0;
    size_t from = 0;
    for (size_t end; (end = all.find('\n', from)) != std::string::npos; from = end + 1)
        n += all.substr(from, end - from).find(text) != std::string::npos;
    return n;
}

// A cursor filled by a fetch exit's script and kept in the history: its rows are stored
// through the result-set merge, which must mark the cursor for the historian.
TEST(FetchExitHistory, TheRowsOfAFetchExitReachTheHistoryFile) {
    const std::string cursors = R"(cursor FXH;
  INSERT INTO FXH (FX_NAME, FX_NUM) VALUES (:FX_NAME, :INT!FX_NUM);
  fetch_exit fetchx2t60;
  script echo alpha 41;
  insert_select SELECT FX_NAME, FX_NUM FROM script;
  interval 60;
  limit 10;
  history;
  class 1;
end;
)";
    const std::string processes =
        "process collector;\n  type ctlib;\n  interval 60;\n  continuous Y;\n  class 1;\n"
        "  sleep 1;\nprocess historian;\n  type local;\n  interval 1;\n  class 1;\n"
        "process ulv;\n  type local;\n  interval 60;\n  class 1;\nend;\n";
    const std::string dict =
        "name SITE;\n  type CHAR(16);\n  initial test;\nname FX_NAME;\n  type CHAR(8);\n"
        "name FX_NUM;\n  type INTEGER;\nend;\n";
    zemcoll_tds::Collector coll;
    std::string error;
    ASSERT_TRUE(coll.start("", cursors, false, 1, error,
                           {{"zemproc.ctl", processes}, {"zemdict.ctl", dict}}))
        << error;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (history_lines(coll.dir(), "FXH", "alpha") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string hst = read_file(coll.dir() + "/FXH.HST");
    EXPECT_GE(history_lines(coll.dir(), "FXH", "alpha"), 1) << hst << coll.output();
    EXPECT_NE(hst.find("41"), std::string::npos) << hst;
}

// Host variables on numbers: an integer in the '!' form and as it stands, and a float the
// client library writes in exponent form, go into the statement unquoted; the statement is
// sent and its rows collected.
TEST(HostVariables, NumbersReachTheStatementUnquoted) {
    const std::string scenario = R"(batch select n, f from hvsrc
  result N:int F:float
  row 42 0.00001
match ^select v from hvdst where n = 42 and f = [-+0-9.eE]+ and m = 42$
  result V:varchar(8)
  row 'got'
)";
    const std::string cursors = R"(cursor HVSRC;
  INSERT INTO HVSRC (N, F) VALUES (:INT!N, :FLOAT!F);
  insert_select select n, f from hvsrc;
  interval 60;
  limit 10;
  class 1;

cursor HVDST;
  INSERT INTO HVDST (V) VALUES (:V);
  insert_select select v from hvdst where n = ![HVSRC.N and f = [HVSRC.F and m = [HVSRC.N;
  interval 60;
  limit 10;
  class 1;
end;
)";
    zemcoll_tds::Collector coll;
    std::string error;
    ASSERT_TRUE(coll.start(scenario, cursors, false, 1, error)) << error;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (coll.batches("hvdst") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string out;
    ASSERT_EQ(coll.probe({"-n", "1", "HVDST"}, out), 0) << out;
    EXPECT_NE(out.find("Cursor:HVDST, Rows:1\n"), std::string::npos) << out << coll.output();
    EXPECT_NE(out.find("got"), std::string::npos) << out;
    std::string sent;
    for (const auto& e : coll.server().log())
        if (e.kind == zovtds::LogEntry::Batch && e.text.find("hvdst") != std::string::npos)
            sent = e.text;
    EXPECT_NE(sent.find("e-05 and m ="), std::string::npos) << sent;
    EXPECT_EQ(coll.output().find("CMG3237"), std::string::npos) << coll.output();
}

// A decode of a demand cursor asks for a new connection (resetdb): the collector restarts,
// and commits the demand run's work on the old connection first.
TEST(ResetdbRestart, TheDemandRunIsCommittedBeforeTheRestart) {
    const std::string scenario = "batch select v from rdb\n  result V:varchar(16)\n  row 'go'\n";
    const std::string cursors = R"(cursor RDB;
  INSERT INTO RDB (V) VALUES (:V);
  insert_select select v from rdb;
  demand;
  stale 0;
  limit 10;
  class 1;
  decode V = 'go' , 'hold resetdb';
end;
)";
    zemcoll_tds::Collector coll;
    std::string error;
    // The collection every 2 seconds: the restart comes at the next one.
    const std::string processes =
        "process collector;\n  type ctlib;\n  interval 2;\n  continuous Y;\n  class 1;\n"
        "  sleep 1;\nprocess ulv;\n  type local;\n  interval 60;\n  class 1;\nend;\n";
    ASSERT_TRUE(coll.start(scenario, cursors, false, 1, error, {{"zemproc.ctl", processes}}))
        << error;
    std::string out;
    ASSERT_EQ(coll.probe({"-n", "1", "RDB"}, out), 0) << out;
    ASSERT_TRUE(coll.wait_for("CGN1522S", 30)) << coll.output();
    // The commit follows the demand run's statement on the connection it ran on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (coll.batches("commit transaction") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int statement = -1, commit = -1, i = 0;
    for (const auto& e : coll.server().log()) {
        if (e.kind == zovtds::LogEntry::Batch && e.text.find("rdb") != std::string::npos &&
            statement < 0)
            statement = i;
        if (e.kind == zovtds::LogEntry::Batch && e.text.find("commit transaction") == 0 &&
            commit < 0)
            commit = i;
        ++i;
    }
    EXPECT_GE(statement, 0) << coll.output();
    std::string seen;
    for (const auto& e : coll.server().log()) seen += zovtds::log_line(e) + "\n";
    EXPECT_GT(commit, statement) << seen << coll.output();
}

// The bundled example set against the demo server, as a requester sees it after three
// collections: DBSPACE serves its five databases (an evaluation's column function does not
// turn them into one summary row), and PROCS and BLOCKED hold the last sample only.
TEST(ExampleSetServed, EachCursorsRowsOfTheLastSample) {
    const std::vector<std::pair<std::string, std::string>> files = example_files(2);
    std::string cursors;
    for (const auto& [name, text] : files)
        if (name == "zemcoll.ctl") cursors = text;
    zemcoll_tds::Collector coll;
    std::string error;
    ASSERT_TRUE(coll.start(read_file(std::string(EXAMPLES_DIR) + "/demo-server.scn"), cursors,
                           false, 2, error, files))
        << error;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (coll.batches("commit transaction") < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(coll.batches("commit transaction"), 3) << coll.output();
    std::string out;
    ASSERT_EQ(coll.probe({"-n", "1", "DBSPACE", "PROCS", "BLOCKED"}, out), 0) << out;
    EXPECT_NE(out.find("Cursor:DBSPACE, Rows:5\n"), std::string::npos) << out;
    for (const char* db : {"master", "tempdb", "sybsystemprocs", "salesdb", "hrdb"})
        EXPECT_NE(out.find(db), std::string::npos) << db << "\n" << out;
    // The six processes of the common version, once.
    EXPECT_NE(out.find("Cursor:PROCS, Rows:6\n"), std::string::npos) << out;
    // The blocked process and the dummy last row.
    EXPECT_NE(out.find("Cursor:BLOCKED, Rows:2\n"), std::string::npos) << out;
}

// The example set started while the server refuses every login: once it answers, every
// cursor holds rows within two passes, those with an interval of an hour or more, "once"
// and the cursors that iterate over them or base on them included; the log says once that
// the server answers again.
TEST(ExampleSetServed, EveryCursorHoldsRowsWithinTwoPassesOfTheFirstGoodLogin) {
    const std::vector<std::pair<std::string, std::string>> files = example_files(2);
    std::string cursors;
    for (const auto& [name, text] : files)
        if (name == "zemcoll.ctl") cursors = text;
    std::vector<std::string> names;
    static const std::regex block("(^|\n)cursor ([A-Z0-9]+);");
    for (std::sregex_iterator m(cursors.begin(), cursors.end(), block), end; m != end; ++m)
        names.push_back((*m)[2]);
    ASSERT_GE(names.size(), 10u);
    const std::string demo = read_file(std::string(EXAMPLES_DIR) + "/demo-server.scn");
    zemcoll_tds::Collector coll;
    coll.interval = 2;
    std::string error;
    ASSERT_TRUE(coll.start("login refuse\n" + demo, cursors, false, 2, error, files)) << error;
    auto entries = [&coll](zovtds::LogEntry::Kind kind) {
        int n = 0;
        for (const auto& e : coll.server().log()) n += e.kind == kind;
        return n;
    };
    auto wait = [](const std::function<bool()>& done, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    ASSERT_TRUE(wait([&] { return entries(zovtds::LogEntry::LoginRefused) >= 2; }, 60))
        << coll.output();
    ASSERT_TRUE(coll.set_scenario(demo, error)) << error;
    ASSERT_TRUE(wait([&] { return entries(zovtds::LogEntry::Login) >= 1; }, 60)) << coll.output();
    // The pass of the first good login commits at its end, and so does the next.
    ASSERT_TRUE(wait([&] { return coll.batches("commit transaction") >= 2; }, 60)) << coll.output();
    // A few names a request: the names of one request are at most 99 characters.
    std::string out;
    for (size_t from = 0; from < names.size(); from += 8) {
        std::vector<std::string> words = {"-n", "1"};
        for (size_t i = from; i < names.size() && i < from + 8; ++i) words.push_back(names[i]);
        std::string part;
        ASSERT_EQ(coll.probe(words, part), 0) << part;
        out += part;
    }
    for (const std::string& name : names) {
        const std::string head = "*********Cursor:" + name + ", Rows:";
        const size_t at = out.find(head);
        ASSERT_NE(at, std::string::npos) << name << "\n" << out;
        EXPECT_NE(out.compare(at + head.size(), 2, "0\n"), 0) << name << "\n" << out;
    }
    const std::string text = coll.output();
    const size_t again = text.find("YCD0146I");
    EXPECT_NE(again, std::string::npos) << text;
    EXPECT_EQ(again, text.rfind("YCD0146I")) << text;
    EXPECT_EQ(text.find("CBA3365E"), std::string::npos) << text;
}

// A select that reads a cursor's last return code ("%sqlcode_<cursor>") gets it after every
// run of that cursor: 0 after a run the server answered, the failure's code after one it
// refused.
TEST(HostVariables, ASelectReadsTheReturnCodeOfACursorsLastRun) {
    const std::string answers =
        "batch select w from sqb where code = 0 and k = 2\n  result W:varchar(8)\n"
        "  row 'zero'\nbatch select w from sqb where code = 1 and k = 2\n"
        "  result W:varchar(8)\n  row 'one'\n";
    const std::string good = "batch select v from sqa\n  result V:int\n  row 7\n" + answers;
    const std::string cursors = R"(cursor SQA;
  INSERT INTO SQA (V) VALUES (:INT!V);
  insert_select select v from sqa;
  interval 1;
  empty;
  class 1;
cursor SQB;
  INSERT INTO SQB (W) VALUES (:W);
  insert_select select w from sqb where code = [%sqlcode_SQA and k = 2;
  interval 1;
  empty;
  class 1;
end;
)";
    zemcoll_tds::Collector coll;
    coll.interval = 1;
    std::string error;
    ASSERT_TRUE(coll.start(good, cursors, false, 1, error)) << error;
    // A batch whose text, white space collapsed, holds `text`.
    auto sent = [&coll](const std::string& text) {
        static const std::regex blanks("\\s+");
        for (const auto& e : coll.server().log())
            if (e.kind == zovtds::LogEntry::Batch &&
                std::regex_replace(e.text, blanks, " ").find(text) != std::string::npos)
                return true;
        return false;
    };
    auto wait_batch = [&sent](const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!sent(text) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return sent(text);
    };
    ASSERT_TRUE(wait_batch("where code = 0 and")) << coll.output();
    std::string out;
    ASSERT_EQ(coll.probe({"-n", "1", "SQB"}, out), 0) << out;
    EXPECT_NE(out.find("Cursor:SQB, Rows:1\nzero"), std::string::npos) << out << coll.output();
    // The server refuses SQA's statement: SQB reads the failure's code.
    ASSERT_TRUE(coll.set_scenario(
        "batch select v from sqa\n  error 208 16 1 'sqa not found'\n" + answers, error))
        << error;
    ASSERT_TRUE(wait_batch("where code = 1 and")) << coll.output();
    EXPECT_EQ(coll.output().find("CMG3237"), std::string::npos) << coll.output();
}

}  // namespace

#endif  // ZOVPROBE_PATH
