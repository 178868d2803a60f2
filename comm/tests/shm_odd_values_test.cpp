// One write of odd values into a semaphore set of an idle collector, made by a process that
// is neither side (anyone in the segments' group can make one): the collector's side,
// serving through zovcomm as the request server does, answers good requests again within
// the put's wait, whichever process made the set's last operation, and tells its repair in
// one line, not one a turn.
#include <poll.h>
#include <signal.h>
#include <sys/sem.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "comm/shm_layout.h"
#include "comm/shm_timing.h"
#include "comm/test_seams.h"
#include "comm/tests/shm_fixture.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "testing/file_text.h"
#include "testing/text_count.h"

namespace {

using Clock = std::chrono::steady_clock;

// One odd write of a set: its values, and whether its writer lives on.
struct OddWrite {
    bool request;  // the request set, else the data set
    unsigned short available, filled;
    bool writer_stays;  // the writer lives on (else it is gone when the set is looked at)
};

// LONG's answer: rows of 100 bytes, four chunks, every chunk its own.
constexpr int kLongRows = 3000;
const std::string& long_bytes() {
    static const std::string bytes = [] {
        std::string b(static_cast<size_t>(kLongRows) * 100, ' ');
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + (i / 7) % 26);
        return b;
    }();
    return bytes;
}

long now_ms() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
}

class ShmOddValues : public ShmFixture {
  protected:
    // The collector's side in a child, its lines in a log of its own: ROWS gets two rows,
    // QUIT ends it in order.
    void start_collector() {
        log_ = dir_ + "/collector.log";
        collector_ = start_serving_collector(log_, [](curs_list* block) {
            if (strcmp(block->cursor, "LONG") == 0) {
                block->rows = kLongRows;
                block->len = 100;
                block->data = static_cast<char*>(U_MALLOC(long_bytes().size()));
                memcpy(block->data, long_bytes().data(), long_bytes().size());
                return;
            }
            block->rows = 2;
            block->len = 5;
            block->data = static_cast<char*>(U_MALLOC(10));
            memcpy(block->data, "ab cdab cd", 10);
        });
        zovcomm("initsm");
        track_current();
        anchor_ = static_cast<comm_anchor*>(zovcomm("init"));
        ASSERT_NE(anchor_, nullptr);
    }
    void stop_collector() {
        // QUIT gets no answer: the collector ends once it read it.
        EXPECT_TRUE(quit_collector(anchor_, collector_, 3)) << "the collector never quit";
        zovcomm("term", anchor_);
    }
    // One get of ROWS as zovprobe makes it: true when its own two rows came back. A get
    // that reports success with anything else is counted in wrong_.
    bool good_get() {
        curs_list* b = static_cast<curs_list*>(zovcomm("get", anchor_, "ROWS"));
        const bool own =
            b && b->rows == 2 && b->len == 5 && b->data && memcmp(b->data, "ab cdab cd", 10) == 0;
        if (!own && anchor_->return_code == 0) ++wrong_;
        return own;
    }
    int wrong_ = 0;
    std::string collector_log() const { return read_file(log_); }
    void expect_served_after(const OddWrite& c);

    std::string log_;
    pid_t collector_ = 0;
    comm_anchor* anchor_ = nullptr;
};

// The lines of a repair of either set, on either side.
size_t repair_lines(const std::string& text) {
    size_t n = 0;
    for (const char* id :
         {"USH0030I", "USH0031I", "USH0038I", "USH0042I", "USH0043I", "USH0044I", "USH0045I",
          "USH0048I", "USH0049I", "USH0055I", "USH0056I", "USH0057I", "USH0058I"})
        n += count_of(text, id);
    return n;
}

// The collector's side serves good gets again after one odd write into a set of an idle
// collector: good again within the put's wait, the next at once, never a wrong answer as
// success, one line for the repair.

