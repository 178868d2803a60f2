// Every time value of the shared-memory transport, in one place. Waits, bounds and looks
// are read on one monotonic clock (comm_now_us, comm/comm_support.h), so a clock set back
// or forward never stalls nor hurries them; the wall clock only stamps the segments' time
// fields (shm::now32), which the agents read as seconds since the epoch.
#pragma once

#include <cstdint>

// Every wait of both transports reads the stop flag when a signal interrupts it and at
// least this often (milliseconds; comm/comm_support.h), so that a stop ends it as a
// time-out within this much.
constexpr int COMM_STOP_CHECK_MS = 250;

namespace shm {

// Of the protocol (the agents keep the same):
// the life time of a request in seconds, the collector's own setting, written into the
// request segment when it is made and repaired there when found otherwise;
constexpr int32_t REQ_LIFE_DEFAULT = 45;
// seconds after which an unread answer is cleaned away by the next writer.
constexpr int32_t CHECK_TIME = 30;

// Seconds each end waits for its partner when the environment does not say (WAIT_TIMEOUT,
// COLL_WAIT_TIMEOUT).
constexpr int REQUESTER_WAIT_S = 45;
constexpr int COLLECTOR_WAIT_S = 5;

// The put's wait (zovcomm's "put" passes it to SendData): seconds the collector waits for
// the reader of each chunk, as the protocol's own put waits with its alarm. A reader of the
// plain protocol looks once a second, and one whose get names several cursors reads its
// first answer only once it has sent them all;
constexpr int PUT_WAIT_S = 10;
// Recovery bounds (see the recovery table of comm/share_comm_object.h):
// seconds the collector waits for a reader of this suite (an answer whose id carries a
// process id) before it takes the data segment back (unread, or held without progress): such
// a reader looks for its answer within microseconds and marks what it is done with, so a
// longer wait only holds every other requester up. Toward a reader of the plain protocol
// the put's wait holds (PUT_WAIT_S), and an unread answer of its waits until the protocol
// cleans it, CHECK_TIME after it was written;
constexpr int PUT_TIMEOUT_S = 3;
// all the waits of the collector's puts for readers of the plain protocol before an answer
// begins together, while a requester of ours waits behind them, from when it was first seen
// waiting: ours, behind answer after answer, stood PUT_TIMEOUT_S behind each of the two
// answers of every sample it asked for. Not within an agent's answer once begun: its
// further chunks, a look (a second) each, are waited for with the put's wait (PUT_WAIT_S);
// bounded here, a five-chunk answer was cut part-way and its agent took ours as the rest;
constexpr int64_t OURS_BEHIND_MS = 3000;
// how long a process may hold the request segment without posting before the collector
// frees it, alive or not (the collector looks at least every REQUEST_WAIT_STEP_MS);
constexpr int64_t WRITER_STALL_MS = 3000;
// A writer writes its request's id right after it takes the request segment: a set held
// with no id in it, by a live process that is not writing, is taken back after a wait step
// once it was seen so this long (an odd write of 0/0 costs at most two wait steps);
constexpr int64_t EMPTY_HOLD_MS = 500;
constexpr int64_t REQUEST_WAIT_STEP_MS = 1000;
// once the collection is due, a serving turn waits this long for the request of a
// requester seen waiting to write the segment (it may have waited since before the turn),
// and TURN_SLEEPER_WAIT_MS when none is seen: one asleep for the spin slot is not seen
// until it looks again (every SPIN_SLOT_STEP_MS, 20 ms, defined below);
constexpr int64_t TURN_SENDER_WAIT_MS = 250;
constexpr int64_t TURN_SLEEPER_WAIT_MS = 60;
// the collector waits for the previous reader's finished flag (a reader of the plain
// protocol gives "available" back before it closes) as long as for the reader itself,
// looking first after READER_DONE_POLL_US, then twice as long each time up to
// READER_DONE_POLL_MAX_US;
constexpr long READER_DONE_POLL_US = 20;
constexpr long READER_DONE_POLL_MAX_US = 20000;
// after an answer read by a reader of the plain protocol, the pause before the next answer
// is written, in which that reader's next request and its first look for an answer pass;
constexpr long PLAIN_READER_PAUSE_MS = 100;
// an agent's answer put just after an answer of ours was found taken by a plain reader
// (most often that agent's, whose look follows its send at once: it has read its block's
// answer, and will not read this one) is not kept for, and the next answer, ours or an
// agent's, waits for it unread at most this long, an agent's look period and a margin;
constexpr int64_t TAKER_ANSWER_MS = 1200;
// an agent's answer set aside for ours and put back is set aside again at once for the next
// answer of ours; a reader of ours that woke on its post holds "filled" for a moment to
// look at its id: the collector waits that long at most (in steps of KEEP_STEP_MS, ended
// early once the data segment no longer holds that answer posted, as when its agent reads
// it), where a single try without waiting fell back to the put's whole PUT_TIMEOUT_S;
constexpr int64_t SET_ASIDE_PEEK_MS = 200;
// the collector keeps the request segment after it read an agent's request (an id of no
// process of ours) until that answer was read, at most this long once the answer's first
// chunk is written, and again after each further chunk (or from the collector's next wait,
// when none was): an agent looks for
// its answer once a second and reads whatever answer it finds, so another agent's request
// sent meanwhile would have one of them read the other's. One that has not taken its
// answer by then is sending the rest of a get of several names, which sends every request
// before it reads: the segment goes back then, also while the put waits for that reader
// to take a chunk, without cleaning the answer away;
constexpr int64_t AGENT_KEEP_MS = 1500;
// while it keeps, a look for the reader's flag this often (milliseconds) once the reader
// took the answer's last chunk and the flag did not follow within ANSWER_LOOK_US;
constexpr long KEEP_STEP_MS = 1;
// seconds without a successful send after which a requester looks for a stuck set.
constexpr long RESET_AFTER_S = 180;

// Steps of the waits:
// WaitForRead and WaitForWrite look at the semaphore this often (milliseconds);
constexpr long PROBE_STEP_MS = 10;
// the collector waiting for the data segment looks at it first after SLOT_FIRST_STEP_MS,
// then every SLOT_STEP_MS (a live reader frees it within a millisecond or so);
constexpr int64_t SLOT_FIRST_STEP_MS = 10;
constexpr int64_t SLOT_STEP_MS = 250;
// a requester that left another's answer looks this often whether it was taken.
constexpr int64_t FOREIGN_STEP_MS = 20;

// Looks at the segment before a wait blocks (microseconds; comm/share_comm_object.cpp):
// the collector's look for a partner at work (LOOK_US) and, while it keeps an agent's
// request, for the finished flag of the reader that took the answer's last chunk
// (ANSWER_LOOK_US);
constexpr int64_t LOOK_US = 50;
constexpr int64_t ANSWER_LOOK_US = 100;
// a requester's look for its own answer. The collector gives the request segment back as
// soon as it read a request, so a request sent then waits for the answer before it to be
// put and read as well as for its own: two exchanges, which with 32 and 64 requesters on a
// busy machine often took more than 100 us. Queued in the kernel on "filled" after a
// shorter look, the requester took the answer before its own first and gave it back
// unread, and that answer's owner and the collector's next put waited for wake-ups
// (measured with a 100 us look: 5 to 14 percent fewer requests a second at 64 requesters
// than when the segment was kept until the answer was read; with this one, as many);
constexpr int64_t OWN_ANSWER_LOOK_US = 300;
// within the collector's look, how long an agent's request (no whole mark) is seen being
// written before the collector tries to take it;
constexpr int64_t REQUEST_UNMARKED_US = 10;
// how long the collector trusts a look that found nobody queued in the kernel on
// "available" before it hands the request segment to a spinner without looking again
// (a process queued there waits at most that much longer for its turn);
constexpr int64_t QUEUE_LOOK_US = 1000;
// a requester in the spin slot of the request segment (comm/shm_layout.h) spins on
// "available" at most SEND_SPIN_US, then queues on it in the kernel, keeping the spin slot;
// a requester that found it held looks SLOT_LOOK_US for it to be left (once a take), then
// sleeps until it is, looking again at least every SPIN_SLOT_STEP_MS (a spin slot whose holder
// is gone is taken back then);
constexpr int64_t SEND_SPIN_US = 500;
constexpr int64_t SPIN_TRY_US = 20;
constexpr int64_t SLOT_LOOK_US = 50;
constexpr int64_t SPIN_SLOT_STEP_MS = 20;
// how often the processors this process may use are read again (one call), in
// microseconds: every millisecond, so that a process moved between one processor and
// several stops spinning where its partner cannot run, or starts where it can, within a
// millisecond of the move.
constexpr int64_t BESIDE_RECHECK_US = 1000;

// Of the set-up (comm/ipc_idfile.cpp): a set-up holds the id file's lock for milliseconds;
// one that holds it this long has stopped (a signal, a debugger) or hangs, and the others go
// on without it (milliseconds).
constexpr long IDFILE_LOCK_WAIT_MS = 3000;
// A requester's get reads at most this many answers for one block (comm/shm_transport.cpp):
// another's answer it found is given back and its own looked for again, within the get's
// time (WAIT_TIMEOUT); after that many it fails rather than hand out another's rows.
constexpr int ANSWER_ATTEMPTS = 5;

}  // namespace shm
