// The raw bytes of both segments after each step of one request and its answer.
#include "comm/shm_layout.h"

#include <cstring>
#include <memory>

#include "comm/tests/shm_fixture.h"
#include "testing/clock_fixture.h"

namespace {

using zovtest::kFixedNow;

// SetUp creates both segments with the clock fixed, so the time words read kFixedNow; r_ and d_
// point at the raw request and data segments for checks at the byte level.
class ShmLayout : public ShmFixture {
  protected:
    void SetUp() override {
        ShmFixture::SetUp();
        // The clock is fixed before creation, because the start values include the time of
        // writing.
        clock_ = std::make_unique<zovtest::ClockFixedAt>();
        int ids[4];
        // A return of 1 means both objects were made; the four ids are filled, but the tests reach
        // the objects through the process globals instead.
        ASSERT_EQ(CreateShareCommObject(nullptr, &ids[0], &ids[1], &ids[2], &ids[3]), 1);
        track_current();
        req_ = static_cast<ShareCommObject*>(g_pCommObjectRequest);
        data_ = static_cast<ShareCommObject*>(g_pCommObjectData);
        r_ = req_->GetSegment();
        d_ = data_->GetSegment();
    }
    int32_t word(const char* seg, int offset) {
        int32_t v;
        memcpy(&v, seg + offset, 4);
        return v;
    }
    // The field's bytes up to its first NUL, and whether the rest of it is zero.
    std::string field(const char* seg, int offset, int size) {
        // strnlen keeps the scan inside the field, so a field filled to its full size with no NUL
        // yields all size bytes.
        std::string s(seg + offset, strnlen(seg + offset, size));
        // A non-zero byte after the text marks a tail the writer did not clear; the tests fill
        // fields with 'x' beforehand so such bytes show.
        for (int i = static_cast<int>(s.size()); i < size; i++) {
            if (seg[offset + i] != '\0') return s + "<not cleared>";
        }
        return s;
    }
    ShareCommObject* req_ = nullptr;
    ShareCommObject* data_ = nullptr;
    char* r_ = nullptr;
    char* d_ = nullptr;
    std::unique_ptr<zovtest::ClockFixedAt> clock_;
};

struct Word {
    const char* what;
    bool request_segment;
    int offset;
    int32_t value;
};

TEST_F(ShmLayout, NewSegmentsHoldTheirStartValues) {
    // The request segment starts with the attach count and the read and write indexes, and keeps
    // the life time and two timestamps at 30400, 30404 and 30408, just after its 30000-byte data
    // field that starts at 397. The data segment adds a reader-finished flag at 12, which is 1
    // when the segment is new.
    const Word words[] = {
        {"request attach count", true, 0, 1}, {"request read index", true, 4, 0},
        {"request write index", true, 8, 0},  {"life time", true, 30400, 45},
        {"written", true, 30404, kFixedNow},  {"data written", true, 30408, kFixedNow},
        {"data attach count", false, 0, 1},   {"data read index", false, 4, 0},
        {"data write index", false, 8, 0},    {"reader finished", false, 12, 1},
    };
    for (const Word& w : words) {
        EXPECT_EQ(word(w.request_segment ? r_ : d_, w.offset), w.value) << w.what;
    }
    // In both sets, semaphore 0 starts at 1 (the slot is free) and semaphore 1 at 0 (there is
    // nothing to read).
    EXPECT_EQ(req_->SemValue(0), 1);
    EXPECT_EQ(req_->SemValue(1), 0);
    EXPECT_EQ(data_->SemValue(0), 1);
    EXPECT_EQ(data_->SemValue(1), 0);
    struct shmid_ds ds {};
    ASSERT_EQ(shmctl(req_->GetShmID(), IPC_STAT, &ds), 0);
    // 30600 bytes: the words from 30400 on fit in the last 200 bytes.
    EXPECT_EQ(ds.shm_segsz, 30600u);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    ASSERT_EQ(shmctl(data_->GetShmID(), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 100000u);
}

TEST_F(ShmLayout, ARequestLiesAtItsOffsets) {
    // The third parameter has 30 characters, more than a 20-byte slot holds, and 17 parameters are
    // given for 16 slots of 20 bytes running from 77 to 397.
    std::list<std::string> params = {"p1", "", "abcdefghijklmnopqrstuvwxyz0123"};
    for (int i = 3; i < 17; i++) params.push_back("q" + std::to_string(i));
    std::string unique;
    memset(r_ + 12, 'x', 30400 - 12);  // every field must be cleared by the writer
    // The 20-character name is cut to 14 characters plus a NUL for its 15-byte field at 12, and
    // the id is formed from that cut name.
    ASSERT_EQ(req_->SendRequest("ABCDEFGHIJKLMNOPQRST", params, unique, nullptr, 0), 0);
    EXPECT_EQ(unique, zov_form_unique("ABCDEFGHIJKLMN", kFixedNow, g_nCount, getpid()));
    struct Text {
        int offset, size;
        std::string value;
    } texts[] = {
        {12, 15, "ABCDEFGHIJKLMN"},
        {27, 50, unique},
        {77, 20, "p1"},
        {77 + 20, 20, ""},
        {77 + 40, 20, "abcdefghijklmnopqrs"},
        {77 + 60, 20, "q3"},
        {77 + 300, 20, "q15"},  // the 17th, q16, is not sent
    };
    for (const Text& t : texts) EXPECT_EQ(field(r_, t.offset, t.size), t.value) << t.offset;
    EXPECT_EQ(std::string(r_ + 397, 3), "xxx") << "no data text: the data field is left";
    EXPECT_EQ(word(r_, 8), 0);
    EXPECT_EQ(word(r_, 30404), kFixedNow);
    // Sending takes the free semaphore and raises the filled one, the reverse of the start values.
    EXPECT_EQ(req_->SemValue(0), 0);
    EXPECT_EQ(req_->SemValue(1), 1);

    memset(r_ + 397, 0, 1);  // as a writer with no data leaves a cleared field
    std::string name, got, data;
    std::list<std::string> read;
    // Reading gives the slot back: the semaphores return to 1 and 0.
    ASSERT_EQ(req_->GetRequest(name, got, read, data, 0), 0);
    EXPECT_EQ(name, "ABCDEFGHIJKLMN");
    EXPECT_EQ(got, unique);
    std::list<std::string> expected = {"p1", "abcdefghijklmnopqrs"};
    for (int i = 3; i < 16; i++) expected.push_back("q" + std::to_string(i));
    EXPECT_EQ(read, expected) << "the empty slot is skipped, the 17th was never sent";
    EXPECT_EQ(data, "");
    EXPECT_EQ(req_->SemValue(0), 1);
    EXPECT_EQ(req_->SemValue(1), 0);
}

TEST_F(ShmLayout, ADataTextTravelsInItsField) {
    std::string unique, name, got, data;
    std::list<std::string> params;
    // A data text is written into the 30000-byte field at 397 instead of leaving that field
    // untouched.
    ASSERT_EQ(req_->SendRequest("A", {}, unique, "select 1", 0), 0);
    EXPECT_EQ(field(r_, 397, 30000), "select 1");
    ASSERT_EQ(req_->GetRequest(name, got, params, data, 0), 0);
    EXPECT_EQ(data, "select 1");
}

TEST_F(ShmLayout, AnAnswerLiesAtItsOffsets) {
    // The 99060 bytes from 16 cover the 50-byte id at 16, the count words at 68 and 72, and the
    // 99000-byte text at 76, so the writer must clear every field.
    memset(d_ + 16, 'x', 99000 + 60);
    ASSERT_EQ(data_->SendData("ABC-1", 2, 3, "abcdef", 0), 0);
    EXPECT_EQ(field(d_, 16, 50), "ABC-1");
    EXPECT_EQ(word(d_, 68), 2);
    EXPECT_EQ(word(d_, 72), 3);
    EXPECT_EQ(field(d_, 76, 99000), "abcdef");
    EXPECT_EQ(word(d_, 12), 0) << "reader not finished";
    // Sending an answer stamps the request segment's data-written word with the time; reading it
    // sets that word to -1.
    EXPECT_EQ(word(r_, 30408), kFixedNow);
    EXPECT_EQ(data_->SemValue(0), 0);
    EXPECT_EQ(data_->SemValue(1), 1);

    std::string got, data;
    int rows = -1, len = -1;
    // Reading sets the reader-finished flag at 12 to 1 and frees the set's slot.
    ASSERT_EQ(data_->GetData("ABC-1", got, rows, len, data, 0), 0);
    EXPECT_EQ(got, "ABC-1");
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(data, "abcdef");
    EXPECT_EQ(word(d_, 12), 1);
    EXPECT_EQ(word(r_, 30408), -1);
    EXPECT_EQ(data_->SemValue(0), 1);
    EXPECT_EQ(data_->SemValue(1), 0);
}

TEST_F(ShmLayout, AProcessThatAttachesLeavesAPendingAnswerPending) {
    ASSERT_EQ(data_->SendData("ABC-1", 1, 3, "abc", 0), 0);
    ASSERT_EQ(word(d_, 12), 0);
    {
        // A requester that starts while the answer waits for its reader.
        char* const ours = g_pData;
        // Attaching another wrapper by id must not reset the reader-finished flag of an answer
        // already waiting.
        ShareCommObject late(ZOV_SHARE_DATA, data_->GetShmID(), data_->GetSemID(), ZOV_SHARE_BY_ID);
        ASSERT_TRUE(late.IsGood());
        // Restoring g_pData after the constructor leaves the process global pointing where it
        // pointed before the extra attach.
        g_pData = ours;
        // Set to 1, it told the collector the slot was free while the answer was unread.
        EXPECT_EQ(word(d_, 12), 0);
    }
    std::string got, data;
    int rows = 0, len = 0;
    ASSERT_EQ(data_->GetData("ABC-1", got, rows, len, data, 0), 0);
    EXPECT_EQ(data, "abc");
    EXPECT_EQ(word(d_, 12), 1);
}

// Equal ids are read. An id that differs only in its count but ends in the same process id 4242 is
// read too. 4243 and 14242 differ in the process field, so matching by suffix alone would be
// wrong. An empty id, and agent ids with no process field, are read only on an exact match.
TEST_F(ShmLayout, AnAnswerIsReadOnlyByItsRequesterOrItsProcess) {
    struct Case {
        const char* waits_for;
        const char* answer;
        bool read;
    } cases[] = {
        {"RQ-001700000000-0007-4242", "RQ-001700000000-0007-4242", true},
        // The same process gave up on an earlier request: its late answer is read away.
        {"RQ-001700000000-0007-4242", "RQ-001700000000-0006-4242", true},
        {"RQ-001700000000-0007-4242", "RQ-001700000000-0007-4243", false},
        {"RQ-001700000000-0007-4242", "RQ-001700000000-0007-14242", false},
        {"RQ-001700000000-0007-4242", "", false},  // no id at all: not ours either
        // Agents' ids end in a count, not a process id: two agents' counts can be equal.
        {"ABC-000946684800-0001", "XYZ-000946684800-0001", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(data_->SendData(c.answer, 1, 2, "ab", 0), 0) << c.answer;
        std::string got, data;
        int rows = 0, len = 0;
        // With a wait of 0, a refused answer gives ZOV_SHM_TIMEOUT, not a failure, since the
        // answer belongs to someone else.
        EXPECT_EQ(data_->GetData(c.waits_for, got, rows, len, data, 0),
                  c.read ? 0 : ZOV_SHM_TIMEOUT)
            << c.answer;
        EXPECT_EQ(word(d_, 12), c.read ? 1 : 0) << c.answer;
        EXPECT_EQ(data_->SemValue(1), c.read ? 0 : 1) << c.answer << ": left for its owner";
        if (c.read) {
            EXPECT_EQ(got, c.answer);
            EXPECT_EQ(data, "ab");
        } else {
            // Its owner reads it away, so the next case starts with an empty slot.
            ASSERT_EQ(data_->GetData(c.answer, got, rows, len, data, 0), 0) << c.answer;
        }
    }
}

TEST_F(ShmLayout, NoRowsTravelAsNone) {
    // When either count is zero, the writer puts NONE in the text field in place of the given
    // text, while both counts still travel as given.
    for (auto [rows, len] : {std::pair{0, 10}, std::pair{3, 0}}) {
        ASSERT_EQ(data_->SendData("U", rows, len, "ignored", 0), 0);
        EXPECT_EQ(field(d_, 76, 99000), "NONE");
        std::string got, data;
        int r = -1, l = -1;
        ASSERT_EQ(data_->GetData("U", got, r, l, data, 0), 0);
        EXPECT_EQ(r, rows);
        EXPECT_EQ(l, len);
        EXPECT_EQ(data, "NONE");
    }
}

TEST_F(ShmLayout, ImpossibleCountsAreRefusedAndCleaned) {
    struct Case {
        int32_t rows, len;
    } cases[] = {{-1, 5}, {5, -1}, {1 << 20, 1 << 20}};
    for (const Case& c : cases) {
        ASSERT_EQ(data_->SendData("U", 1, 1, "a", 0), 0);
        memcpy(d_ + 68, &c.rows, 4);
        memcpy(d_ + 72, &c.len, 4);
        std::string got, data;
        int r = 0, l = 0;
        // The reader refuses such counts with ZOV_SHM_FAILED yet still marks itself finished and
        // frees the slot, so one corrupt answer does not block the channel.
        EXPECT_EQ(data_->GetData("U", got, r, l, data, 0), ZOV_SHM_FAILED)
            << c.rows << "x" << c.len;
        EXPECT_EQ(word(d_, 12), 1);
        EXPECT_EQ(data_->SemValue(0), 1);
        EXPECT_EQ(data_->SemValue(1), 0);
    }
}

// age subtracts with wraparound: from INT32_MAX-35 it is 35 steps to INT32_MAX, 1 more to
// INT32_MIN and 10 more, 46 in all, the same as from -47 to -1.
TEST_F(ShmLayout, TimeFieldsAgeAcrossTheWrap) {
    struct Case {
        int32_t now, then, age;
    } cases[] = {
        {100, 54, 46},
        {INT32_MIN + 10, INT32_MAX - 35, 46},  // 2038: the counter wrapped between them
        {-1, -47, 46},
    };
    for (const Case& c : cases) EXPECT_EQ(shm::age(c.now, c.then), c.age) << c.now;
}

}  // namespace