void ShmOddValues::expect_served_after(const OddWrite& c) {
    const std::string what = std::string(c.request ? "request" : "data") + " set " +
                             std::to_string(c.available) + ":" + std::to_string(c.filled) +
                             (c.writer_stays ? ", its writer alive" : ", its writer gone");
    // Idle: the collector waits for the next request.
    usleep(100 * 1000);
    const size_t lines_before = repair_lines(collector_log());
    const int semid = (c.request ? zov_share_request() : zov_share_data())->GetSemID();
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(done[0]);
        unsigned short v[2] = {c.available, c.filled};
        zov_semun arg{};
        arg.array = v;
        const bool set = semctl(semid, 0, SETALL, arg) == 0;
        if (write(done[1], "w", 1) != 1 || !set) _exit(1);
        if (c.writer_stays) pause();
        _exit(0);
    }
    close(done[1]);
    char byte = 0;
    ASSERT_EQ(read(done[0], &byte, 1), 1) << what;
    close(done[0]);
    const auto written = Clock::now();
    if (!c.writer_stays) waitpid(writer, nullptr, 0);
    // Good gets again within the put's wait: a get refused meanwhile (a chunk read
    // while the odd values let the collector write it) is a failure, never success.
    const auto since = [&] {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - written).count());
    };
    bool good = good_get();
    while (!good && since() < shm::PUT_TIMEOUT_S * 1000) good = good_get();
    const long ms = since();
    if (c.writer_stays) {
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
    EXPECT_TRUE(good) << what << ": " << anchor_->return_msg;
    EXPECT_LE(ms, shm::PUT_TIMEOUT_S * 1000 + 500) << what;
    // The next get is served at once.
    const auto again = Clock::now();
    EXPECT_TRUE(good_get()) << what << " (the get after)";
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - again).count(),
              500)
        << what << "\n"
        << collector_log();
    EXPECT_EQ(wrong_, 0) << what;
    // One line for the repair, or one each for two take-backs where a partner's step falls
    // between the collector's look at the set and its take-back (a requester's take of a
    // stray "filled" of the data set; a writer's post of its request), never one a turn.
    const std::string log = collector_log();
    EXPECT_LE(repair_lines(log) - lines_before, 2u) << what << "\n" << log;
}

TEST_F(ShmOddValues, OneOddWriteCostsAtMostThePutsWaitAndOneLine) {
    const OddWrite cases[] = {
        {true, 3, 2, true},  {true, 2, 3, false}, {true, 2, 2, true},   {true, 0, 0, true},
        {true, 0, 0, false}, {true, 1, 1, true},  {true, 0, 2, true},   {true, 0, 1, false},
        {true, 2, 0, true},  {false, 3, 2, true}, {false, 2, 3, false}, {false, 2, 2, true},
        {false, 0, 0, true}, {false, 1, 1, true}, {false, 0, 2, false}, {false, 0, 1, true},
        {false, 2, 0, true},
    };
    wait_timeout = 6;  // longer than any bound kept: a get that fails has found a hole
    start_collector();
    ASSERT_TRUE(good_get());
    for (const OddWrite& c : cases) expect_served_after(c);
    stop_collector();
}

// Stray "filled" over an answer read whole: the requester's look finds its next answer as
// the collector writes it over the data segment, before the post, and takes a stray to read
// it. That answer is delivered; the collector must neither put the last one's id back over
// it and wait for that one's long-closed reader through the put's whole wait, nor post it
// after it was read (a stray over a read answer, which the next get took for a late one of
// its own). Each write again and again, as one loses its race with the reader now and then.
TEST_F(ShmOddValues, AStrayFilledThatLetsTheAnswerBeReadBeforeItsPostCostsTheNextGetNothing) {
    wait_timeout = 6;
    start_collector();
    ASSERT_TRUE(good_get());
    for (const OddWrite& c :
         {OddWrite{false, 0, 2, false}, {false, 1, 1, true}, {false, 3, 2, true}})
        for (int i = 0; i < 5; i++) expect_served_after(c);
    stop_collector();
}

// In the collector's process: the stray write, just before the collector writes chunk
// g_blank_chunk of a long answer, once that many were written (the loaders read by then);
// its time goes into g_blank_file.
const char* g_blank_file = nullptr;
int g_blank_after = 20;
int g_blank_chunk = 2;
void blank_before_chunk(const char* step) {
    if (strcmp(step, "write") != 0 || g_blank_after < 0) return;
    char* seg = zov_share_data()->GetSegment();
    if (shm::get32(seg, shm::DATA_ROWS) != kLongRows ||
        shm::get32(seg, shm::DATA_CHUNK_NUMBER) != g_blank_chunk - 1 || g_blank_after-- > 0)
        return;
    memset(seg + shm::DATA_UNIQUE, 0, shm::DATA_UNIQUE_SIZE);
    // Whole or not at all for the test's reader: written aside, then renamed.
    const std::string aside = std::string(g_blank_file) + ".part";
    if (FILE* f = fopen(aside.c_str(), "w")) {
        fprintf(f, "%ld\n", now_ms());
        fclose(f);
        rename(aside.c_str(), g_blank_file);
    }
}

