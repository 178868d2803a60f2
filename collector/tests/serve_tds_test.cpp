// zemcoll serving zovprobe on rows collected from the scripted test server, over both
// transports.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <sys/sem.h>
#include <sys/shm.h>

#include <string>

#include "comm/ipc_idfile.h"
#include "testing/case_names.h"
#include "testing/text_count.h"
#include "testing/zemcoll_tds.h"

namespace {

// Scenario for the scripted server: each batch gives the statement text it answers and the rows it
// returns. The t1 batch returns two rows, and d30 and d0 return one each.
const char* const kScenario = R"(
batch select name, num from t1
  result NAME:varchar(8) NUM:int
  row 'alpha' 1
  row 'beta' 22
batch select v from d30
  result V:int
  row 30
batch select v from d0
  result V:int
  row 0
)";

// Four cursors. RQ is collected on an interval. DEM30 and DEM0 run only on demand, with stale 30
// and stale 0. PRM runs no SQL and inserts the sample number and the requester's first parameter.
const char* const kCursors = R"(cursor RQ;
  INSERT INTO RQ (NAME, NUM) VALUES (:NAME, :INT!NUM);
  insert_select select name, num from t1;
  interval 60;
  limit 100;
  class 1;
cursor DEM30;
  INSERT INTO DEM30 (V) VALUES (:INT!V);
  insert_select select v from d30;
  demand;
  stale 30;
  limit 10;
  class 1;
cursor DEM0;
  INSERT INTO DEM0 (V) VALUES (:INT!V);
  insert_select select v from d0;
  demand;
  stale 0;
  limit 10;
  class 1;
cursor PRM;
  INSERT INTO PRM (S, P) VALUES (:%sampleno, :%parm0);
  no_sql;
  demand;
  stale 0;
  limit 1;
  class 1;
end;
)";

// One transport for each instantiation: shm true selects shared memory, false selects named pipes,
// and name gives the test-case suffix.
struct transport_case {
    const char* name;
    bool shm;
};

class ServeTds : public ::testing::TestWithParam<transport_case> {
  protected:
    void SetUp() override {
        std::string error;
        // Starts the collector over the chosen transport; the 10 is the serving sleep that the
        // timing tests below stay well under.
        ASSERT_TRUE(coll_.start(kScenario, kCursors, GetParam().shm, 10, error)) << error;
    }
    // The collector ends on its own terms, removing what it made (a killed one would leave
    // its shared memory and semaphores).
    void TearDown() override {
        std::string error;
        EXPECT_TRUE(coll_.stop(error)) << error;
    }
    zemcoll_tds::Collector coll_;
};

TEST_P(ServeTds, RowsDemandCursorsParametersAndUnknownNames) {
    std::string out;
    // "-n 2" asks for two samples, so each name is answered twice. This is why RQ and the unknown
    // NOPE are counted twice. NOPE gets zero rows and "No rows returned" rather than making the
    // probe fail.
    ASSERT_EQ(coll_.probe({"-n", "2", "RQ", "DEM30", "DEM0", "PRM", "NOPE"}, out), 0) << out;
    // NAME varchar(8) then NUM, a 4-byte integer, in the cluster row.
    EXPECT_EQ(count_of(out, "*********Cursor:RQ, Rows:2\nalpha.......\n\nbeta........\n\n"), 2u)
        << out;
    EXPECT_EQ(count_of(out, "*********Cursor:NOPE, Rows:0\n<<No rows returned>>\n"), 2u) << out;
    // The first sample's parameter reaches %parm0 (behind the 16-byte sample number).
    EXPECT_NE(out.find("*********Cursor:PRM, Rows:1\n...............1parm1...........\n"),
              std::string::npos)
        << out;
    // Asked twice: the stale-30 cursor runs once, the stale-0 cursor each time.
    EXPECT_EQ(coll_.batches("from d30"), 1);
    // batches counts the statements the server received that hold the text. Two samples ran d0
    // twice but d30 only once, because its stale-30 result was reused.
    EXPECT_EQ(coll_.batches("from d0"), 2);
}

