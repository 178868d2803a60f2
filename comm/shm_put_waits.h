// How long the collector's put waits for a reader, as one table: by whose answer the data
// segment holds, whether a requester of ours waits behind, and which wait of the put. The
// guide of comm/share_comm_object.h says the same in words (its table of the put's waits).
#pragma once

#include <cstdint>

namespace shm {

// Whose answer's reader the put waits for: the reader of the answer whose chunk the put
// wrote last, by the put's own record of its id: a reader of this suite (an id with a
// process id), an agent's, or the unread answer of an agent that took one of ours in place
// of its own (it will not read this one). Not by the id now in the segment, which any
// process can overwrite (blanked there, it made our answer look like an agent's, and every
// requester stood behind the agent's wait), but where the put's record holds none (a
// collector started anew on kept segments, the record cleared with its answer).
enum class PutReader : uint8_t { Ours, Agent, Taker };

// Which wait: before the first chunk, the previous answer unread ("filled" up), held by its
// reader (both 0), or its reader done with the chunk but its finished flag not yet set (a
// plain reader gives "available" back before it closes); or a further chunk of this answer,
// unread or held; or, before the first chunk while a requester of ours waits behind, the
// last chunk of an agent's long answer unread or held (LastChunk: its further chunk was the
// last the put wrote, by the put's own record): its agent is at work on it, a chunk a look,
// and takes whatever is posted at its next look as the rest of its answer.
enum class PutWait : uint8_t { Unread, Held, Unfinished, Further, LastChunk };

// How long, from the wait's start, `timeout` being the put's wait in seconds:
//   Ours     - min(timeout, PUT_TIMEOUT_S);
//   Close    - min(timeout, PLAIN_READER_PAUSE_MS): an answer of ours whose chunk was given
//              back with no finished flag was taken by a plain reader (ours sets its flag
//              before its give-back), which closes within microseconds of its give-back, or
//              never (an agent that took it as a chunk of its own long answer): then it is
//              posted again for its owner;
//   Taker    - min(timeout, TAKER_ANSWER_MS);
//   Put      - timeout (the protocol's own put waits that long for its reader);
//   Cleaning - until the protocol's cleaning of the unread answer (CHECK_TIME after it was
//              written), the put's wait at least;
//   Behind   - as Ours, and no later than OURS_BEHIND_MS after the requester of ours that
//              waits longest behind was first seen waiting (one look step, SLOT_STEP_MS,
//              at least): each wait is bounded, and so is their sum. Waited for answer after
//              answer of agents (an agent's reader, then the next agent's put over that
//              unread answer, then ours over the next one), ours stood PUT_TIMEOUT_S behind
//              each in turn, and its get timed out. Only before answers not begun: an
//              agent's answer whose first chunk is posted is finished as the protocol's put
//              finishes it (Put), whoever waits behind.
enum class PutBound : uint8_t { Ours, Taker, Put, Cleaning, Behind, Close };

// A requester of ours waits behind the put ("behind": the answer put is its own, or one of
// ours waits for the request segment, stands posted there or was read ahead): then a reader
// of the plain protocol is waited for PUT_TIMEOUT_S at most before an answer begins, and all
// those waits together OURS_BEHIND_MS. Our requester asks back to back within its own
// WAIT_TIMEOUT, while an agent that read another answer in place of its own, or one still
// sending the rest of its get, may never close what it holds: waited for the protocol's
// whole wait, each such answer held every requester ten seconds, twice in a row where one
// agent's answer followed another's. Once an agent's answer has begun (its first chunk
// posted), its further chunks and its last chunk are waited for with the protocol's patience
// whoever waits behind: its agent reads a chunk a look (a second), and cut part-way, it took
// the answers posted next, ours, as the rest of its own, rows of ours among its own and our
// requester's answer lost. Ours waits for it within its own wait (a five-chunk answer read a
// chunk a second takes five seconds; our requesters' wait is REQUESTER_WAIT_S).
// Left alone, the agents keep the protocol's patience among themselves.
// By reader (Ours, Agent, Taker), then none of ours behind and ours behind, each by wait
// (Unread, Held, Unfinished, Further, LastChunk).
inline constexpr PutBound kPutBounds[3][2][5] = {
    // Ours: by the put's own record of the answer it wrote last, never by the id in the
    // segment (blanked there, our long answer's last chunk was waited for as an agent's).
    {{PutBound::Ours, PutBound::Ours, PutBound::Close, PutBound::Ours, PutBound::Ours},
     {PutBound::Ours, PutBound::Ours, PutBound::Close, PutBound::Ours, PutBound::Ours}},
    // Agent: an agent's last chunk is LastChunk only while ours waits behind (else Unread or
    // Held, with the protocol's patience).
    {{PutBound::Cleaning, PutBound::Put, PutBound::Put, PutBound::Put, PutBound::Cleaning},
     {PutBound::Behind, PutBound::Behind, PutBound::Behind, PutBound::Put, PutBound::Put}},
    // Taker: a further chunk is never its (whose reader a further chunk has comes from the
    // put's request, ours or an agent's); as an agent's there. Its last chunk is as unread:
    // that agent read ours as its own and reads no more of its own.
    {{PutBound::Taker, PutBound::Taker, PutBound::Taker, PutBound::Put, PutBound::Taker},
     {PutBound::Taker, PutBound::Taker, PutBound::Taker, PutBound::Put, PutBound::Taker}},
};

constexpr PutBound put_bound(PutReader reader, bool ours_behind, PutWait wait) {
    return kPutBounds[static_cast<int>(reader)][ours_behind ? 1 : 0][static_cast<int>(wait)];
}

}  // namespace shm