// The answer's id in the data segment blanked once by a stray write, while requesters of ours
// read long answers back to back: the put knows from its own record whose answer it wrote
// last, ours, and waits for its reader PUT_TIMEOUT_S at most, at a further chunk and at the
// next answer's first alike; a get sent after the write is served within that and a margin,
// and none takes a wrong answer. Before, a further chunk's put took the blank id for an
// agent's answer and waited the protocol's put wait for it: every loader failed, and the
// first good get came 12 to 14 s after the write; blanked on the last chunk, the next
// answer waited for it as for an agent's last chunk, 10 s, every loader behind it.
class ShmOddValuesBlanked : public ShmOddValues, public ::testing::WithParamInterface<int> {};

TEST_P(ShmOddValuesBlanked, AnAnswersIdBlankedWhileLongAnswersAreReadHoldsTheNextGetUpLittle) {
    g_blank_after = 20;
    g_blank_chunk = GetParam();
    constexpr int kLoaders = 4;
    wait_timeout = 8;
    const std::string blank_file = dir_ + "/blanked";
    g_blank_file = blank_file.c_str();
    zov_shm_test_step = blank_before_chunk;
    start_collector();
    zov_shm_test_step = nullptr;
    ASSERT_TRUE(good_get());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<pid_t> loaders;
    for (int k = 0; k < kLoaders; ++k) {
        loaders.push_back(spawn([this, &fds] {
            close(fds[0]);
            for (;;) {
                const long begun = now_ms();
                auto* b = static_cast<curs_list*>(zovcomm("get", anchor_, "LONG"));
                const bool own = b && b->rows == kLongRows && b->len == 100 && b->data &&
                                 memcmp(b->data, long_bytes().data(), long_bytes().size()) == 0;
                if (!own && anchor_->return_code != 0) continue;
                const std::string line = (own ? "G " : "W ") + std::to_string(begun) + " " +
                                         std::to_string(now_ms()) + "\n";
                if (write(fds[1], line.data(), line.size()) < 0) return 2;
            }
        }));
    }
    close(fds[1]);
    // Every line the loaders write is read (a full pipe would stop them); once the write
    // was made, the first good get sent after it.
    std::string lines;
    long blanked = -1, served = -1;
    char buf[4096];
    for (const long end = now_ms() + 15000; served < 0 && now_ms() < end;) {
        if (blanked < 0) {
            const std::string when = read_file(blank_file);
            if (!when.empty()) blanked = std::stol(when);
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        lines.append(buf, static_cast<size_t>(n));
        for (size_t at = 0;
             blanked >= 0 && served < 0 && (at = lines.find("G ", at)) != std::string::npos; ++at) {
            long begun = 0, ended = 0;
            if (sscanf(lines.c_str() + at, "G %ld %ld", &begun, &ended) == 2 && begun > blanked)
                served = ended - blanked;
        }
    }
    // Reaped at once: a requester's answer is cleaned away once its process is gone.
    for (const pid_t kid : loaders) {
        kill(kid, SIGKILL);
        wait_child(kid);
    }
    ASSERT_GE(blanked, 0) << "the id was never blanked\n" << collector_log();
    std::cout << "the first good get sent after the write ended " << served << " ms after it\n";
    EXPECT_GE(served, 0) << "no good get after the write\n" << collector_log();
    EXPECT_LT(served, shm::PUT_TIMEOUT_S * 1000 + 2000) << collector_log();
    EXPECT_EQ(count_of(lines, "W "), 0u) << lines;
    close(fds[0]);
    stop_collector();
}

// The chunk before whose write the id is blanked: the second (a further chunk's put), or the
// fourth, the last (the next answer's put, its reader known by the put's own record).
INSTANTIATE_TEST_SUITE_P(Chunks, ShmOddValuesBlanked, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 2 ? std::string("second_chunk")
                                                    : std::string("last_chunk");
                         });

}  // namespace