TEST_P(ServeTds, CursorListAndDistributorStatusWithoutThePassword) {
    std::string out;
    ASSERT_EQ(coll_.probe({"-show"}, out), 0) << out;
    // Counting only from "cursors: " on keeps other mentions out. The leading and trailing spaces
    // keep "DEM0" from matching inside "DEM30".
    const size_t at = out.find("cursors: ");
    ASSERT_NE(at, std::string::npos) << out;
    for (const char* name : {"RQ ", "DEM30 ", "DEM0 ", "PRM "}) {
        EXPECT_EQ(count_of(out.substr(at), std::string(" ") + name), 1u) << name << " in " << out;
    }
    ASSERT_EQ(coll_.probe({"-n", "1", "D-STATUS"}, out), 0) << out;
    EXPECT_NE(out.find("*********Cursor:D-STATUS, Rows:2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("collector"), std::string::npos) << out;
    // The status rows name the collector, and the text "secret" must not appear in them.
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

TEST_P(ServeTds, FiveNamesAreAnsweredInOneTurnThoughTheSleepTimeIsTen) {
    std::string out;
    long ms = -1;
    // probe stops its clock once "Cursor:NOPE", the last name, appears. ms is the time from the
    // requester's start to that point, and it must be under 2 s, far below the 10-second sleep.
    ASSERT_EQ(
        coll_.probe({"-n", "1", "RQ", "DEM30", "DEM0", "PRM", "NOPE"}, out, "Cursor:NOPE", &ms), 0)
        << out;
    EXPECT_GE(ms, 0) << out;
    EXPECT_LT(ms, 2000);
}

TEST_P(ServeTds, ShutdownEndsTheCollectorAndLeavesNothingBehind) {
    std::string out;
    ASSERT_EQ(coll_.probe({"-n", "1", "SHUTDOWN"}, out), 0) << out;
    // The collector must exit with status 0 within 30 seconds of the SHUTDOWN request.
    EXPECT_EQ(coll_.wait_exit(30), 0) << coll_.output();
    const std::string log = coll_.output();
    EXPECT_NE(log.find("CIR1855"), std::string::npos) << log;
    EXPECT_NE(log.find("Quit request received."), std::string::npos) << log;
    bool idfile = false;
    // No FIFO may remain in the collector's directory. Each id file found names segments and
    // semaphore sets that must be gone: IPC_STAT on a removed segment fails, and GETVAL on a
    // removed set returns -1.
    for (const auto& e : std::filesystem::directory_iterator(coll_.dir())) {
        EXPECT_FALSE(e.is_fifo()) << e.path();
        zov_ipc_ids ids{};
        if (!e.is_regular_file() || !zov_ipc_read_idfile(e.path().c_str(), &ids)) continue;
        idfile = true;
        struct shmid_ds ds {};
        EXPECT_NE(shmctl(ids.request_shmid, IPC_STAT, &ds), 0) << "request segment left";
        EXPECT_NE(shmctl(ids.data_shmid, IPC_STAT, &ds), 0) << "data segment left";
        EXPECT_LT(semctl(ids.request_semid, 0, GETVAL), 0) << "semaphore set left";
        EXPECT_LT(semctl(ids.data_semid, 0, GETVAL), 0) << "semaphore set left";
    }
    // Only the shared-memory transport leaves an id file, so one is found exactly when shm is set.
    EXPECT_EQ(idfile, GetParam().shm);
}

TEST_P(ServeTds, ATerminateEndsTheWaitForRequestsAtOnce) {
    std::string out;
    // The first probe proves the collector is serving; the half-second pause lets it return to its
    // wait before the terminate.
    ASSERT_EQ(coll_.probe({"-n", "1", "NOPE"}, out), 0) << out;  // serving, and waiting again
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto sent = std::chrono::steady_clock::now();
    // CIR5002 must appear within 7 seconds of the terminate, measured from the time taken just
    // before it.
    coll_.terminate();
    EXPECT_TRUE(coll_.wait_for("CIR5002", 7)) << coll_.output();
    // Well under the 10-second serving sleep; the margin is for a loaded sanitizer build.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(7000));
}

// Runs every test once over named pipes and once over shared memory, naming the cases by
// transport_case::name.
INSTANTIATE_TEST_SUITE_P(Transports, ServeTds,
                         ::testing::Values(transport_case{"pipes", false},
                                           transport_case{"shared_memory", true}),
                         case_names(&transport_case::name));

}  // namespace

#endif  // ZOVPROBE_PATH
