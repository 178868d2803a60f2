// The byte layouts of the two shared-memory segments, read and written only through the
// accessors below. The agent framework attaches to the same segments, so every offset is
// part of the protocol. Integers are 32-bit in the host's byte order; texts are
// NUL-padded and a writer clears the whole field before copying into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "comm/shm_timing.h"

namespace shm {

// Request segment: one request at a time, requester to collector.
constexpr int REQ_SIZE = 30600;
constexpr int REQ_ATTACH = 0;       // attach count
constexpr int REQ_READ_INDEX = 4;   // 0 after each request (reader)
constexpr int REQ_WRITE_INDEX = 8;  // 0 after each request (writer)
constexpr int REQ_NAME = 12;        // cursor name, at most 14 characters
constexpr int REQ_NAME_SIZE = 15;
constexpr int REQ_UNIQUE = 27;  // unique request id, at most 49 characters
constexpr int REQ_UNIQUE_SIZE = 50;
constexpr int REQ_PARMS = 77;  // 16 fields of 20 bytes, each at most 19 characters
constexpr int REQ_PARM_SIZE = 20;
constexpr int REQ_PARM_COUNT = 16;
constexpr int REQ_DATA = 397;  // request data text, at most 29999 characters
constexpr int REQ_DATA_SIZE = 30000;
constexpr int REQ_LIFE = 30400;          // life time of a request in seconds (REQ_LIFE_DEFAULT)
constexpr int REQ_WRITTEN = 30404;       // when the current request was written
constexpr int REQ_DATA_WRITTEN = 30408;  // when the data segment was last written; -1 none
// Behind the time fields, in bytes the layout leaves unused: the requesters of this suite
// that wait for the request segment. One of them, in the spin slot, spins on "available"
// (the spin slot holds its process id, 0 when free); the others sleep on the word behind
// the spin slot (a futex), which a requester leaving the spin slot bumps. One that leaves
// it because it took the segment wakes a sleeper only once its requests are over, and only
// when the spin slot is free then (a wake-up costs its maker about as long as an exchange);
// sleepers also look again every SPIN_SLOT_STEP_MS. So a spinner is most often ready
// whenever the segment is freed, and no more than one takes a processor for it. An agent
// leaves these words alone; garbage in them costs a wait step, never a request.
// REQ_SPIN_SLOT is the single spin slot. With two, 8 to 64 requesters made 10 to 25 percent
// fewer requests a second (measured), two processors spinning where one can take the
// segment. The word after it is left unused and the words behind stay where two spin slots
// put them, so that requesters of an earlier build meet this one at the same words.
constexpr int REQ_SPIN_SLOT = 30412;
constexpr int REQ_SPIN_WAKE = REQ_SPIN_SLOT + 8;
// Bumped by this suite's collector each time it gives "available" back: a spinner watches
// it and tries the semaphore when it moves (and every SPIN_TRY_US in any case, for another
// collector side), since tries back to back held the set's lock against its partners.
constexpr int REQ_GIVEN = REQ_SPIN_WAKE + 4;
// 1 once a requester of this suite has written its request whole (stored last, before its
// post; 0 from its take on, and cleared by the collector's read). An agent's time-out posts
// "filled" whenever it finds both semaphores at 0, which is also while a writer is at work:
// the collector then reads a request only when it is whole (an id; and this word when the
// id is one of this suite's, which carry a process id), and leaves the segment to its
// writer otherwise, instead of answering an empty or half-written request and throwing
// the writer's own post away as an excess.
constexpr int REQ_WHOLE = REQ_GIVEN + 4;
// Bumped by this suite before each reset of the request set. A reset drops a holder's take
// with its undo, and a holder stopped right after its take cannot see that in its own
// state: it reads this word before its take, just after it, and again before it writes
// anything. Moved after the take, the take went with the reset; moved while it waited, the
// take stands when the last operation on "available" is its own, or one on "available"
// alone (an agent's look), not a reset's, which names its maker on both semaphores. A
// hand-over leaves no operation of its own: the spinner reads the word just before it
// clears its spin slot, and its take stands only when the word has not moved since.
constexpr int REQ_RESETS = REQ_WHOLE + 4;
static_assert(REQ_RESETS + 4 <= REQ_SIZE);
// A spin slot's word: its spinner's process id (the SPIN_PID bits) with at most one mark.
// This suite's collector, keeping the segment after it read a request, hands it to the
// spinner instead of giving "available" back, when no process waits in the kernel's queue
// on "available" (an agent's plain take is never passed over) and the answer that waits is
// a requester's of this suite (an agent reads whatever answer it finds): it marks the spin
// slot SPIN_HANDED, and the spinner that clears the word holds the segment, both semaphores
// at 0 and no undo of its own, writes, and posts "filled" alone. Between one exchange and
// the next nobody then waits for the segment's give-back and take (measured: 10 to 15
// percent more requests a second with 8 to 64 requesters, the slowest get 3 to 5 times
// sooner). A spinner that goes to queue in the kernel marks its spin slot SPIN_QUEUED
// first, so that nothing is handed to it there. A hand-over not taken by the collector's
// next wait is taken back (the spinner may be stopped, or gone: then its spin slot may be
// another's) and the segment given back as before; one taken whose writer posts nothing is
// freed as any writer's (WriterEnded, WriterStalled).
constexpr int32_t SPIN_PID = 0x1FFFFFFF;  // a process id (at most 2^22 on Linux)
constexpr int32_t SPIN_QUEUED = 0x20000000;
constexpr int32_t SPIN_HANDED = 0x40000000;

// Data segment: one answer at a time, collector to requester, in chunks.
constexpr int DATA_SIZE = 100000;
constexpr int DATA_ATTACH = 0;
constexpr int DATA_READ_INDEX = 4;    // chunk the reader takes (always 0)
constexpr int DATA_WRITE_INDEX = 8;   // chunk the writer fills (always 0)
constexpr int DATA_READER_DONE = 12;  // 1 when the last answer was read (or cleaned away)
constexpr int DATA_UNIQUE = 16;       // unique id of the answer, at most 49 characters
constexpr int DATA_UNIQUE_SIZE = 50;
constexpr int DATA_ROWS = 68;
constexpr int DATA_LEN = 72;
constexpr int DATA_CHUNK = 76;
constexpr int DATA_CHUNK_SIZE = 99000;
// Behind the chunk, in bytes the layout leaves unused, the request an answer was made for,
// as the collector read it: a requester stopped while it held the request segment, freed
// and run again, can still write its bytes over the next writer's fields, and only the
// answer can show that. A collector side of the plain protocol leaves these words alone;
// an answer without the mark is taken as it comes.
constexpr int DATA_ECHO = 99076;       // ECHO_MARK when the digest below is the answer's
constexpr int DATA_ECHO_LOW = 99080;   // request_digest of the request read, low half
constexpr int DATA_ECHO_HIGH = 99084;  // and high 32 bits
constexpr int32_t ECHO_MARK = 0x4F484345;
// Number (from 1) of the chunk the data segment holds, 0 while the collector writes one: a
// reader that ran again after the collector took the data segment from it can give back a
// token it no longer holds, and the collector then writes the next chunk over the one
// another reader copies. That reader finds the number changed across its copy. Kept with
// the echo.
constexpr int DATA_CHUNK_NUMBER = 99088;
// The check of the chunk the data segment holds (chunk_check), computed by the collector
// from what it meant to write, and verified by the requester over what it copied: garbage
// written into the counts or the bytes during a transfer fails the answer instead of
// passing for it. A marker other than CHECK_MARK (a collector side of the plain protocol
// leaves these words as it finds them, zero in a new segment) means the chunk is not
// checked, unless the answer carries our echo (ECHO_MARK): this suite's collector checks
// every chunk, so there the marker gone fails the chunk.
constexpr int DATA_CHECK = 99092;       // CHECK_MARK when the two words below hold the check
constexpr int DATA_CHECK_LOW = 99096;   // chunk_check, low half
constexpr int DATA_CHECK_HIGH = 99100;  // and high 32 bits
constexpr int32_t CHECK_MARK = 0x4B484358;
// The id of the answer a reader of this suite is done with (copied whole, or refused
// before its last chunk), written just before its finished flag. The flag alone names no
// answer: a requester of the plain protocol sets it as it attaches and as it closes
// whatever answer it read, and taken for the refusal of a long answer's own reader it ended
// that answer between two chunks. A collector side of the plain protocol leaves it alone.
constexpr int DATA_LEFT = 99104;
constexpr int DATA_LEFT_SIZE = 50;
// The number of the last chunk a reader of this suite copied and gave back before the last
// (0 from an answer's first chunk on, written by our collector): an agent whose look found
// "filled" up for a moment waits in the kernel's queue and is handed the next chunk's
// post; it gives "available" back too, and only this word shows the collector that the
// chunk it takes back was not its owner's, who waits for it. A collector side of the plain
// protocol leaves it alone.
constexpr int DATA_TAKEN = 99156;
static_assert(DATA_ECHO >= DATA_CHUNK + DATA_CHUNK_SIZE &&
              DATA_LEFT + DATA_LEFT_SIZE <= DATA_TAKEN && DATA_TAKEN + 4 <= DATA_SIZE);

// Semaphore numbers of each segment's set of two.
constexpr int SEM_AVAILABLE = 0;  // the segment may be written
constexpr int SEM_FILLED = 1;     // the segment holds something to read

// One aligned 32-bit word of a segment (atomic so both ends see whole values).
inline int32_t get32(const char* seg, int offset) {
    return __atomic_load_n(reinterpret_cast<const int32_t*>(seg + offset), __ATOMIC_ACQUIRE);
}
inline void put32(char* seg, int offset, int32_t value) {
    __atomic_store_n(reinterpret_cast<int32_t*>(seg + offset), value, __ATOMIC_RELEASE);
}

// Clears the field of `size` bytes and copies at most size - 1 bytes of text into it.
void put_text(char* seg, int offset, int size, const char* text, size_t length);
inline void put_text(char* seg, int offset, int size, const std::string& text) {
    put_text(seg, offset, size, text.data(), text.size());
}
// The text of a field, up to its first NUL and never past size - 1 bytes.
std::string get_text(const char* seg, int offset, int size);

// A digest (64-bit FNV-1a) of a request's fields as the request segment holds them: the id,
// the cursor name and the non-empty parameter fields in order, each as a reader gets it
// back. The data text is left out: no answer of the collector depends on it, and a writer
// without data leaves the field as an earlier one wrote it.
uint64_t request_digest(const std::string& unique, const std::string& name,
                        const std::list<std::string>& params);
// The same digest of what a writer was given: each text cut as put_text cuts it, and the
// parameters past the fields' count left out, as WriteRequest leaves them out.
uint64_t sent_digest(const std::string& unique, const std::string& name,
                     const std::list<std::string>& params);

// The check of one chunk (XXH3, 64 bits): the answer's id, its row count and row length,
// the chunk's number and its `n` bytes.
uint64_t chunk_check(const std::string& unique, int32_t rows, int32_t len, int32_t number,
                     const char* bytes, size_t n);
// Writes the check of the chunk, with its marker; reads it back (false: not marked).
void put_check(char* seg, uint64_t check);
bool get_check(const char* seg, uint64_t* check);

// The current time as the segments keep it (seconds, 32 bits).
int32_t now32();
// Seconds from `then` to `now` with wrap-around arithmetic (valid after 2038).
inline int32_t age(int32_t now, int32_t then) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

}  // namespace shm
