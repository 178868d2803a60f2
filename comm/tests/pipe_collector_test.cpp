// The collector's side in one process: the test writes raw request records into the
// collector pipe and reads the answers from a reply FIFO of its own.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "comm/request.h"
#include "runtime/alloc.h"
#include "testing/clock_fixture.h"
#include "testing/log_capture.h"
#include "testing/pipe_fixture.h"

namespace {

class Collector : public PipeFixture {
  protected:
    // The reply FIFO is opened for reading straight away, non-blocking. This lets the collector's
    // later non-blocking open for writing find a reader, and keeps a test from blocking when no
    // answer came.
    void SetUp() override {
        PipeFixture::SetUp();
        anchor_ = static_cast<comm_anchor*>(zovcomm("initc"));
        ASSERT_NE(anchor_, nullptr);
        reply_ = path("prb_test_pipe");
        ASSERT_EQ(mkfifo(reply_.c_str(), 0600), 0);
        reply_fd_ = open(reply_.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reply_fd_, 0);
    }
    // A test may already have closed reply_fd_ and set it to -1; close(-1) then just fails with
    // EBADF.
    void TearDown() override {
        if (anchor_) zovcomm("term", anchor_);
        close(reply_fd_);
        unlink(reply_.c_str());
        PipeFixture::TearDown();
    }

