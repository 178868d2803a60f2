// A process stopped (SIGSTOP) while it holds the lock of the IPC id file, as a requester
// stopped in its start-up does: zemcoll starting then sets up its shared memory within the
// bound, zovprobe is answered within it, and once the holder continues and lets go nothing
// has changed.
#include <gtest/gtest.h>

#ifdef ZOVPROBE_PATH

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/elapsed.h"
#include "testing/protocol_agent.h"
#include "testing/zemcoll_tds.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kScenario = R"(
batch select name, num from t1
  result NAME:varchar(8) NUM:int
  row 'alpha' 1
  row 'beta' 22
)";

const char* const kCursors = R"(cursor RQ;
  INSERT INTO RQ (NAME, NUM) VALUES (:NAME, :INT!NUM);
  insert_select select name, num from t1;
  interval 60;
  limit 10;
  class 1;
end;
)";

const char* const kRqAnswer = "*********Cursor:RQ, Rows:2\nalpha.......\n\nbeta........\n\n";

// No wait for the lock goes past this, whatever its holder does.
constexpr long kBoundMs = 10000;

// A child that takes the write lock of `path` and stops itself; continued, it lets go and
// ends. Its pid once it has stopped, else -1.
pid_t stopped_holder(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLKW, &fl) != 0) _exit(1);
        raise(SIGSTOP);
        close(fd);
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return -1;
    return pid;
}

// Kills the holder when the test ends early, so that no stopped child outlives it.
struct reaped {
    pid_t pid = -1;
    ~reaped() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

TEST(IdFileLockTds, AStoppedLockHolderHoldsNeitherTheCollectorNorItsRequesters) {
    reaped guard;  // after the collector: dropped last
    zemcoll_tds::Collector coll;
    std::string idfile;
    pid_t& holder = guard.pid;
    std::string error;
    ASSERT_TRUE(coll.start(kScenario, kCursors, true, 10, error, [&](const std::string& dir) {
        // The id file of this configuration (host h1, version syb).
        idfile = dir + "/h1_yb_" + coll.serverid() + "_" + coll.serverid() + "_syb_h1";
        holder = stopped_holder(idfile + "-lk");
    })) << error;
    ASSERT_GT(holder, 0);
    // The collector sets up on its first serving turn: past the stopped holder in time.
    const auto started = Clock::now();
    while (protocol::find_idfile(coll.dir()).empty() && ms_since(started) < 2 * kBoundMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(ms_since(started), kBoundMs) << coll.output();
    ASSERT_EQ(protocol::find_idfile(coll.dir()), idfile) << coll.output();
    protocol::ipc_ids before;
    ASSERT_TRUE(protocol::read_ids(idfile, before));
    EXPECT_EQ(before.writer, coll.pid());

    // zovprobe, while the holder is still stopped: answered within the bound.
    std::string out;
    long answered_ms = -1;
    EXPECT_EQ(coll.probe({"-n", "1", "RQ"}, out, kRqAnswer, &answered_ms), 0) << out;
    EXPECT_NE(out.find(kRqAnswer), std::string::npos) << out;
    EXPECT_GE(answered_ms, 0);
    EXPECT_LT(answered_ms, kBoundMs) << out;

    // Continued, the holder lets go: the collector's objects stay named and serve on.
    kill(holder, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    holder = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(coll.probe({"-n", "1", "RQ"}, out, kRqAnswer, &answered_ms), 0) << out;
    EXPECT_NE(out.find(kRqAnswer), std::string::npos) << out;
    protocol::ipc_ids after;
    ASSERT_TRUE(protocol::read_ids(idfile, after));
    EXPECT_EQ(after.request_shmid, before.request_shmid);
    EXPECT_EQ(after.data_shmid, before.data_shmid);
    EXPECT_EQ(after.request_semid, before.request_semid);
    EXPECT_EQ(after.data_semid, before.data_semid);
    const std::string log = coll.output();
    EXPECT_NE(log.find("USH0580I"), std::string::npos) << log;
    std::string shut;
    if (coll.pid() > 0 && coll.probe({"-n", "1", "SHUTDOWN"}, shut) == 0) coll.wait_exit(30);
}

}  // namespace

#endif  // ZOVPROBE_PATH
