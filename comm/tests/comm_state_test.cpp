// A reset of the transport's state leaves the process as a fresh program: what the
// transport kept open between calls is closed once (the anchors' own descriptors stay for
// "term"), the objects and segments go, the claims are given up, and the next start is a
// first one again.
#include "comm/comm_state.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <string>

#include "comm/collector_claim.h"
#include "comm/comm_object.h"
#include "comm/request.h"
#include "comm/tests/shm_fixture.h"
#include "testing/pipe_fixture.h"

namespace {

bool is_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Status of a child that runs `body` and ends with its result.
template <class F>
int in_child(F body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

using CommStatePipes = PipeFixture;

TEST_F(CommStatePipes, AResetClosesWhatTheTransportKeptAndGivesUpTheClaim) {
    ASSERT_EQ(comm_take_collector_claim({dir_}, nullptr), 0);
    const std::string claim = path("col_SRV1_ZEM100_claim");
    auto* c = static_cast<comm_anchor*>(zovcomm("initc"));
    ASSERT_NE(c, nullptr);
    auto* p = static_cast<comm_anchor*>(zovcomm("init"));
    ASSERT_NE(p, nullptr);
    // One request answered: the collector keeps the reply pipe open for the next answer.
    const char* parms[COMM_PARMS] = {};
    data_request req;
    ASSERT_EQ(comm_request_encode("A", 1, p->ulv_pipe, parms, &req, nullptr), 0);
    unsigned char bytes[COMM_REQUEST_MAX];
    comm_request_to_bytes(&req, bytes);
    const int fd = open(c->coll_pipe, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes, req.len), req.len);
    close(fd);
    ASSERT_NE(zovcomm("get", c), nullptr) << c->return_msg;
    ASSERT_EQ(zovcomm("put", c), nullptr) << c->return_msg;

    struct Kept {
        const char* what;
        int fd;
    } kept[] = {
        {"collector pipe", comm_globals.collector.write_fd},
        {"own reply pipe", comm_globals.requester.write_pipe_fd},
        {"last answer's reply pipe", comm_globals.collector.answer_fd},
    };
    for (const Kept& k : kept) ASSERT_TRUE(is_open(k.fd)) << k.what;
    comm_globals.reset();
    for (const Kept& k : kept) EXPECT_FALSE(is_open(k.fd)) << k.what;
    EXPECT_EQ(comm_globals.collector.write_fd, -1);
    EXPECT_EQ(comm_globals.requester.write_pipe_fd, -1);
    EXPECT_EQ(comm_globals.collector.answer_fd, -1);
    EXPECT_TRUE(is_open(c->coll_pipe_fd));
    EXPECT_TRUE(is_open(p->ulv_pipe_fd));
    EXPECT_NE(access(claim.c_str(), F_OK), 0) << "claim file left";
    // The lock went with it: another process takes the claim.
    EXPECT_EQ(in_child([this] {
                  const int rc = comm_take_collector_claim({dir_}, nullptr);
                  comm_release_collector_claim();
                  return rc;
              }),
              0);

    // The first start of the process again: the wait time is read anew.
    setenv("COLL_WAIT_TIMEOUT", "7", 1);
    zovcomm("term", p);
    zovcomm("term", c);
    c = static_cast<comm_anchor*>(zovcomm("initc"));
    unsetenv("COLL_WAIT_TIMEOUT");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(wait_timeout, 7);
    zovcomm("term", c);
}

using CommStateShm = ShmFixture;

TEST_F(CommStateShm, AResetLetsGoOfTheObjectsAndEmptiesTheQueue) {
    ASSERT_EQ(InitShare("SRV1", nullptr), 0);
    track_current();
    std::string unique;
    ASSERT_EQ(g_sCommQueue.SendRequest("QUEUED", {}, unique, nullptr, 0), 0);
    comm_globals.reset();
    EXPECT_EQ(g_pCommObjectRequest, nullptr);
    EXPECT_EQ(g_pCommObjectData, nullptr);
    EXPECT_EQ(g_pRequest, nullptr);
    EXPECT_EQ(g_pData, nullptr);
    EXPECT_EQ(zov_share_request(), nullptr);
    // Nobody else was attached: the segments and sets went with the objects.
    for (int id : shm_ids_) EXPECT_FALSE(shm_exists(id)) << "segment " << id;
    for (int id : sem_ids_) EXPECT_FALSE(sem_exists(id)) << "semaphore set " << id;
    std::string name, got, data;
    std::list<std::string> params;
    EXPECT_EQ(g_sCommQueue.GetRequest(name, got, params, data, 0), -1);
    // The ids of the fresh process count from one again.
    ZOVRequest next("AGAIN", {}, nullptr);
    EXPECT_NE(next.GetRequestStr().find("-0001-"), std::string::npos) << next.GetRequestStr();
}

}  // namespace
