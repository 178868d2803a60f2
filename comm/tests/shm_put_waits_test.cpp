// The table of the put's waits for a reader (comm/shm_put_waits.h): a requester of ours
// waiting behind is never held longer than PUT_TIMEOUT_S by an agent's reader, in any wait
// of the put, and agents alone keep the protocol's patience among themselves.
#include "comm/shm_put_waits.h"

#include <gtest/gtest.h>

namespace {

using shm::PutBound;
using shm::PutReader;
using shm::PutWait;

constexpr PutReader kReaders[] = {PutReader::Ours, PutReader::Agent, PutReader::Taker};
constexpr PutWait kWaits[] = {PutWait::Unread, PutWait::Held, PutWait::Unfinished, PutWait::Further,
                              PutWait::LastChunk};

TEST(ShmPutWaits, OursWaitingBehindIsHeldNoLongerThanTheWaitForOursInEveryWait) {
    for (const PutReader r : kReaders)
        for (const PutWait w : kWaits) {
            const PutBound b = shm::put_bound(r, true, w);
            EXPECT_TRUE(b == PutBound::Ours || b == PutBound::Taker || b == PutBound::Behind)
                << "reader " << static_cast<int>(r) << ", wait " << static_cast<int>(w);
        }
}

// An agent's reader holds ours waiting behind no longer than PUT_TIMEOUT_S in all its waits
// together, not in each: the waits of answer after answer of agents are bounded as one.
TEST(ShmPutWaits, AgentsReadersHoldOursBehindNoLongerInAllWaitsTogetherThanInOne) {
    for (const PutWait w : {PutWait::Unread, PutWait::Held, PutWait::Unfinished, PutWait::Further})
        EXPECT_EQ(shm::put_bound(PutReader::Agent, true, w), PutBound::Behind)
            << "wait " << static_cast<int>(w);
    EXPECT_EQ(shm::put_bound(PutReader::Taker, true, PutWait::Further), PutBound::Behind);
}

// The last chunk of an agent's long answer, its agent at work on it, is waited for on its
// own: cut by the sum of the waits before it, it was set aside, and the agent took the
// answer of ours put in its place as the rest of its own. A taker reads no more of its own.
TEST(ShmPutWaits, TheLastChunkOfAnAgentsLongAnswerIsWaitedForOnItsOwn) {
    EXPECT_EQ(shm::put_bound(PutReader::Agent, true, PutWait::LastChunk), PutBound::Ours);
    EXPECT_EQ(shm::put_bound(PutReader::Agent, false, PutWait::LastChunk),
              shm::put_bound(PutReader::Agent, false, PutWait::Unread));
    for (const bool behind : {false, true})
        EXPECT_EQ(shm::put_bound(PutReader::Taker, behind, PutWait::LastChunk), PutBound::Taker);
}

// Among agents alone the protocol's patience holds: an agent's reader is waited for the
// put's whole wait at least (an agent looks once a second, and reads only once its get has
// sent every request). A reader of ours looks within microseconds: PUT_TIMEOUT_S always.
TEST(ShmPutWaits, AgentsAloneKeepTheProtocolsPatienceAndOursNeverWaitLong) {
    for (const PutWait w : kWaits) {
        const PutBound agent = shm::put_bound(PutReader::Agent, false, w);
        EXPECT_TRUE(agent == PutBound::Put || agent == PutBound::Cleaning)
            << "wait " << static_cast<int>(w);
        for (const bool behind : {false, true})
            EXPECT_EQ(shm::put_bound(PutReader::Ours, behind, w), PutBound::Ours)
                << "wait " << static_cast<int>(w);
    }
    // Left unread, the agent's answer waits until the protocol's cleaning.
    EXPECT_EQ(shm::put_bound(PutReader::Agent, false, PutWait::Unread), PutBound::Cleaning);
}

}  // namespace
