// The table of the put's waits for a reader (comm/shm_put_waits.h): before an answer
// begins, a requester of ours waiting behind is held no longer than PUT_TIMEOUT_S by an
// agent's reader, and by all such waits together no longer than OURS_BEHIND_MS; an agent's
// answer once begun is finished with the protocol's patience whoever waits behind; and
// agents alone keep that patience among themselves.
#include "comm/shm_put_waits.h"

#include <gtest/gtest.h>

namespace {

using shm::PutBound;
using shm::PutReader;
using shm::PutWait;

constexpr PutReader kReaders[] = {PutReader::Ours, PutReader::Agent, PutReader::Taker};
constexpr PutWait kBefore[] = {PutWait::Unread, PutWait::Held, PutWait::Unfinished};
constexpr PutWait kWaits[] = {PutWait::Unread, PutWait::Held, PutWait::Unfinished, PutWait::Further,
                              PutWait::LastChunk};

// Before an answer begins (the previous answer unread, held, or its flag not yet set),
// ours waiting behind is held no longer than by a reader of ours; an agent's reader
// there no longer in all such waits together than in one (bounded wait by wait, ours stood
// behind answer after answer of agents, and its get timed out).
TEST(ShmPutWaits, BeforeAnAnswerBeginsOursBehindIsHeldLittleAndAllAgentsWaitsTogetherAsOne) {
    for (const PutReader r : kReaders)
        for (const PutWait w : kBefore) {
            const PutBound b = shm::put_bound(r, true, w);
            EXPECT_TRUE(b == PutBound::Ours || b == PutBound::Close || b == PutBound::Taker ||
                        b == PutBound::Behind)
                << "reader " << static_cast<int>(r) << ", wait " << static_cast<int>(w);
        }
    for (const PutWait w : kBefore)
        EXPECT_EQ(shm::put_bound(PutReader::Agent, true, w), PutBound::Behind)
            << "wait " << static_cast<int>(w);
}

// Once an agent's answer has begun (its first chunk posted), its further chunks and its last
// chunk are waited for as the protocol's put waits for them, whether ours waits behind or
// not: cut part-way, its agent, reading a chunk a look, took the answers posted next, ours,
// as the rest of its own (a wrong answer it cannot see), and our requester whose answer it
// took failed. A taker's further chunk is an agent's answer begun alike. An agent's last
// chunk is LastChunk only while ours waits behind; left alone, it is as any unread answer.
TEST(ShmPutWaits, AnAgentsAnswerOnceBegunIsFinishedWithTheProtocolsPatience) {
    for (const bool behind : {false, true}) {
        EXPECT_EQ(shm::put_bound(PutReader::Agent, behind, PutWait::Further), PutBound::Put);
        EXPECT_EQ(shm::put_bound(PutReader::Taker, behind, PutWait::Further), PutBound::Put);
    }
    EXPECT_EQ(shm::put_bound(PutReader::Agent, true, PutWait::LastChunk), PutBound::Put);
    EXPECT_EQ(shm::put_bound(PutReader::Agent, false, PutWait::LastChunk),
              shm::put_bound(PutReader::Agent, false, PutWait::Unread));
    // A taker read ours as its own and reads no more of its own.
    for (const bool behind : {false, true})
        EXPECT_EQ(shm::put_bound(PutReader::Taker, behind, PutWait::LastChunk), PutBound::Taker);
}

// Among agents alone the protocol's patience holds: an agent's reader is waited for the
// put's whole wait at least (an agent looks once a second, and reads only once its get has
// sent every request). A reader of ours looks within microseconds: PUT_TIMEOUT_S always,
// but for the flag of an answer of ours given back unclosed: only a plain reader does that
// (ours sets its flag first), and one that has not closed within its close never will (an
// agent that took it as a chunk of its own long answer): the answer goes to its owner.
TEST(ShmPutWaits, AgentsAloneKeepTheProtocolsPatienceAndOursNeverWaitLong) {
    for (const PutWait w : kWaits) {
        const PutBound agent = shm::put_bound(PutReader::Agent, false, w);
        EXPECT_TRUE(agent == PutBound::Put || agent == PutBound::Cleaning)
            << "wait " << static_cast<int>(w);
        for (const bool behind : {false, true})
            EXPECT_EQ(shm::put_bound(PutReader::Ours, behind, w),
                      w == PutWait::Unfinished ? PutBound::Close : PutBound::Ours)
                << "wait " << static_cast<int>(w);
    }
    // Left unread, the agent's answer waits until the protocol's cleaning.
    EXPECT_EQ(shm::put_bound(PutReader::Agent, false, PutWait::Unread), PutBound::Cleaning);
}

}  // namespace