    // Opening the FIFO for writing with O_NONBLOCK fails with ENXIO unless some process has it
    // open for reading. This open therefore also shows that the collector anchor keeps its pipe
    // open. The whole buffer must go out in one write, so each test's record arrives in a single
    // piece.
    void write_raw(const std::string& bytes) {
        int fd = open(collector_pipe().c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    // A record whose len field counts exactly the bytes given.
    static std::string rec(int16_t offset, const std::string& body) {
        // The len field counts the 4 header bytes plus the body. For example, the body "ABC" +
        // tail is 10 bytes, so len is 14.
        return raw(static_cast<int16_t>(4 + body.size()), offset, body);
    }
    // The layout is a 2-byte len, then a 2-byte offset, both in host byte order, then the body.
    // len is stored exactly as given, so cases can make it disagree with the bytes that follow.
    static std::string raw(int16_t len, int16_t offset, const std::string& body) {
        std::string s(4, '\0');
        memcpy(s.data(), &len, 2);
        memcpy(s.data() + 2, &offset, 2);
        return s + body;
    }
    // Builds a valid request the way a requester would, with comm_request_encode and then
    // comm_request_to_bytes. The result is req.len bytes. The reply name defaults to this
    // fixture's FIFO.
    std::string good_record(const char* name, const char* parm = nullptr,
                            const std::string& reply = "") {
        // Only slot 0 is set; aggregate initialisation leaves every other parameter pointer null.
        const char* parms[COMM_PARMS] = {parm};
        data_request req;
        EXPECT_EQ(
            comm_request_encode(name, static_cast<int>(strlen(name)),
                                (reply.empty() ? reply_ : reply).c_str(), parms, &req, nullptr),
            0);
        std::string s(req.len, '\0');
        comm_request_to_bytes(&req, reinterpret_cast<unsigned char*>(s.data()));
        return s;
    }
    // Reads one answer from the reply pipe: header, then rows * len bytes.
    bool read_answer(stream_header* h, std::string* rows) {
        unsigned char hb[COMM_HEADER_BYTES];
        if (read(reply_fd_, hb, sizeof hb) != static_cast<ssize_t>(sizeof hb)) return false;
        int64_t bytes = 0;
        if (comm_header_decode(hb, h, &bytes) != 0) return false;
        rows->assign(bytes, '\0');
        // A 0-row answer decodes to 0 bytes and needs no second read.
        return bytes == 0 || read(reply_fd_, rows->data(), bytes) == bytes;
    }

    // Null until "initc" succeeds, so TearDown runs "term" only on an anchor that exists.
    comm_anchor* anchor_ = nullptr;
    std::string reply_;
    // Stays -1 until the FIFO is opened; a test that closes it early sets it back to -1.
    int reply_fd_ = -1;
};

TEST_F(Collector, InitcMakesAPrivateFifo) {
    struct stat st;
    ASSERT_EQ(stat(collector_pipe().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The collector pipe must be a FIFO with permission bits 0660, and "initc" must give an anchor
    // of type 'C'.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(anchor_->type, 'C');
}

// The kept reply pipe's reader went, and its name with it: the answer cannot go, and the
// anchor is left with no descriptor of the pipe, so "term" closes nothing that another
// open has been given since.
TEST_F(Collector, AKeptReplyPipeGoneWithItsNameLeavesNoDescriptorBehind) {
    write_raw(good_record("FIRST"));
    ASSERT_NE(zovcomm("get", anchor_), nullptr);
    ASSERT_EQ(zovcomm("put", anchor_), nullptr);  // the reply pipe stays open for the next
    write_raw(good_record("SECOND"));
    ASSERT_NE(zovcomm("get", anchor_), nullptr);
    // Closing the only reader and unlinking the name makes the collector's kept descriptor
    // useless, so the next put must fail.
    close(reply_fd_);
    reply_fd_ = -1;
    unlink(reply_.c_str());
    EXPECT_NE(zovcomm("put", anchor_), nullptr);
    EXPECT_EQ(anchor_->return_code, COMM_ERR_PIPE_OUT);
    // The failed put must also drop the anchor's descriptor, not leave a stale number behind.
    EXPECT_EQ(anchor_->ulv_pipe_fd, -1);
}

// An empty collector pipe gives null with return_code 0, which callers can tell apart from a
// refused record.
TEST_F(Collector, NoRequestIsNotAnError) {
    EXPECT_EQ(zovcomm("get", anchor_), nullptr);
    EXPECT_EQ(anchor_->return_code, 0);
}

TEST_F(Collector, TakesARequestAndAnswersIt) {
    write_raw(good_record("ZEMENGD", "parm1           "));
    auto* chain = static_cast<curs_list*>(zovcomm("get", anchor_));
    ASSERT_NE(chain, nullptr) << anchor_->return_msg;
    EXPECT_STREQ(chain->cursor, "ZEMENGD");
    EXPECT_STREQ(anchor_->ulv_pipe, reply_.c_str());
    ASSERT_NE(chain->pipe, nullptr);
    EXPECT_STREQ(chain->pipe->pipe, reply_.c_str());
    // The record's parameter comes back in parm[0] with its trailing blanks kept. The unsent slots
    // read as empty strings, and parm[3] is null.
    EXPECT_STREQ(anchor_->parm[0], "parm1           ");
    EXPECT_STREQ(anchor_->parm[1], "");
    EXPECT_STREQ(anchor_->parm[2], "");
    EXPECT_EQ(anchor_->parm[3], nullptr);

    // 3 rows × 4 bytes = 12 bytes, which is exactly what the memcpy fills.
    chain->rows = 3;
    chain->len = 4;
    chain->data = static_cast<char*>(U_MALLOC(12));
    memcpy(chain->data, "r1  r2  r3  ", 12);
    EXPECT_EQ(zovcomm("put", anchor_), nullptr);
    EXPECT_EQ(anchor_->return_code, 0);
    // After a successful put the anchor no longer points at the answered chain.
    EXPECT_EQ(anchor_->curs, nullptr);
    stream_header h;
    std::string rows;
    ASSERT_TRUE(read_answer(&h, &rows));
    EXPECT_EQ(h.rows, 3);
    EXPECT_EQ(h.len, 4);
    EXPECT_EQ(rows, "r1  r2  r3  ");

    // A 0-row answer is the header alone.
    write_raw(good_record("EMPTY"));
    ASSERT_NE(zovcomm("get", anchor_), nullptr);
    EXPECT_EQ(zovcomm("put", anchor_), nullptr);
    ASSERT_TRUE(read_answer(&h, &rows));
    EXPECT_EQ(h.rows, 0);
    char extra;
    // On a non-blocking FIFO, read returns -1 (EAGAIN) or 0 when nothing is left, hence at most 0.
    EXPECT_LE(read(reply_fd_, &extra, 1), 0);  // nothing behind the header
}

TEST_F(Collector, MalformedRecordsAreRefusedAndTheNextValidOneIsServed) {
    // This tail is a short reply name plus the zero bytes that close a record's body; the cases
    // below vary exactly these parts.
    const std::string tail = std::string("pipe") + '\0' + '\0' + '\0';
    // path() joins dir_ and the name with one slash, so subtracting dir_ and that slash makes the
    // whole reply path 150 characters.
    const std::string reply150 = path(std::string(150 - dir_.size() - 1, 'r'));
    // said: the start of the answer's message where it names the fault of the header.
    struct Case {
        const char* what;
        std::string bytes;
        const char* said = nullptr;
    } cases[] = {
        {"len 301", raw(301, 3, "ABC" + std::string(297, 'x')),
         "Pipe request length error, size=301."},
        {"len 3", raw(3, 3, "ABC"), "Pipe request length error, size=3."},
        {"len 2, offset 0", raw(2, 0, ""), "Pipe request length error, size=2."},
        {"len 5, shorter than its name", raw(5, 3, "A"), "Pipe request length error, size=5."},
        {"offset 9", rec(9, "ABCDEFGHI" + tail), "Pipe cursor length error."},
        {"offset -1", rec(-1, "ABC" + tail), "Pipe cursor length error."},
        {"no NUL", rec(3, "ABC" + std::string(20, 'x'))},
        {"150-character reply name", rec(3, "ABC" + reply150 + '\0' + '\0' + '\0')},
        {"reply pipe outside the pipe directory",
         rec(3, std::string("ABC/tmp/elsewhere_pipe") + '\0' + '\0' + '\0')},
        {"reply name without the closing zero bytes", rec(3, "ABC" + std::string("pipe") + '\0')},
        {"len longer than the bytes sent", raw(60, 3, "ABC" + tail)},
        {"a bad record followed by more bytes", rec(9, "ABC" + tail) + "junkjunkjunk"},
    };
    // Each bad record must be refused with COMM_ERR_PIPE_IN and leave no current chain. A valid
    // record written right after it must then be served, which shows the bad bytes, including any
    // trailing junk, were dropped.
    for (const auto& c : cases) {
        write_raw(c.bytes);
        EXPECT_EQ(zovcomm("get", anchor_), nullptr) << c.what;
        EXPECT_EQ(anchor_->return_code, COMM_ERR_PIPE_IN) << c.what;
        if (c.said != nullptr) {
            // rfind(x, 0) == 0 is a starts-with test, since the message may go on past the named
            // fault.
            EXPECT_EQ(std::string(anchor_->return_msg).rfind(c.said, 0), 0u)
                << c.what << ": " << anchor_->return_msg;
        }
        EXPECT_EQ(anchor_->curs, nullptr) << c.what;

        write_raw(good_record("NEXT"));
        auto* chain = static_cast<curs_list*>(zovcomm("get", anchor_));
        ASSERT_NE(chain, nullptr) << c.what << ": " << anchor_->return_msg;
        EXPECT_STREQ(chain->cursor, "NEXT") << c.what;
        EXPECT_EQ(anchor_->return_code, 0) << c.what;
    }
}

// The requests queued for a reply pipe that stopped reading are passed over; when they
// fill a whole read of the collector pipe (which may hold more than one read takes), the
// record cut at the end of that read is completed from the pipe, not refused.
TEST_F(Collector, RequestsBehindARecordCutByAFullReadAreServed) {
    wait_timeout = 1;
    const std::string stalled = path("prb_stalled_pipe");
    ASSERT_EQ(mkfifo(stalled.c_str(), 0600), 0);
    const int stalled_fd = open(stalled.c_str(), O_RDONLY | O_NONBLOCK);  // never read
    ASSERT_GE(stalled_fd, 0);
    write_raw(good_record("ABC", nullptr, stalled));
    auto* chain = static_cast<curs_list*>(zovcomm("get", anchor_));
    ASSERT_NE(chain, nullptr) << anchor_->return_msg;
    // 2048 × 1024 bytes is 2 MB, more than the reply FIFO can buffer. The put therefore cannot
    // finish to a reader that never reads; it still returns null but logs COM0206W.
    chain->rows = 2048;  // 2 MB: more than the reply pipe holds
    chain->len = 1024;
    chain->data = static_cast<char*>(U_MALLOC(2048 * 1024));
    memset(chain->data, 'x', 2048 * 1024);
    LogCapture log;
    EXPECT_EQ(zovcomm("put", anchor_), nullptr);
    ASSERT_TRUE(log.has("COM0206W")) << log.text();

    // Each queued copy names the stalled pipe as well, so the collector must pass over every one
    // of them before it reaches NEXT.
    const std::string queued = good_record("ABC", nullptr, stalled);
    std::string bytes;
    while (bytes.size() < 70000) bytes += queued;
    // If the record size divided 65536 evenly, no record would straddle the end of a full read and
    // the case would test nothing.
    ASSERT_NE(65536 % queued.size(), 0u);  // a record spans the end of the first read
    bytes += good_record("NEXT");
    const int fd = open(collector_pipe().c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // F_SETPIPE_SZ returns the new capacity. It must hold the whole burst, or the single
    // non-blocking write below would come up short.
    ASSERT_GE(fcntl(fd, F_SETPIPE_SZ, 1 << 20), static_cast<int>(bytes.size()));
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // A single get must work through the whole backlog. The absence of COM0204E shows the cut
    // record was completed, not refused.
    chain = static_cast<curs_list*>(zovcomm("get", anchor_));
    ASSERT_NE(chain, nullptr) << anchor_->return_msg << "\n" << log.text();
    EXPECT_STREQ(chain->cursor, "NEXT");
    EXPECT_EQ(anchor_->return_code, 0);
    EXPECT_FALSE(log.has("COM0204E")) << log.text();
    close(stalled_fd);
    unlink(stalled.c_str());
}

// Neither a regular file nor a symbolic link, even one pointing at a real FIFO, may receive an
// answer.
TEST_F(Collector, AReplyPipeThatIsNotOurFifoIsNeverWritten) {
    const std::string file = path("prb_file_pipe");
    const std::string link = path("prb_link_pipe");
    struct Case {
        const char* what;
        std::string reply;
    } cases[] = {{"regular file", file}, {"symbolic link to a FIFO", link}};
    for (const auto& c : cases) {
        // Both the file and the link are made again in every round because the loop unlinks both
        // at its end.
        int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_EQ(symlink(reply_.c_str(), link.c_str()), 0);

        const char* parms[COMM_PARMS] = {};
        data_request req;
        ASSERT_EQ(comm_request_encode("ABC", 3, c.reply.c_str(), parms, &req, nullptr), 0);
        std::string bytes(req.len, '\0');
        comm_request_to_bytes(&req, reinterpret_cast<unsigned char*>(bytes.data()));
        write_raw(bytes);
        auto* chain = static_cast<curs_list*>(zovcomm("get", anchor_));
        ASSERT_NE(chain, nullptr) << c.what;
        chain->rows = 1;
        chain->len = 3;
        chain->data = static_cast<char*>(U_MALLOC(3));
        memcpy(chain->data, "xyz", 3);
        // A refused put returns the unsent chain rather than null, and its message starts with
        // "Open Probe pipe error ".
        EXPECT_EQ(zovcomm("put", anchor_), chain) << c.what;  // the unsent chain comes back
        EXPECT_EQ(anchor_->return_code, COMM_ERR_PIPE_OUT) << c.what;
        EXPECT_EQ(std::string(anchor_->return_msg).rfind("Open Probe pipe error ", 0), 0u)
            << anchor_->return_msg;
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0) << c.what;
        char b;
        // Nothing may reach the fixture's FIFO through the link; an empty file and an empty FIFO
        // together show no write happened.
        EXPECT_LE(read(reply_fd_, &b, 1), 0) << c.what;  // nothing reached the FIFO
        unlink(file.c_str());
        unlink(link.c_str());
    }
}

// In a child that takes the group of user `member` as its own: a reply FIFO of `member`
// is answered, one of `stranger` (not of that group) is refused with error 3.
TEST_F(Collector, AReplyFifoOfAGroupMemberIsAnsweredAndAStrangersIsNot) {
    // Only root can chown FIFOs to other users.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own FIFOs as other users";
    // getpwnam's record is overwritten by the next call: take the ids at once.
    const struct passwd* pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody";
    const uid_t member = pw->pw_uid;
    // The member's primary group is the group the child takes on and the group both FIFOs get.
    const gid_t group = pw->pw_gid;
    pw = getpwnam("daemon");
    // The stranger must have another primary group, so that it is not a member of the group its
    // FIFO is given.
    if (!pw || pw->pw_gid == group) GTEST_SKIP() << "no user daemon outside nobody's group";
    const uid_t stranger = pw->pw_uid;
    // Root of a user namespace that maps no other user cannot give a FIFO away either.
    const std::string probe = path("prb_owner_probe");
    ASSERT_EQ(mkfifo(probe.c_str(), 0660), 0);
    const bool may_give = chown(probe.c_str(), member, group) == 0;
    unlink(probe.c_str());
    if (!may_give) GTEST_SKIP() << "FIFOs cannot be given to other users here";
    struct Case {
        const char* name;
        uid_t owner;
        int return_code;
    } cases[] = {{"prb_member_pipe", member, 0},
                 {"prb_stranger_pipe", stranger, COMM_ERR_PIPE_OUT}};
    for (const auto& c : cases) {
        const std::string fifo = path(c.name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
        ASSERT_EQ(chown(fifo.c_str(), c.owner, group), 0);
        // Opened in the parent before the fork, so the FIFO has a reader when the child's put
        // opens it non-blocking.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child drops its supplementary groups and keeps only `group`. Exit codes 90 to 93
            // mark set-up failures that cannot be confused with the return codes being compared.
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0) _exit(90);
            const char* parms[COMM_PARMS] = {};
            data_request req;
            if (comm_request_encode("ABC", 3, fifo.c_str(), parms, &req, nullptr) != 0) _exit(91);
            std::string bytes(req.len, '\0');
            comm_request_to_bytes(&req, reinterpret_cast<unsigned char*>(bytes.data()));
            const int w = open(collector_pipe().c_str(), O_WRONLY | O_NONBLOCK);
            if (w < 0 || write(w, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                _exit(92);
            close(w);
            auto* chain = static_cast<curs_list*>(zovcomm("get", anchor_));
            if (!chain) _exit(93);
            zovcomm("put", anchor_);
            // The anchor's return_code becomes the exit status, so the parent can compare it with
            // the expected code.
            _exit(anchor_->return_code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.return_code) << c.name;
        char header[COMM_HEADER_BYTES];
        const ssize_t got = read(fd, header, sizeof header);
        // An answered FIFO shows an 8-byte header; a refused one shows nothing.
        if (c.return_code == 0) {
            EXPECT_EQ(got, 8) << c.name;
        } else {
            EXPECT_LE(got, 0) << c.name;  // nothing was written to it
        }
        close(fd);
        unlink(fifo.c_str());
    }
}

TEST_F(Collector, ARemovedCollectorPipeIsMadeAgain) {
    unlink(collector_pipe().c_str());
    // With the FIFO gone, get finds no request, reports no error and makes the pipe again; this is
    // why the write_raw that follows can open it.
    EXPECT_EQ(zovcomm("get", anchor_), nullptr);
    EXPECT_EQ(anchor_->return_code, 0);
    write_raw(good_record("AGAIN"));
    auto* chain = static_cast<curs_list*>(zovcomm("get", anchor_));
    ASSERT_NE(chain, nullptr) << anchor_->return_msg;
    EXPECT_STREQ(chain->cursor, "AGAIN");
}

TEST_F(Collector, WrongAnchorTypes) {
    // A requester anchor ('P') may not put, and an unknown type is refused by both put and get,
    // each with its own message.
    comm_anchor* p = comm_new_anchor('P');
    EXPECT_EQ(zovcomm("put", p), nullptr);
    EXPECT_EQ(p->return_code, COMM_ERR_PIPE_IN);
    EXPECT_STREQ(p->return_msg, "Invalid request type for probe.");
    p->type = 'X';
    EXPECT_EQ(zovcomm("put", p), nullptr);
    EXPECT_STREQ(p->return_msg, "Invalid IPC anchor for put request.");
    EXPECT_EQ(zovcomm("get", p, "A"), nullptr);
    EXPECT_EQ(p->return_code, COMM_ERR_ANCHOR);
    EXPECT_STREQ(p->return_msg, "Invalid IPC anchor for get request.");
    EXPECT_EQ(zovcomm("term", p), nullptr);  // frees nothing for a foreign type
    comm_free_anchor(p);
    // A null anchor does nothing.
    EXPECT_EQ(zovcomm("get", static_cast<comm_anchor*>(nullptr)), nullptr);
    EXPECT_EQ(zovcomm("put", static_cast<comm_anchor*>(nullptr)), nullptr);
}

using Names = PipeFixture;

TEST_F(Names, ReplyPipesAreFreshPrivateAndCarryThePid) {
    // A fixed clock makes the names predictable.
    zovtest::ClockFixedAt clock(1700000000);  // 2023-11-14 22:13:20 UTC
    // Both umask 0 and 077 must yield mode 0660, so the FIFO's mode does not depend on the
    // caller's umask.
    for (mode_t mask : {mode_t{0}, mode_t{077}}) {
        mode_t old = umask(mask);
        auto* a = static_cast<comm_anchor*>(zovcomm("init"));
        umask(old);
        ASSERT_NE(a, nullptr);
        const std::string prefix =
            path("prb_SRV1_ZEM100_h1_14221320_" + std::to_string(getpid()) + "_");
        EXPECT_EQ(std::string(a->ulv_pipe).rfind(prefix, 0), 0u) << a->ulv_pipe;
        // Four characters, the counter, sit between the prefix and "_pipe".
        EXPECT_EQ(std::string(a->ulv_pipe).substr(prefix.size() + 4), "_pipe");
        struct stat st;
        ASSERT_EQ(stat(a->ulv_pipe, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0660u) << "umask " << mask;
        zovcomm("term", a);
    }

    // A name that exists already is skipped.
    char first[COMM_NAME_SIZE];
    char second[COMM_NAME_SIZE];
    ASSERT_EQ(make_pipe_name("prb", first), 0);
    std::string s = first;
    // The counter is the 4 digits just before "_pipe", which is 9 characters from the end. For
    // example, "..._0007_pipe" gives 7: the test creates "..._0008_pipe", so the next name must
    // skip to 0009.
    int counter = std::stoi(s.substr(s.size() - 9, 4));
    char next[16];
    snprintf(next, sizeof next, "%04d", counter + 1);
    std::string taken = s.substr(0, s.size() - 9) + next + "_pipe";
    int fd = open(taken.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(make_pipe_name("prb", second), 0);
    snprintf(next, sizeof next, "%04d", counter + 2);
    EXPECT_EQ(std::string(second), s.substr(0, s.size() - 9) + next + "_pipe");
    unlink(taken.c_str());
}

TEST_F(Names, CollectorPipeNameTable) {
    struct Case {
        const char* server;
        const char* db;
        const char* preset;
        std::string expected;
    } cases[] = {
        {"SRV1", "ZEM100", "", path("col_SRV1_ZEM100_pipe")},
        {"", "ZEM100", "", path("col_ZEM100_pipe")},
        {nullptr, nullptr, "", path("col_pipe")},
        {"SRV1", "ZEM100", "/other/place/col_x_pipe", "/other/place/col_x_pipe"},
    };
    for (const auto& c : cases) {
        // The names are cleared before each case, so the preset of one case does not carry over
        // into the next.
        comm_pipe_reset_names();
        // An empty preset lets the name be built from server and database. An empty or null part
        // is left out, while a non-empty preset is used exactly as given.
        snprintf(col_pipe_name, sizeof col_pipe_name, "%s", c.preset);
        env_vars.serverid = const_cast<char*>(c.server);
        env_vars.db_type = const_cast<char*>(c.db);
        char out[COMM_NAME_SIZE];
        ASSERT_EQ(make_pipe_name("col", out), 0);
        EXPECT_EQ(std::string(out), c.expected);
    }
}

TEST_F(Names, ATrailingSlashOnThePipeDirectoryChangesNothing) {
    // The doubled slash must collapse: both the collector's name and the requester's names must
    // come out with a single slash.
    std::string slashed = dir_ + "//";
    env_vars.localtmpdir = slashed.data();
    auto* c = static_cast<comm_anchor*>(zovcomm("initc"));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->coll_pipe, collector_pipe().c_str());
    auto* p = static_cast<comm_anchor*>(zovcomm("init"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->ulv_pipe).rfind(dir_ + "/prb_", 0), 0u) << p->ulv_pipe;

    // The requester's own name passes the collector's directory check.
    const char* parms[COMM_PARMS] = {};
    data_request req;
    // The requester's reply name is sent to the collector, which would refuse it if the slashes
    // made it look as though it lay outside the pipe directory.
    ASSERT_EQ(comm_request_encode("A", 1, p->ulv_pipe, parms, &req, nullptr), 0);
    unsigned char bytes[COMM_REQUEST_MAX];
    comm_request_to_bytes(&req, bytes);
    int fd = open(c->coll_pipe, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes, req.len), req.len);
    close(fd);
    auto* chain = static_cast<curs_list*>(zovcomm("get", c));
    ASSERT_NE(chain, nullptr) << c->return_msg;
    EXPECT_STREQ(chain->pipe->pipe, p->ulv_pipe);
    zovcomm("term", p);
    zovcomm("term", c);
}

TEST_F(Names, NamesThatDoNotFitAreRefused) {
    // A 90-character server id makes both anchors' pipe names too long, so "init" and "initc"
    // return null.
    std::string long_server(90, 'S');
    env_vars.serverid = long_server.data();
    EXPECT_EQ(zovcomm("init"), nullptr);
    EXPECT_EQ(zovcomm("initc"), nullptr);
    comm_pipe_reset_names();
    std::string long_pipe(150, 'p');
    // snprintf stops at the buffer size, and make_pipe_name then reports 1 for a collector name
    // that does not fit.
    snprintf(col_pipe_name, sizeof col_pipe_name, "%s", long_pipe.c_str());
    char out[COMM_NAME_SIZE];
    EXPECT_EQ(make_pipe_name("col", out), 1);
}

}  // namespace
