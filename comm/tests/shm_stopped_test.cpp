// A requester stopped (SIGSTOP) in the middle of reading its answer never makes another
// answer wrong, nor its own: the collector takes the data slot back and answers the next
// requester, and the stopped one, once it runs again, reports what it lost as a failure.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>

#include "comm/shm_layout.h"
#include "comm/tests/shm_fixture.h"
#include "testing/log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A child that reads the answer `unique` and stops itself at `step`; its exit status says
// what GetData gave once it ran again: 0 the whole right answer, 1 a failure, 2 success
// with wrong bytes.
pid_t start_stopping_reader(ShareCommObject* data, const std::string& unique, const char* step,
                            const std::string& expected) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    static const char* stop_at = nullptr;
    stop_at = step;
    zov_shm_test_step = [](const char* s) {
        if (strcmp(s, stop_at) == 0) raise(SIGSTOP);
    };
    std::string found, bytes;
    int rows = 0, len = 0;
    const int rc = data->GetData(unique, found, rows, len, bytes, 20);
    if (rc != 0) _exit(1);
    _exit(found == unique && bytes == expected ? 0 : 2);
}

// Waits until the child stopped itself; false when it ended instead.
bool wait_stopped(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
}

std::string pattern(size_t n, char first) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
    return s;
}

class ShmStopped : public ShmObjectsFixture {
  protected:
    void TearDown() override {
        zov_shm_test_step = nullptr;
        ShmObjectsFixture::TearDown();
    }
};

TEST_F(ShmStopped, AReaderPausedBetweenChunksNeverTakesAnotherAnswerAsTheRestOfItsOwn) {
    // Two chunks (150000 bytes); the reader stops after the first.
    // Its id names a live process (this one), so the collector waits for it as for a reader.
    const std::string own = zov_form_unique("BIGROWS", shm::now32(), 1, getpid());
    const std::string other = zov_form_unique("SRVSTAT", shm::now32(), 2, 434343);
    const std::string big = pattern(150000, 'A');
    const pid_t reader = start_stopping_reader(data_, own, "chunk", big);
    children_.push_back(reader);
    ASSERT_EQ(data_->SendData(own, 1500, 100, big.data(), 3), 0);
    ASSERT_TRUE(wait_stopped(reader));
    // The second chunk waits unread; the next answer cleans it away after the put's wait.
    LogCapture log;
    const std::string small = "the other requester's rows";
    ASSERT_EQ(data_->SendData(other, 1, static_cast<int>(small.size()), small.data(), 1), 0);
    EXPECT_NE(log.text().find("USH0044I"), std::string::npos) << log.text();
    kill(reader, SIGCONT);
    EXPECT_EQ(wait_child(reader), 1) << "a failure, never success with another's bytes";
    // The other answer is still whole for its own requester.
    std::string found, bytes;
    int rows = 0, len = 0;
    const auto begun = Clock::now();
    ASSERT_EQ(data_->GetData(other, found, rows, len, bytes, 2), 0);
    EXPECT_LT(ms_since(begun), 1000);
    EXPECT_EQ(found, other);
    EXPECT_EQ(bytes, small);
    EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0);
}

}  // namespace
