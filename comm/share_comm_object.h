// ShareCommObject: one shared-memory segment with its set of two semaphores, and the four
// transfer operations over it. A process holds two: the request object (30600-byte request
// segment) and the data object (100000-byte data segment). The byte layouts are in
// comm/shm_layout.h, every time value in comm/shm_timing.h. Agents outside the suite attach
// to the same segments and sets: what follows is an interface.
//
// Words, as every comment of comm/ uses them
// | word               | plain terms
// | set                | a segment's System V semaphore set of two: "available" (number 0,
// |                    | the segment may be written) and "filled" (1, it holds something to
// |                    | read); at rest available 1, filled 0 (one token in all)
// | take, give (back)  | semaphore P and V (semop -1 and +1); "post" is the V of "filled";
// |                    | a process "holds" a set between its take and its give or post
// | undo               | the SEM_UNDO adjustment the kernel applies when its process ends
// | queue (in the      | a blocking, timed semop (semtimedop): the kernel's queue of waiters
// | kernel)            | on that semaphore (GETNCNT counts them)
// | wait step          | one timed semop of a loop that looks at its partner between steps
// | look               | a short busy-wait on a word of the segment (a hint of the partner's
// |                    | step), then a take without waiting (IPC_NOWAIT); none where the
// |                    | process may use one processor only (read again every
// |                    | BESIDE_RECHECK_US, 1000 us), fewer after looks that missed
// | spin slot          | the word REQ_SPIN_SLOT of the request segment: the process id of
// |                    | the one requester of this suite that may spin for the segment,
// |                    | with at most one mark
// | spin               | that requester's busy-wait on "available" (SEND_SPIN_US), with a
// |                    | take without waiting when REQ_GIVEN moves or every SPIN_TRY_US
// | sleep (for the     | a timed futex wait on the word REQ_SPIN_WAKE, by a requester that
// | spin slot)         | found the spin slot held, in steps of SPIN_SLOT_STEP_MS
// | keep               | the collector holding the request segment after it read a request
// |                    | (both semaphores 0), until it gives "available" back or hands it over
// | hand-over          | the collector's kept request segment passed to the spinner without
// |                    | a semaphore operation: the spin slot marked SPIN_HANDED, made the
// |                    | spinner's by its compare-and-swap clearing the word (no undo held)
// | data segment       | where the one answer at a time lies, collector to requester; the
// |                    | identifiers that keep the word "slot" for it: TakeSlot,
// |                    | TakeSlotForAnswer, SlotVerdict, SLOT_FIRST_STEP_MS, SLOT_STEP_MS,
// |                    | shm_look::slot_looks (every other "slot" is the spin slot's)
// | put wait           | the collector's wait to take "available" of the data set for an
// |                    | answer's chunk (TakeSlot): for the reader of what the data segment
// |                    | holds, as long as the reader's kind is given (the table of the
// |                    | collector's waits below)
// | parameter field    | one of the 16 fields of a request's parameters (a local `slot` in
// |                    | code); SLOT_LOOK_US and SPIN_SLOT_STEP_MS are the spin slot's
// | reset              | SETALL of a set to its rest; it drops every process's undo of it
// | odd write          | a set written (SETVAL, SETALL) by a third party, any values
// | clean-up           | an answer taken away: its id cleared, the indexes, the data-written
// |                    | time, the finished flag set, the data set reset (CleanData)
// | agent              | a requester or collector side outside this suite, of the plain
// |                    | protocol: no whole mark, no done mark, no echo, no chunk check
//
// One request, zovprobe to zemcoll and back
//  1. zovprobe: zovcomm("initsm") attaches both objects (InitShare), zovcomm("init") makes
//     the anchor (WAIT_TIMEOUT; REQUESTER_WAIT_S, 45 s, when unset).
//     zovcomm("get", anchor, "C-STATUS") -> shm_get -> get_request -> get_cursor_data,
//     which for each block sends a request and reads its answer:
//  2. send_a_request: past RESET_AFTER_S without a send, ResetIfStuck on both sets; then
//     SendRequest: reads the set's reset count (REQ_RESETS), takes "available"
//     (shm_look::take_available: the spin slot, a spin, the kernel's queue; or a hand-over,
//     Take::Handed), TakeStands, whole mark 0, the id first, StillHolding, WriteRequest,
//     StillHolding, whole mark 1, and one semop that posts "filled" and cancels the undo
//     (handed over: posts "filled" only while "available" is still 0).
//  3. zemcoll: do_ulv's zovcomm_wait(anchor, 0) -> shm_wait -> WaitRequest: the kept
//     segment given back first (ReleaseForNextRequest: an agent's, asleep on the data set
//     until its reader takes the answer, then given back as the finished flag comes back
//     to 1), then "filled" taken (a look for a request posting, then wait steps of
//     REQUEST_WAIT_STEP_MS, TakeBackHanded and FreeDeadWriter between them) and
//     TakenRequestIsWhole (a request read ahead while a put waited is held at once).
//     Between turns ulv_wait makes the same wait with a time.
//  4. serve_one: zovcomm("get") -> get_probe_reqs -> ServeAnswersThrough, GetRequest under
//     the "filled" the wait took (a request read ahead: its fields, oldest first, and no
//     more): CheckOwnFields, the fields read, the id and whole mark
//     cleared; the segment kept for an agent's request until its answer is read
//     (AGENT_KEEP_MS at most, from its answer's first chunk) unless an agent's answer
//     waits unread, else handed to the spinner (HandOver), else given back
//     (GiveBackRequest).
//  5. The answer is built (status_answer, get_probe_data); zovcomm("put") -> put_request ->
//     SendData(PUT_WAIT_S): the request's life and AnswerStale checked; a one-chunk
//     answer over a data segment its last reader is done with goes in one call
//     (PostOverRead); else TakeSlotForAnswer (TakeSlot, the finished flag, the plain
//     reader's pause; an answer of ours that plain reader took posted again for its owner,
//     PutAgainForOwner, and waited for; an agent's answer found unread set aside,
//     SetAside), write_chunk (number 0, flag 0, id, counts, echo, taken 0, bytes, check,
//     number), PostHeld("filled"); each further chunk TakeSlot (a chunk an agent took, not
//     marked taken, posted again), write_chunk, PostHeld; an answer set aside put back
//     once this one was read (PutBackSetAside).
//  6. zovprobe: GetDataInto -> TakeAnswer (a look for its own id, then the kernel's queue
//     on "filled"; another's answer given back unread); AnswerForOtherFields; for each
//     chunk ChunkTorn, the copy, AnswerLost, ChunkTorn, its number marked taken and
//     "available" given back (not after the last), ChunkSpoilt, and the next chunk's
//     "filled" (a look, then the queue).
//  7. After the last chunk, CloseRead: indexes 0, data-written time -1, the done mark,
//     flag 1, "available" given back while the set is at 0/0; then the last chunk's check.
//     The next block goes to step 2; once the get is over, WakeOwedSleeper. Then
//     zovcomm("term") and zovcomm("shut").
//
// Every wait a requester can be in (the bound is the constant's value in comm/shm_timing.h)
// | wait                                   | on                    | bound
// | the first take of "available"          | "available"           | none: without waiting
// | SendRequest with no time               | "available"           | one take, no wait
// | one processor only: the kernel's queue | "available"           | the send's time-out
// |                                        |                       | (WAIT_TIMEOUT, 45 s)
// | spin slot held: a look for it to be    | the spin slot word    | SLOT_LOOK_US, 50 us,
// | left, once a take                      |                       | busy
// | spin, in the spin slot                 | REQ_GIVEN, the slot's | SEND_SPIN_US, 500 us,
// |                                        | mark; "available"     | a try every 20 us at
// |                                        |                       | least (SPIN_TRY_US)
// | after the spin: the kernel's queue,    | "available"           | the send's time-out
// | the spin slot kept, marked SPIN_QUEUED |                       |
// | asleep for the spin slot               | futex on REQ_SPIN_WAKE| steps of
// |                                        |                       | SPIN_SLOT_STEP_MS,
// |                                        |                       | 20 ms; the time-out
// | after a futex step that saw nothing    | "available"           | one step,
// | move (timed out, the word unchanged):  |                       | SPIN_SLOT_STEP_MS,
// | the kernel's queue; then the spin slot |                       | 20 ms, or what is left
// | taken back from a holder that is gone  |                       | of the time-out
// | a look for its own answer              | id, chunk number      | OWN_ANSWER_LOOK_US,
// |                                        |                       | 300 us
// | its answer's first chunk               | "filled" (data)       | what is left of the
// |                                        |                       | get's WAIT_TIMEOUT,
// |                                        |                       | whole seconds
// | another's answer given back: until it  | "filled" 0, then      | steps of
// | is taken, then until the next post     | "filled" posted (data,| FOREIGN_STEP_MS, 20 ms;
// | (waited for without taking it), while  | a semop that takes    | the same deadline, at
// | the id stays                           | and gives back); the  | most ANSWER_ATTEMPTS (5)
// |                                        | answer's id           | GetData a block
// | a look for the next chunk              | "filled" (data)       | LOOK_US, 50 us
// | each further chunk                     | "filled" (data)       | the GetData call's
// |                                        |                       | time, in whole seconds
// What holds the segment from a requester's take, at most: a request read by zemcoll is
// given back (or handed over) at once, but an agent's request read while no agent's answer
// waits unread keeps the request segment until its answer is read (the finished flag back
// at 1; not handed to a spinner of ours meanwhile), AGENT_KEEP_MS (1.5 s) at most from its
// answer's first chunk, and from each further chunk (from the collector's next wait when
// none was written), also while the put waits for that agent to take a chunk (it may be
// sending the rest of a get of several names), and is then given back without cleaning
// the answer away (an agent looks for its answer once a second and reads whatever answer
// it finds); given back at once when, as its answer is put, an answer of ours is found
// taken by a plain reader (most often that agent, which will not read its own), and not
// kept at all for the next agent's request read after such a take seen at the put of an
// answer of ours (most often that agent's, sent just before its look). A
// hand-over not taken comes back at the collector's next wait; a writer stopped or gone
// holding it, the recovery table.
//
// Every wait the collector's put makes for a reader (SendData; zovcomm's "put" passes the
// protocol's put wait, PUT_WAIT_S, 10 s), one table in code (comm/shm_put_waits.h): by whose
// reader it waits for, whether a requester of ours waits behind ("behind": the answer put is
// ours, or one of ours is in the spin slot, posted in the request segment or read ahead,
// OursWaitBehind), and which wait. The reader is that of the answer whose chunk the put
// wrote last ("ours": an id that carries a process id): before the first chunk the previous
// answer's, at a further chunk this answer's own, by the put's own record (last_put_,
// further_written_) wherever it holds one, not by the id now in the segment (any process
// can overwrite it; blanked there, our long answer's last chunk was waited for as an
// agent's, 10 s, with every requester of ours behind it). Where it holds none (a collector
// started anew on segments kept while a requester stayed attached, or the record cleared
// with its answer), the segment's id says whose, with its checks (its reader of ours gone:
// cleaned at once, USH0031I; taken for nobody's, that dead reader's chunk held every
// requester PUT_WAIT_S). All on "available" (data) but the flag's.
// | reader         | behind | previous answer     | held by its reader, | a further chunk
// |                |        | unread              | or its finished     | (unread or held)
// |                |        | (before an answer   | flag (the flag)     | (once an answer
// |                |        | begins)             |                     | has begun)
// | ours           | either | PUT_TIMEOUT_S, 3 s  | PUT_TIMEOUT_S, 3 s; | PUT_TIMEOUT_S, 3 s
// |                |        |                     | the flag PLAIN_     |
// |                |        |                     | READER_PAUSE_MS,    |
// |                |        |                     | 100 ms (***)        |
// | an agent's     | no     | until the protocol  | PUT_WAIT_S, 10 s    | PUT_WAIT_S, 10 s
// |                |        | cleans it, more than| (the protocol's own |
// |                |        | CHECK_TIME (30 s)   | flag wait: 60 s)    |
// |                |        | after its write     |                     |
// | an agent's     | yes    | PUT_TIMEOUT_S, 3 s, | PUT_TIMEOUT_S, 3 s, | PUT_WAIT_S, 10 s
// |                |        | and all the puts    | and all the puts    | (**)
// |                |        | ours waits behind   | ours waits behind   |
// |                |        | together (*);       | together (*); its   |
// |                |        | its long answer's   | long answer's last  |
// |                |        | last chunk: 10 s(**)| chunk: 10 s (**)    |
// | a taker's      | either | TAKER_ANSWER_MS,    | TAKER_ANSWER_MS,    | as an agent's
// |                |        | 1200 ms             | 1200 ms             |
// (*) No later than OURS_BEHIND_MS (3000 ms) after the requester of ours that waits longest
// was first seen waiting behind (OursWaitBehind; for an answer of ours being put, its own
// request), one look step (SLOT_STEP_MS, 250 ms) at least: bounded wait by wait only, ours
// stood behind each agent's answer in turn (an agent's reader, the next agent's put over
// that unread answer, then ours over the next), twice a sample (a long answer and a short
// one), and its get timed out. Only waits before an answer that has not begun count here.
// (**) Whether ours goes first is decided before an agent's answer begins (ours first among
// the requests read ahead; an agent's unread one-chunk answer set aside). Once its first
// chunk is posted, its further chunks, and its last chunk (the put's further chunk was the
// last it wrote, further_written_) unread or held when the next put begins, are waited for
// as the protocol's put waits for them (PUT_WAIT_S), whoever waits behind: its agent reads a
// chunk a look (a second) and takes whatever is posted at its next look as the rest of its
// answer. Cut part-way (each chunk bounded with the waits before answers), it took the
// answers of ours posted next as its own rows, a wrong answer it has no way to see, and our
// requester whose answer it took failed. A wrong answer is worse than a slow one: ours
// waits for it within its own wait (REQUESTER_WAIT_S, 45 s; five chunks a second apart
// take five).
// (***) An answer of ours reaches its owner once, whatever a reader that is not its owner
// (an agent, which reads whatever it finds) does with the chunk it took: closed as a plain
// reader closes, given back without a close (our reader sets its flag before its
// give-back: one that did not within PLAIN_READER_PAUSE_MS is an agent in the middle of its
// own long answer, which took it as a chunk of that and never closes), or held past
// PUT_TIMEOUT_S (stopped there: taken back, USH0043I, the owner waited its whole wait), the
// chunk is posted again for its owner, once (PutAgainForOwner), and its read waited for
// anew; never when the last to take "filled" was the owner itself (then it is taken back).
// An answer whose requester of ours has given it up (it ended, or sent a newer request:
// one of ours asks once at a time) is never put, nor posted again, and one unread is taken
// back at the next look (USH0063I): put one after another after an agent's stall, each
// held its requester's next request PUT_TIMEOUT_S behind it, and each requester failed
// again and again.
// A taker's answer: an agent's, put just after an answer of ours was found taken by a plain
// reader (or the first agent's read after such a take seen at the put of an answer of
// ours): that agent read ours as its own and will not read its own. An agent's answer an
// answer of ours finds unread is set aside at the first look (no bound of its own: none before the
// answer of ours it was set aside for, whose reader the put-back waits for as for any reader
// of ours); not the last chunk of an agent's long answer (**).
// | after a plain reader's close           | (a pause)             | PLAIN_READER_PAUSE_MS
// Where an agent and our requesters meet before an agent's answer begins, our requester
// wins: agents' readers hold a requester of ours waiting behind PUT_TIMEOUT_S at most at the
// previous answer, and over all the answers it waits behind together; an agent's answer
// once begun is finished first (**), and ours waits for it within its own wait. An
// answer of ours does not wait for an agent that has not read its answer (its first chunk
// still posted): a requester of ours asks back to back and within its own wait
// (WAIT_TIMEOUT), and an agent looks once a second, and one whose get sends several
// requests before it reads holds the data segment for as long as that takes, while the
// request it waits to send stands behind ours. The agent's answer is set aside at the put's
// first look (SLOT_FIRST_STEP_MS), not cleaned away: copied out, ours written and posted,
// and once ours is read
// (PUT_TIMEOUT_S at most, as for any reader of ours) written back as it was and posted
// again, its data-written time its own, so the protocol's cleaning still comes CHECK_TIME
// after it was written. The next answer of ours that finds it unread again sets it aside
// at once (a reader of ours looking at its id waited for, SET_ASIDE_PEEK_MS at most), for
// twice PUT_TIMEOUT_S from the first time (as long as when the first answer of ours waited
// PUT_TIMEOUT_S before it set it aside); later it cleans it away (its USH0044I
// line): every reader of ours that wakes on its post finds another's answer, gives it back
// and waits for it to be taken, and one nobody reads (its agent read one of ours in its
// place) slowed every get of ours to a crawl until its cleaning. An answer held by a
// reader (stopped there) is not set aside: it is taken back.
// Among agents the protocol's patience holds: an agent's answer waits for an agent's
// unread one until the protocol cleans it, CHECK_TIME (30 s) after it was written, unless
// a requester of ours waits behind it (OursWaitBehind): then ours wins there too, and the
// unread answer is cleaned away after PUT_TIMEOUT_S, OURS_BEHIND_MS after ours was first
// seen at the latest (an agent that read one of ours in
// place of its own never reads it, and held every requester up until its cleaning). That
// reader may be sending the rest of its get, which a request standing in the request
// segment holds back while the put holds the collector: at each look of the wait
// (SLOT_STEP_MS) the request posted meanwhile is read ahead (ReadAhead, READ_AHEAD_MAX,
// 16, held at most) and answered after this one, those of ours first (an agent's long
// answer holds the data segment a look, a second, a chunk: ours read ahead behind agents'
// waited for each in turn), agents' in the order they came (an agent reads its answers in
// the order it asked), so the segment comes free for the agent's next request. Only a request of
// ours, or an agent's while a requester of ours waits behind it: an agent's read ahead let that
// agent look for its answers beside the one whose answer waits, and each read the other's; left,
// the two wait as the protocol's collector leaves them, until the agent's send times out. Once an
// agent's answer is being put, each further chunk waits PUT_WAIT_S (10 s) for that agent, as the
// protocol's put does, and so does its last chunk at the next put, whoever waits behind (**).
// The wait for an agent's finished flag and for an agent holding the previous answer is
// PUT_WAIT_S too, unless a requester of ours waits behind: then PUT_TIMEOUT_S (an agent that
// took an answer as a further chunk of its own long one never closes it, and each such wait
// held every requester ten seconds, twice in a row where one agent's answer followed
// another's). A running agent takes each chunk within its look, a second. A request standing
// meanwhile is read ahead alike (the agent may be sending the rest of a get that names a long
// answer first).
//
// Every wait the collector can be in (the bound is the constant's value in comm/shm_timing.h)
// | wait                                   | on                    | bound
// | a look for a requester posting (a wait | the request's id and  | LOOK_US, 50 us, busy;
// | with a time, before it blocks)         | whole mark, then      | an agent's id (no mark)
// |                                        | "filled" (request)    | seen REQUEST_UNMARKED_US,
// |                                        |                       | 10 us, before the take
// | a request: ulv_wait between turns;     | "filled" (request)    | steps of
// | do_ulv's wait has no time (one take)   |                       | REQUEST_WAIT_STEP_MS, 1 s;
// |                                        |                       | the turn's time
// | the end of a serving turn once the     | "filled" (request)    | TURN_SENDER_WAIT_MS,
// | collection is due: a request of one    |                       | 250 ms, with a requester
// | waiting since the turn began           |                       | in the spin slot or the
// |                                        |                       | kernel's queue; else
// |                                        |                       | TURN_SLEEPER_WAIT_MS,
// |                                        |                       | 60 ms
// | GetRequest with no wait before it      | "filled" (request)    | COLL_WAIT_TIMEOUT
// |                                        |                       | (COLLECTOR_WAIT_S, 5 s)
// | a writer holding the request segment   | the hold, judged at   | WRITER_STALL_MS, 3 s;
// | without posting; a hold with no id     | each wait step        | EMPTY_HOLD_MS, 500 ms
// | a hand-over: whether a requester of    | GETNCNT of            | a look trusted
// | ours queues in the kernel              | "available" (request) | QUEUE_LOOK_US, 1 ms
// | an agent's kept request: asleep until  | "filled" 0 (data),    | AGENT_KEEP_MS, 1.5 s,
// | its reader takes the last chunk, then  | the finished flag     | from the next wait; a
// | a look for the reader's flag           |                       | look ANSWER_LOOK_US,
// |                                        |                       | 100 us, then one every
// |                                        |                       | KEEP_STEP_MS, 1 ms
// | a one-chunk answer written over a data | the finished flag;    | LOOK_US, 50 us (one try
// | segment whose reader closes (one semop | "available" (data)    | where no partner runs
// | takes and posts)                       |                       | beside)
// | the put wait (TakeSlot) for the data   | "available" (data)    | a look after
// | segment, at each chunk                 |                       | SLOT_FIRST_STEP_MS, 10 ms,
// |                                        |                       | then every SLOT_STEP_MS,
// |                                        |                       | 250 ms; the table of the
// |                                        |                       | put's waits
// | an agent's answer put back, set aside  | "filled" (data),      | SET_ASIDE_PEEK_MS, 200 ms,
// | again for an answer of ours: a reader  | while the answer      | in steps of KEEP_STEP_MS;
// | of ours that woke on its post and      | stands unfinished     | then the put wait
// | looks at its id                        |                       |
// | the previous reader's finished flag    | the flag              | looks READER_DONE_POLL_US,
// | (a plain reader gives "available" back |                       | 20 us, apart, twice as
// | before it closes)                      |                       | long each time up to
// |                                        |                       | READER_DONE_POLL_MAX_US,
// |                                        |                       | 20 ms; the table of the
// |                                        |                       | put's waits
// | after an answer a plain reader read    | nothing (a pause)     | PLAIN_READER_PAUSE_MS,
// |                                        |                       | 100 ms
// | an answer nobody reads                 | the data-written time | CHECK_TIME, 30 s, then
// |                                        |                       | cleaned by the next put
// | WaitForRead, WaitForWrite (kept for    | the semaphore's value | a look every
// | callers; the exchange does not use     |                       | PROBE_STEP_MS, 10 ms; the
// | them)                                  |                       | call's time
// | any semaphore wait, either side        | the stop flag         | read every
// |                                        |                       | COMM_STOP_CHECK_MS, 250 ms
// | the set-up: the id file's lock, either | the lock file         | IDFILE_LOCK_WAIT_MS, 3 s,
// | side                                   |                       | then goes on without it
//
// Semaphores. Each set: "available" (0, the segment may be written) and "filled" (1, it
// holds something to read). At rest a set holds one token in all: available 1, filled 0.
//
// Request set
// | avail filled | state                  | next step, by whom
// |   1     0    | free                   | requester takes "available" (SEM_UNDO): the
// |              |                        | spinner in the spin slot spins on it
// |              |                        | (SEND_SPIN_US), then queues in the kernel; the
// |              |                        | rest look for the spin slot to be left
// |              |                        | (SLOT_LOOK_US), then sleep until it is
// |   0     0    | a requester writes     | it posts "filled" and cancels its undo in one semop
// |   0     1    | a request waits        | collector takes "filled"; reads the request
// |              |                        | only when whole (an id; with one of this suite's
// |              |                        | ids, the whole mark), else leaves the set to its
// |              |                        | writer (an agent's time-out posted it); with no
// |              |                        | id at all, a stray: the set goes to its rest
// |   0     0    | the collector reads    | it clears the id and gives "available" back at
// |              |                        | once (only while 0/0), or hands the set to the
// |              |                        | requester spinning in the spin slot (nobody seen
// |              |                        | queued in the kernel within QUEUE_LOOK_US), taken
// |              |                        | back at its next wait when not taken; an agent's
// |              |                        | request read while no agent's answer waits
// |              |                        | unread it keeps until its answer is read,
// |              |                        | handed to nobody (AGENT_KEEP_MS at most);
// |              |                        | the answer waits for the last reader's flag
// |              |                        | (data set)
// |   0     0    | a requester handed the | it writes and posts "filled" alone (only while
// |              | set writes             | "available" is 0; it holds no undo)
//
// What gives "available" of the request set back, and why none stands it above 1. A
// writer's take (SEM_UNDO) leaves an undo of +1 for as long as it holds the set; the
// kernel applies it when the writer ends. So every give-back for a set a writer holds
// either cancels that undo (the writer's own post) or drops it (a reset); no other
// give-back is made while anyone may hold the set with one.
// | operation                             | its +1 on "available"
// | a writer's post (SendRequest: +1 with | none: "available" stays 0; only the take's undo
// | its undo, -1, "filled" +1, one semop) | goes; handed over, it posts "filled" alone
// | the undo of a writer's take, applied  | 0 to 1 under its own hold: every other way back
// | as the writer ends holding the set    | for a set it holds drops the undo first
// | the collector's give-back of a request| PostHeld: one semop, +1 only while the set is
// | it read, kept or handed over and taken| at 0/0 as the collector holds it (the writer's
// | back (GiveBackRequest), or one a wait | post cancelled its undo; a hand-over's writer
// | took and no get read (DropHeldRequest)| held none); an excess is taken back first
// | RepairEmptySet of a set not held (a   | one semop that takes what it read and posts 1,
// | stray "filled" or an excess, no       | made only while the set still holds just that:
// | request in the segment)               | never over a take made meanwhile
// | a reset (SETALL to 1/0, the count     | sets 1, not +1, and drops every undo: the
// | bumped first): the collector's repair | collector's repairs of a held set (WriterEnded,
// | of a held set, a requester's SetStuck | WriterStalled, and a hold with no request in it,
// | and SetIdle, a failed post or give-   | FreeEmptyHold; freed with a post instead, the
// | back                                  | holder kept its undo and, killed later, gave
// |                                       | "available" back over the post: 2)
// Nothing else posts it: a hand-over passes the collector's hold without an operation;
// ClampSet only takes; a writer that gives its request up posts nothing (its take dropped
// by a reset; or still standing under another's id: the undo goes, the value stays;
// or, judged dropped while it stands, kept, for its end or the collector's reset).
// Agents of the plain protocol only take (and reset the set, 1/0, on their own failures);
// an odd write may set any value, which the collector takes back at its next look
// (OverCount). One residue: a holder that dies between the collector's look at its hold and
// the reset gives "available" back before the reset, which sets 1 over it; a writer that
// took the set in that moment holds it without an undo (and, as it ends, its post takes a
// token away, which the collector's repair of the empty hold puts back).
//
// Data set (with the reader-finished flag of the data segment)
// | avail filled flag | state                  | next step, by whom
// |   1     0     1   | free                   | collector takes "available"; a one-chunk
// |                   |                        | answer it writes first, then takes and posts
// |                   |                        | in one semop (only while 1/0)
// |   0     0     1   | our reader read whole, | the same early write; posted once the close
// |                   | its close to come      | lands, else (a look) the last answer's id and
// |                   |                        | number are put back (flag 1 first) and the
// |                   |                        | data segment waited for; read already (an odd
// |                   |                        | write's stray "filled" let its reader take it:
// |                   |                        | its done mark names it), it is not posted: its
// |                   |                        | id and flag left as the close leaves them, the
// |                   |                        | set goes to 1/0 in one call (RestDeliveredSet);
// |                   |                        | so too a chunk written after the take, whose
// |                   |                        | post meets the excess (PostHeld), and a post
// |                   |                        | the close landed just before (taken out)
// |   1     0     0   | a plain reader closes  | collector waits for the flag (the table
// |                   |                        | of the put's waits)
// |   1     0     1   | a plain reader closed  | an agent whose look found "filled" up for a
// |                   | an answer of ours (no  | moment waited in the kernel's queue and was
// |                   | done mark)             | handed that post: after the plain reader's
// |                   |                        | pause the collector posts it again for its
// |                   |                        | owner (one chunk, posted within
// |                   |                        | PUT_TIMEOUT_S, its owner alive, once a
// |                   |                        | chunk, not after a clean-up), then waits for
// |                   |                        | that read as for any reader of ours
// |   1     0     0   | a chunk of ours given  | the same agent, handed a further or the last
// |                   | back, not marked taken | chunk of a long answer (our reader marked
// |                   |                        | the one before): it waits for more and
// |                   |                        | closes nothing; posted again the same way,
// |                   |                        | at the put of the next chunk or answer
// |   0     0     0   | the collector writes   | it posts "filled" (flag 0 from the first chunk
// |                   |                        | on; each chunk with its number and check)
// |   0     1     0   | a chunk waits          | the requester whose id it carries takes "filled";
// |                   |                        | any other gives it back unread and waits on
// |                   |                        | ("filled" up over flag 1 is an odd write's stray:
// |                   |                        | a requester that takes it takes it out)
// |   0     0     0   | the requester copies   | it verifies the chunk's check; not the last
// |                   |                        | chunk: it releases "available"; the last:
// |                   |                        | flag 1, "available" given while 0/0; a
// |                   |                        | chunk that fails its check before the
// |                   |                        | last: flag 1, the rest left unread
//
// The data set's takes carry no undo: "available" is given back by a reader between chunks
// and at its close, and by the collector's give-back before the finished flag, each only
// while the set is at 0/0 as its poster holds it (else left: a clean-up reset it
// meanwhile), and by a clean-up's reset.
//
// Fields, by writer
// | segment | field                                        | written by
// | request | whole mark 0, id, name, parameters, data,    | requester (the mark 1 last,
// |         | write index, written time                    | by this suite's only)
// | request | id cleared, whole mark 0, read index         | collector, after reading
// | request | life time                                    | collector (made; repaired)
// | request | reset count                                  | whoever resets the set, first
// | request | data-written time                            | collector at each chunk; -1 by
// |         |                                              | the reader's close, a clean-up
// | data    | id, rows, length, chunk, write index, flag 0 | collector (a one-chunk
// |         |                                              | answer once the flag is 1)
// | data    | echo of the request read (behind the chunk)  | collector, with the first chunk
// | data    | chunk number (0 while a chunk is written)    | collector, at each chunk
// | data    | chunk check and its mark (behind the chunk)  | collector, at each chunk
// | data    | read index, flag 1                           | reader (flag 1 also a clean-up,
// |         |                                              | and the collector's rest of a
// |         |                                              | set whose answer was read before
// |         |                                              | its post; before the last chunk:
// |         |                                              | it left)
// | data    | done mark: the id of the answer read whole,  | reader of this suite, before
// |         | or left before its last chunk                | its flag
// | data    | taken: the number of the chunk copied, before| reader of this suite (0 by the
// |         | its give-back (not after the last)           | collector, with the first chunk)
//
// Recovery: one routine (Recover) with a reason (ShmRecovery), one line each. One odd write
// of either set (any values) costs at most two request wait steps (PUT_TIMEOUT_S at most)
// and one line (two where a partner's take or post falls between the collector's look at
// the set and its take-back), whichever process made the set's last operation. A look of the
// collector's put wait comes SLOT_FIRST_STEP_MS after it begins, then every SLOT_STEP_MS.
// | reason        | found by, where                  | bound              | repair      | line
// | WriterEnded   | collector's request wait; a      | a wait step; its   | set reset;  | ush0042
// |               | hand-over's writer: next wait    | next wait (marked  | kept again  |
// |               | (the collector itself the last   | whole: a step)     |             |
// |               | operator: the id's process)      |                    |             |
// | WriterStalled | collector's request wait         | WRITER_STALL_MS+   | set reset   | ush0048
// |               |                                  | a wait step (< 5 s)|             |
// | SetStuck      | requester whose send timed out   | 0/0 untouched for  | set reset   | ush0038
// |               |                                  | a request's life   |             |
// |               |                                  | (REQ_LIFE_DEFAULT, |             |
// |               |                                  | 45 s, as made)     |             |
// | SetIdle       | requester, RESET_AFTER_S without | 0/0 untouched for  | set reset;  | ush0055
// |               | a send, before it sends: each set| a request's life   | data: clean-up
// | OverCount     | collector: request wait, each    | at once            | excess      | ush0049
// |               | request, put wait, each answer   |                    | taken back  |
// |               | (no request in the segment: the  |                    | (to rest in |
// |               | set put to its rest); an answer  |                    | one call)   |
// |               | read before its post             |                    |             |
// | NoRequest     | collector's request wait: no id, | stray: at once;    | free: to its| ush0058
// |               | a stray "filled", or held at 0/0 | 0/0: last operator | rest in one |
// |               | by nobody writing                | gone or itself: at | call; held: |
// |               |                                  | once, else         | set reset   |
// |               |                                  | EMPTY_HOLD_MS+step |             |
// | ReaderGone    | collector's put wait             | unread: at once;   | clean-up    | ush0031
// |               |                                  | held: two looks    |             |
// | ReaderGaveUp  | collector's put (an answer of    | at once; put wait: | not put;    | ush0063
// |               | ours whose requester ended or    | as ReaderGone      | put wait:   |
// |               | sent a newer request), put wait  |                    | clean-up    |
// | ReaderEnded   | collector's put wait (done mark  | two looks          | clean-up    | ush0045
// |               | names the answer, 0/0)           |                    |             |
// | AnswerUnread  | collector's put wait             | the table of the   | clean-up;   | ush0044
// |               |                                  | put's waits: ours, | an agent's  |
// |               |                                  | or ours behind:    | before ours:|
// |               |                                  | PUT_TIMEOUT_S (all | set aside at|
// |               |                                  | behind together:   | the first   |
// |               |                                  | OURS_BEHIND_MS);   | look (not   |
// |               |                                  | else an agent's:   | the last    |
// |               |                                  | more than          | chunk of its|
// |               |                                  | CHECK_TIME after   | long answer:|
// |               |                                  | it was written; a  | waited for),|
// |               |                                  | further chunk:     | put back    |
// |               |                                  | PUT_WAIT_S         | once ours is|
// |               |                                  |                    | read (no    |
// |               |                                  |                    | line)       |
// | ReaderStalled | collector's put wait             | ours, or ours      | clean-up    | ush0043
// |               |                                  | behind before an   |             |
// |               |                                  | agent's answer     |             |
// |               |                                  | begins:            |             |
// |               |                                  | PUT_TIMEOUT_S; an  |             |
// |               |                                  | agent's:           | (an answer  |
// |               |                                  | PUT_WAIT_S; +look  | of ours held|
// |               |                                  |                    | by another  |
// |               |                                  |                    | reader: put |
// |               |                                  |                    | again for   |
// |               |                                  |                    | its owner,  |
// |               |                                  |                    | no line)    |
// | ReaderLeft    | collector, each further chunk;   | at once; a chunk   | clean-up    | ush0056
// |               | its put wait (done mark names    | posted: a step     |             |
// |               | the answer, filled 1)            |                    |             |
// | AnswerStale   | collector's next answer; Check() | CHECK_TIME         | clean-up    | ush0030
// | LifeRepaired  | collector, each request          | at once            | life reset  | ush0050
// | NotARequest   | collector, each "filled" it takes| at once            | not read;   | ush0057
// |               | over a request not whole (an     |                    | set left    |
// |               | excess beside: OverCount alone)  |                    |             |
// | (echo differs)| requester, its answer's first    | at once            | answer read | ush0052
// |               | chunk: made for other fields     |                    | away, -1    |
// | (chunk torn)  | requester, before and after each | at once            | -1; the     | ush0053
// |               | chunk's copy: number changed     |                    | rest unread |
// | (check fails) | requester, after each chunk's    | at once            | flag 1, the | ush0054
// |               | copy: counts or bytes changed, or|                    | rest unread,|
// |               | the mark gone from an echoed one |                    |             |
// |               |                                  |                    | -1          |
// The last three are the requester's own checks, not repairs: it refuses what it cannot
// trust, and the collector's put wait (AnswerUnread) takes back what it leaves.
// A set reset (SETALL) also drops every process's undo of the set, and clears the request's
// id: its writer, should it run again, finds the id gone and posts nothing (ush0051); one
// stopped before it wrote its id finds the set's reset count moved since its take, and
// writes nothing (shm::REQ_RESETS). A hold is timed by its request's id (none: from when
// it was first seen so), never by the last operator on "available", which an agent's look
// at the set changes. A
// clean-up clears the answer's id, the indexes and the data-written time, sets the flag and
// resets the set: a reader that stopped in the middle finds the id gone and fails (ush0046);
// it never reads on another's bytes. One exception: a one-chunk answer whose copy holds
// against its check is that answer whole, whatever became of its id meanwhile (a stray
// "filled" let it be read before its post, and the collector, its post refused, put the
// last answer's id back around the bytes, during the copy or before the close); the
// reader keeps it, and its done mark alone tells the collector so (ReadAroundPutBack),
// which then leaves the data segment as the close would (its id, finished). Each chunk is
// read only under the reader's own id.
// A writer stopped after it found its id, freed and run again, still writes the rest of
// its fields (no check keeps a stopped process's next store out), over the next writer's
// request, or posts "filled" while that one writes. So the collector echoes, with each
// answer, a digest of the request as it read it (comm/shm_layout.h), and the requester
// takes the answer only when that is the request it wrote: the worst a late writer costs
// another is a failure, never another cursor's answer as its own. A reader stopped after
// its check and run again gives back a token it no longer holds, which lets the collector
// write the next chunk over one another reader copies: the collector numbers the chunks,
// and a reader takes a chunk only when its number stayed across the copy.
//
// Looks. Before it blocks, the collector looks a moment at the segment for a partner at
// work (a writer's id, a reader's flag), and a requester for its own answer's id; each then
// takes the semaphore without waiting: the semaphores still decide. Of the requesters
// waiting for the request segment one, in the single spin slot (REQ_SPIN_SLOT), spins on
// "available" (SEND_SPIN_US, then queued on it in the kernel); the others sleep on a word
// of the segment's unused bytes until the spin slot is free (woken by a spinner once its
// requests are over, or looking again every SPIN_SLOT_STEP_MS), a spin slot a gone holder
// kept being taken back after SPIN_SLOT_STEP_MS (comm/shm_layout.h, comm/shm_looks.h).
//
// Results: 0 success, ZOV_SHM_TIMEOUT (-10) time-out, ZOV_SHM_FAILED (-1) any other
// failure. Messages through PRINT; traces only with trace level 5.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "comm/comm_object.h"
#include "comm/shm_layout.h"
#include "comm/shm_memory.h"
#include "comm/shm_put_waits.h"
#include "comm/shm_semaphore.h"

// Segment and semaphore flags of a new object: created exclusively, owner and group only.
constexpr int ZOV_SHM_CREATE_FLAGS = IPC_CREAT | IPC_EXCL | 0660;

// The process id at the end of a unique id of this code's own form, name-time-count-pid
// (time at least 12 digits, count at least 4); 0 for any other id, such as an agent's
// name-time-count, whose last field is a count.
long zov_unique_pid(const std::string& unique);
// The time field (seconds since the epoch) of a unique id of our form or of an agent's
// (name-time-count); -1 for any other id.
long long zov_unique_time(const std::string& unique);

// Where an answer's bytes go as GetData reads them: start(total) once its counts are
// known, then every chunk in order. append returns where the copy lies (the chunk's check
// is verified over it, so bytes changed in the segment after the copy cannot slip in), or
// null when the bytes are not kept.
class AnswerSink {
  public:
    virtual ~AnswerSink() = default;
    virtual void start(size_t total) = 0;
    virtual const char* append(const char* bytes, size_t n) = 0;
};

// Why the transport repaired a set or a segment (the recovery table above); each gives one
// line naming what was repaired.
enum class ShmRecovery {
    None,
    WriterEnded,    // request set held by a process that ended without the undo
    WriterStalled,  // request set held by a live process that posts nothing
    SetStuck,       // requester: request set at 0/0 longer than a request's life
    OverCount,      // either set above its rest value
    ReaderGone,     // data segment: the answer's requester is gone
    ReaderGaveUp,   // data segment: the answer's requester of ours sent a newer request
    ReaderEnded,    // data segment: read whole, its reader ended before its close
    AnswerUnread,   // data segment: the answer was not taken within the put's wait
    ReaderStalled,  // data segment: held by a live reader that makes no progress
    AnswerStale,    // data segment: an unread answer older than CHECK_TIME
    LifeRepaired,   // request segment: the request life out of the collector's setting
    SetIdle,        // requester, long without a send: a set at 0/0 untouched too long
    ReaderLeft,     // data segment: the reader refused the answer before its last chunk
    NotARequest,    // request set: "filled" taken over no whole request (comm/shm_layout.h)
    NoRequest,      // request set: held, or "filled" posted, with no request in the segment
};

class ShareCommObject : public ZOVCommObject {
  public:
    // Creates a segment of `size` bytes and a set of 2 semaphores under `key`, attaches,
    // initialises the segment and sets the set to available 1, filled 0.
    ShareCommObject(ZOVShareType type, int size, key_t key, int attach, int semflg, int shmflg);
    // Attaches to existing objects (by id, or by key) without initialising them.
    ShareCommObject(ZOVShareType type, int shmid, int semid, ZOVShareKeyType keyType);
    ~ShareCommObject() override;

    // The segment is attached and the semaphore id is not negative.
    int IsGood() override;
    int SendRequest(const char* name, const std::list<std::string>& params, std::string& unique,
                    const char* data, int timeout) override;
    // A request older than its life time is consumed and refused (-1).
    int GetRequest(std::string& name, std::string& unique, std::list<std::string>& params,
                   std::string& data, int timeout) override;
    // An answer to a request older than its life time is dropped (0). An unread answer
    // older than 30 seconds, or one whose requester is gone, is cleaned away first; so is
    // one nobody took within `timeout` seconds, and one whose reader held the data segment that
    // long without progress (its reader fails when it runs again). A further chunk that
    // cannot go in that time ends the answer (ZOV_SHM_TIMEOUT), as does one whose reader
    // left the answer (its finished flag set between the chunks), at once. An agent's
    // unread answer that an answer of ours does not wait for is set aside, not cleaned
    // away, and put back once ours was read (SendData returns after that).
    int SendData(const std::string& unique, int numrow, int lenrow, const char* data,
                 int timeout) override;
    // Only the answer that carries `unique` is read: another requester's answer is left
    // in the data segment for its owner and the wait goes on. An earlier answer of this process
    // (same process id, another unique id) is read and returned, so that the caller reads
    // it away and waits again (read away even when it fails to read: 0). An answer whose
    // counts are impossible is read away and refused (-1). Each chunk is read only while the data
    // segment carries the answer's id: one taken away meanwhile (the reader stopped past the
    // collector's wait) fails (-1).
    int GetData(const std::string& unique, std::string& gotUnique, int& numrow, int& lenrow,
                std::string& data, int timeout) override;
    // GetData with the answer's bytes going to `sink` (the requester's own buffer, so a
    // large answer is not copied once more after it was read).
    int GetDataInto(const std::string& unique, std::string& gotUnique, int& numrow, int& lenrow,
                    AnswerSink& sink, int timeout);
    // Sets the set to available 1, filled 0 (for a type other than 0 or 1: both 0).
    int ResetSemaphore(ZOVShareType type) override;

    // Waits at most `timeout` seconds until "filled" (read) or "available" (write) is not
    // 0, without taking it; 0, or -1 when it stays 0.
    int WaitForRead(int timeout);
    int WaitForWrite(int timeout);
    // Waits at most timeout_ms (0: only looks) until a request is filled and takes
    // "filled" for the GetRequest that follows (which then reads without acquiring):
    // 0 one is held, ZOV_SHM_TIMEOUT none came in time or the stop flag is set,
    // ZOV_SHM_FAILED failed. A request read ahead (ReadAhead) is held at once.
    int WaitRequest(long long timeout_ms);
    // Collector, while the put of an agent's answer waits for an agent's unread one: reads
    // the request posted meanwhile, if any, ahead of its turn (GetRequest with no wait),
    // so that the request segment comes free for the agent sending the rest of its get;
    // GetRequest returns the requests read ahead first, in their order. A request of ours
    // only, or an agent's while a requester of ours waits behind it (the spin slot held).
    // At most READ_AHEAD_MAX held; true when one was read.
    bool ReadAhead();
    static constexpr size_t READ_AHEAD_MAX = 16;
    // Collector: whether a requester of ours waits behind the answer being put: in the spin
    // slot, its request posted in the request segment, or read ahead.
    // Notes when it is first seen so (for the Behind bound of comm/shm_put_waits.h).
    bool OursWaitBehind() const;
    // Request: whether process `pid`, a requester of ours, sent another request than
    // `unique` (read ahead, or standing whole in the request segment). One of ours sends
    // its next request only once it read its answer or gave it up.
    bool NewerRequestOf(const std::string& unique) const;
    // Collector: the id of the request the next GetRequest takes without waiting (read
    // ahead, or taken by a wait); empty when none is.
    std::string NextRequestId() const;
    // Collector: whether a requester waits to write the request segment: in the spin slot,
    // or queued in the kernel on "available".
    bool RequesterWaitsToSend();
    mutable std::string standing_id_;  // its buffer
    // Collector: the request `unique` is handed to the collector (not read ahead); one of
    // ours ends its wait behind the puts.
    void NoteServed(const std::string& unique);
    // Requester: wakes a requester asleep for the spin slot when SendRequest left the spin
    // slot without waking one (a wake-up held the segment: comm/shm_looks.h); called once the
    // caller's requests are over (a get's last answer read, however the get ends), and by the
    // destructor in any case.
    void WakeOwedSleeper();
    // Gives up a request a wait took and nobody read: the segment becomes available (and
    // one read whose answer's data segment is not yet free, without waiting for it).
    void DropHeldRequest();
    // Collector: its answers go through the data segment of `answers`; each request read is
    // then handed at once to a requester of this suite spinning for the request segment,
    // when one does (HandOver), instead of given back through "available".
    void ServeAnswersThrough(ShareCommObject* answers);
    // Collector, holding no request: takes back what the request set holds above its rest
    // value; when both semaphores are 0 and the last process that operated on "available"
    // is gone, or has held it with the same request for WRITER_STALL_MS, resets the set
    // (one line). True when it repaired the set.
    bool FreeDeadWriter();
    // True when the unread answer in the data segment belongs to a requester that is gone:
    // its unique id is of our own form (zov_unique_pid) and that process no longer exists.
    // An answer for an agent's id keeps its wait.
    bool AnswerReaderGone();
    // The same for the answer `answer` (its id), whatever the data segment holds now.
    bool AnswerReaderGone(const std::string& answer) const;
    bool IsBlockFilledForRead();
    bool IsBlockAvailableForWrite();
    // Cleans an unread answer older than 30 seconds away (AnswerStale, after the trace the
    // plain protocol writes); 1 when it did. SendData makes the same check itself: nothing
    // in the suite calls this.
    int Check();
    // Resets the set when it is stuck: both semaphores 0 (a writer took "available" and
    // never released "filled") and nothing touched the set for longer than the request
    // life time (SetIdle). True when it reset.
    bool ResetIfStuck();

    // The data object keeps the time fields of the request segment of `request`.
    void PairWith(const ShareCommObject* request);
    // Collector, holding no request and having handed none over, with no request in the
    // segment (no id): puts the request set back to its rest when it is out of it, with one
    // line: a stray "filled" (`stray` of them taken by the caller) or an excess over a free
    // set in one call; a set held ("available" 0) by a process gone, by this collector, or
    // by a live one for EMPTY_HOLD_MS, with a reset (FreeEmptyHold). True when it did.
    bool RepairEmptySet(int stray);
    // Moves the set from exactly `v` (available, filled) to its rest, available 1, filled
    // 0, in one call made only while it still holds just that, so that no take made
    // meanwhile is undone: 0 moved, 1 it holds something else now, -1 failed.
    int RestFrom(const unsigned short v[2]);
    // Collector: `answer`, whose reader read it whole before the post (a stray "filled"
    // let it): the data segment is left as its reader's close leaves it (its id, finished),
    // and the data set goes to its rest, available 1, filled 0, the stray taken out (one
    // line).
    void RestDeliveredSet(const std::string& answer);
    // Collector: whether the reader's done mark names answer `id` (empty: none looked for),
    // so that answer was read, or left, by a reader of this suite.
    bool DoneWith(const std::string& id) const;
    // Collector, at each request: repairs the fields it owns in the request segment.
    void CheckOwnFields();
    // Takes back, without waiting, what the set holds above its rest value (one token in
    // all, `held` of them by the caller); true when it did (one line).
    bool ClampSet(int held);

    int GetShmID() const { return shm_.GetShmID(); }
    int GetSemID() const { return sem_.GetSemID(); }
    char* GetSegment() const { return shm_.GetAddress(); }
    // Value of semaphore `number` (GETVAL; no semop, so the set's last-operation time
    // stays as the partners left it); -1 on failure.
    int SemValue(int number);

  private:
    void init(int size, ZOVShareType type, int created);
    // When the set is at 0/0 and nobody touched it for longer than a request's life (at
    // least REQ_LIFE_DEFAULT), that bound in seconds; else -1.
    int32_t StuckFor();
    // SendRequest's steps: takes back a request set stuck at 0/0 past a request's life;
    // whether the segment still carries this writer's id (one line when not; its undo
    // dropped when its take still stands, `at_take` as for TakeStands); writes the
    // request's fields.
    void BreakStuckRequest();
    bool StillHolding(const std::string& unique, int32_t at_take);
    // Whether this writer's take of the request set still stands, `before` being the
    // set's reset count (shm::REQ_RESETS) read before the take and `at_take` the count read
    // just after it (handed over: just before the hand-over was taken).
    bool TakeStands(int32_t before, int32_t at_take);
    void WriteRequest(ZOVRequest& request, const std::list<std::string>& params, const char* data);
    int SetAll(unsigned short available, unsigned short filled);
    void CleanData();
    // GetData's steps: takes "filled" of the first chunk of an answer this requester may
    // read (its own, or a late one of its process), leaving others' to them; reports the
    // answer's id lost from the data segment (one line); gives it back after the last chunk.
    int TakeAnswer(const std::string& unique, std::string& gotUnique, int64_t deadline);
    // Reads the answer TakeAnswer took (`rc` its result) into `sink`, chunk by chunk, and
    // closes it; GetDataInto's result.
    int ReadAnswer(int rc, const std::string& unique, const std::string& gotUnique, int& numrow,
                   int& lenrow, AnswerSink& sink, int timeout);
    // ReadAnswer's steps. Reads the answer's counts; false, the answer cleaned away (one
    // line), when they are impossible.
    bool ReadCounts(const std::string& gotUnique, int& numrow, int& lenrow);
    // A chunk's copy whose check is verified after the data segment went back.
    struct ChunkCopy {
        const char* copy = nullptr;  // null: nothing to verify
        size_t n = 0;
        int32_t number = 0;
        uint64_t check = 0;
        bool marked = false;
    };
    // After the last of `chunks` chunks: closes the read and verifies the last chunk's copy
    // (`last`); true when the answer is the get's (not `refused` before).
    bool EndRead(const std::string& gotUnique, int numrow, int lenrow, int32_t chunks,
                 const ChunkCopy& last, bool refused);
    bool AnswerLost(const std::string& gotUnique);
    // Whether the answer in the data segment, for this process's last request `unique`, was made
    // for other fields than it wrote (the echo of the data segment; one line when so).
    bool AnswerForOtherFields(const std::string& unique);
    // Whether the data segment no longer holds chunk `number` (looked at before the copy, and
    // `after` it); one line when so.
    bool ChunkTorn(const std::string& gotUnique, int32_t number, bool after);
    // Whether a one-chunk answer, copied to `copy` (n bytes), was read whole while the
    // collector put the last answer's id back around it, during the copy or before the close
    // (the copy holds against the check): then it is marked read and kept (shm_answers.cpp
    // says when).
    bool ReadAroundPutBack(const std::string& gotUnique, int32_t rows, int32_t len,
                           const char* copy, size_t n);
    // Whether chunk `number`, copied to `copy` (n bytes), fails `check`, which the collector
    // wrote with it, or was to carry a check and lost its mark (`marked` false); one line
    // when so. The caller leaves unchecked only an unmarked chunk of an answer without our
    // echo (a collector side that does not know the check wrote it).
    bool ChunkSpoilt(const std::string& gotUnique, int32_t rows, int32_t len, int32_t number,
                     const char* copy, size_t n, uint64_t check, bool marked);
    // Writes the echo of the answer to `unique` (the mark only when it was the last
    // request read).
    void WriteEcho(const std::string& unique);
    // Closes the read of `gotUnique`: false, touching nothing, when the data segment no
    // longer holds it.
    bool CloseRead(const std::string& gotUnique);
    // A reader gives "available" of the data set back for the chunk it holds, only while the
    // set is at 0/0 as it holds it: 0 given, 1 not so (taken back from it, or an odd
    // write), -1 failed (one line).
    int GiveHeldAvailable();
    // Sets the finished flag while the data segment carries `gotUnique`, it not being this
    // reader's (it gave "available" back for the chunk it refused): it reads no more of the
    // answer, and the collector sends no more of it (ShmRecovery::ReaderLeft).
    void LeaveAnswer(const std::string& gotUnique);
    // Takes "available" of the data set for a chunk (see SendData), waiting for the reader
    // of what the data segment holds as long as ReaderDeadline gives it (`timeout` the
    // put's wait in seconds; `answer` the id of the answer whose chunk it is). 0
    // taken, SLOT_SET_ASIDE taken over an agent's answer set aside for it, SLOT_READ not
    // needed (the done mark names `read_id`: that answer's reader read it through a stray
    // "filled" before its post), ZOV_SHM_TIMEOUT not in time (or the rest of a further
    // chunk's answer was cleaned away), ZOV_SHM_FAILED failed.
    int TakeSlot(int timeout, bool first, const std::string& answer,
                 const std::string& read_id = {});
    // TakeSlot for the first chunk of `answer` (its id), after the previous reader's
    // finished flag; SLOT_READ (taken or not) once the done mark names `read_id`.
    int TakeSlotForAnswer(const std::string& answer, int timeout, const std::string& read_id);
    // TakeSlot's result when it set the previous answer aside (SetAside): the data set is
    // held, the data segment still holds that answer's bytes.
    static constexpr int SLOT_SET_ASIDE = 1;
    // TakeSlot's result when the answer it was to take the data segment for was read already.
    static constexpr int SLOT_READ = 2;
    // SendData's put of the answer, before the put-back of one set aside for it.
    int PutAnswer(const std::string& unique, int numrow, int lenrow, const char* data, int timeout);
    // PutAnswer's steps. One answer's put, chunk by chunk (shm_answers.cpp).
    struct AnswerPut;
    // Whether the request of `unique` is older than its life (one line: nothing is sent);
    // an unread answer older than CHECK_TIME is cleaned away first.
    bool TooLateToSend(const std::string& unique);
    // Puts the next chunk of `put` (`timeout` the put's wait in seconds): 0 put (or read
    // already), PUT_AGAIN the chunk before was posted again for its owner (this one waits),
    // else SendData's failure.
    int PutChunk(AnswerPut& put, int timeout);
    static constexpr int PUT_AGAIN = 1;
    // Writes the next chunk of `put` (`n` bytes) and, with the first, the answer's own
    // fields; the semaphores are the caller's.
    void WriteChunk(const AnswerPut& put, size_t n);
    // Collector, holding the data set over an agent's answer `held` that an answer of ours
    // (`answer`) found unread: whether that answer may be set aside (not one
    // the agent that took one of ours will not read, TAKER_ANSWER_MS).
    bool MaySetAside(const std::string& held, const std::string& answer) const;
    // Copies the answer `held` (its fields, the bytes of its chunk, our marks) out of the
    // data segment, to be put back by PutBackSetAside; true when set aside.
    bool SetAside(const std::string& held, const std::string& answer);
    // Before an answer of ours: the answer set aside before and put back, found unread
    // again, is set aside at once (true, the data set held), not waited for once more;
    // PUT_TIMEOUT_S after it was first set aside, it is cleaned away instead (false, the
    // data set at rest).
    bool TakeSetAsideNow(const std::string& answer);
    // After the answer of ours: waits for its reader as the next answer would, then writes
    // the answer set aside back as it was (its data-written time too) and posts it.
    void PutBackSetAside(int timeout);
    // How a reader that is not its owner left a chunk of an answer of ours: taken and
    // closed as a plain reader closes (a whole answer in one chunk), given back without
    // our reader's mark (its taker may still close a whole one), given back and not closed
    // within that reader's close (PLAIN_READER_PAUSE_MS), or held past the put's wait (the
    // set that reader's, at 0/0).
    enum class OwnerPost : uint8_t { Closed, GivenBack, NotClosed, Held };
    // Collector, over the chunk of the answer `last` (the one it wrote last, by its own
    // record) that a reader other than its owner took and left as `how` says: when the
    // answer is ours, the data segment still carries it, the chunk was not put again
    // before, and its requester still waits for it, posts it again for its owner (1); 0 not
    // put, -1 the post failed.
    int PutAgainForOwner(const std::string& last, OwnerPost how);
    // Collector: the id of the answer whose chunk the data segment holds, for the put's
    // waits: the put's own record (last_put_) wherever it holds one, else the id in the
    // segment (nothing put by this process yet, or the record cleared with its answer).
    std::string LastAnswer() const;
    // Whose reader the answer `held` (its id) has (comm/shm_put_waits.h).
    shm::PutReader ReaderOf(const std::string& held) const;
    // Whether the requester of ours whose answer is `answer` (its id) has given it up: its
    // process is gone, or it sent a newer request (NewerRequestOf). Never for an agent's.
    bool RequesterGaveUp(const std::string& answer) const;
    // Whether a whole chunk of ours the collector wrote was taken by another reader than its
    // owner: the last process to take "filled" is not the one named in `last` (its id).
    bool TakenByAnother(const std::string& last);
    // Whether a requester of ours waits behind the put of `answer` (its id): it is ours, or
    // OursWaitBehind of the request object.
    bool OursBehind(const std::string& answer) const;
    // Until when (comm_now_ms) the collector's put of `answer` waits, from `begun`, in
    // `wait` for `reader`: the table of comm/shm_put_waits.h, `timeout` the put's wait in
    // seconds.
    int64_t ReaderDeadline(shm::PutReader reader, shm::PutWait wait, const std::string& answer,
                           int64_t begun, int timeout) const;
    // Since when (comm_now_ms) the requester of ours behind the put of `answer` has waited.
    int64_t OursWaitingSince(const std::string& answer) const;
    // What to do with a data segment TakeSlot could not take (both semaphores as `v`), which
    // holds `answer` (its id: the previous answer's, or at a further chunk the put's own):
    // ShmRecovery::None to wait on; `seen` counts looks that found it held.
    ShmRecovery SlotVerdict(const unsigned short v[2], bool past_deadline, int* seen,
                            const std::string& answer);
    // The one recovery routine: logs the line of `why` (`what` names the request or
    // answer, n1 and n2 its numbers) and brings the set (and segment) back to rest, unless
    // the caller repairs it (`repair` false).
    void Recover(ShmRecovery why, const std::string& what, int n1 = 0, int n2 = 0,
                 bool repair = true);
    // Collector, once it took the request set's "filled": whether the segment holds a
    // whole request (comm/shm_layout.h); if not, logs it, and the take is dropped.
    bool TakenRequestIsWhole();
    // RepairEmptySet of a set held with no request in it (`why` and `found`, the "filled"
    // seen with the caller's take, for its line): reset once its holder is judged not at
    // work. True when it reset.
    bool FreeEmptyHold(ShmRecovery why, int found);
    // Takes "filled" when it can be taken at once.
    bool TakeFilledNow();
    int Acquire(int number, int timeout);
    int Release(int number);
    // Posts semaphore `number` of a set this process holds (0/0), taking back first what
    // the set holds above that; 0 posted (or left to a recovery meanwhile), -1 failed.
    // `answer`, when given, is the id of the answer whose chunk is posted: read whole or
    // left by its reader meanwhile (a stray "filled" let it), it is not posted, and the set
    // goes to its rest.
    int PostHeld(int number, const std::string& answer = {});
    // Collector: posts "filled" over the chunk it wrote into the data segment it holds
    // (`answer` as for PostHeld); a failed post resets the set, with its line (-1).
    int PostChunk(const std::string& answer = {});
    // Collector: puts a one-chunk answer (`put`, `n` bytes) written over a data segment its
    // last reader is done with, taking the set and posting "filled" in one call. False when the
    // data segment was not free within a look: the answer then goes the usual way (unless its
    // reader already read it whole through a stray "filled").
    bool PostOverRead(const AnswerPut& put, size_t n);

    ZOVShareMemory shm_;
    ZOVSemaphore sem_;
    char* request_ = nullptr;  // set when of type request
    char* data_ = nullptr;     // set when of type data
    char* times_ = nullptr;    // data: the request segment, whose time fields it keeps
    // Data: the request object of this process (PairWith), whose last request sent and
    // read the answers' echo is checked against and made from.
    const ShareCommObject* pair_ = nullptr;
    // Request: the id and digest (shm::request_digest) of the last request this process
    // wrote, and of the last one it read.
    std::string sent_unique_, read_unique_;
    // Collector: the requests read ahead of their turn (ReadAhead), oldest first; and
    // whether GetRequest is reading one ahead now.
    struct RequestRead {
        std::string name, unique, data;
        std::list<std::string> params;
    };
    std::deque<RequestRead> read_ahead_;
    bool reading_ahead_ = false;
    // Collector: since when a requester of ours has been seen waiting behind the puts (0
    // while none is), and since when the one whose answer is put now waited.
    mutable int64_t ours_seen_ms_ = 0;
    int64_t served_since_ms_ = 0;
    uint64_t sent_digest_ = 0, read_digest_ = 0;
    bool wake_owed_ = false;    // SendRequest left the spin slot without a wake-up
    bool created_ = false;      // this process made the segment
    bool life_logged_ = false;  // a repair of the request life was logged
    // A live writer seen holding the request segment: since when (comm_now_ms; -1 none)
    // and its request's id (empty: held with no request in it). Begun again at every
    // request read.
    int64_t stall_since_ = -1;
    std::string stall_id_;
    // Collector: the last take from "available" of the request set was its own take-back of
    // an excess (ClampSet), so it holds nothing there.
    bool took_back_ = false;
    ZOVShareType type_;
    // A wait took "filled" of the request set; the next GetRequest reads under it.
    bool request_held_ = false;
    // Collector: the data object of its answers (ServeAnswersThrough), and whether a request
    // read still holds the request segment (until it is given back or handed over).
    ShareCommObject* answers_ = nullptr;
    bool request_kept_ = false;
    // Collector: hands a kept request segment to the requester spinning for it in the spin
    // slot, when no process waits in the kernel's queue on "available" (comm/shm_layout.h);
    // true when handed. The hand-over's spinner, until the next request is read.
    bool HandOver();
    int32_t handed_pid_ = 0;
    // When HandOver last found nobody queued in the kernel on "available" (comm_now_us).
    int64_t queue_empty_us_ = INT64_MIN / 2;
    // Collector: takes back a hand-over its spinner has not taken (the segment is kept
    // again: true); one taken leaves its writer in handed_pid_, watched by FreeDeadWriter.
    bool TakeBackHanded();
    // Clears the hand-over's mark from the spin slot while its spinner has not taken it
    // (the spin slot is its spinner's again): true when cleared.
    bool UnmarkHanded();
    // Collector, before it waits for the next request: a hand-over not taken comes back,
    // and is given back through "available" (not handed to a spinner again); an agent's
    // request kept until its answer is read (keep_until_ms_) waits for that at most until
    // `deadline` (comm_now_ms). False while it is still kept.
    bool ReleaseForNextRequest(int64_t deadline);
    // Collector: an agent's request read keeps the segment until then (0: not kept so;
    // KEEP_FROM_NEXT_WAIT: the bound begins at the next wait, once its answer is written).
    static constexpr int64_t KEEP_FROM_NEXT_WAIT = -1;
    int64_t keep_until_ms_ = 0;
    // Requester: SendRequest's segment came handed over (no undo to cancel at the post).
    bool handed_to_me_ = false;
    // Gives a kept request segment back through "available", at once.
    void GiveBackRequest();
    // Collector: the request object whose kept segment the answers of this data object
    // end (ServeAnswersThrough): the keep's bound begins with the answer's first chunk
    // (StartKeep), begins anew with each further chunk (`again`: its reader took the one
    // before, so it reads, and sends nothing more), and the put's waits give the segment
    // back once it has passed (EndKeepPast), so that an agent whose get sends several
    // requests sends the next. A reader of one long answer keeps it to its end: given
    // back between its chunks, another agent's request looked at once for its answer and
    // read the rest of this one.
    ShareCommObject* keeper_ = nullptr;
    void StartKeep(bool again = false);
    void EndKeepPast();
    // Bytes of the data chunk this object may have left non-zero (all of it at first).
    size_t chunk_used_ = shm::DATA_CHUNK_SIZE;
    // Collector: when the last chunk was written (shm::now32, as its data-written time), the
    // id of the last answer a recovery cleaned away, and of the last one put again
    // (PutAgainForOwner).
    int32_t posted_s_ = 0;
    // Whether the chunk written last was a further chunk (of a long answer): left unread at
    // the next put, its reader is at work on it, a chunk a look; and the id of the answer
    // whose chunk it was (empty once cleaned away). Whose answer the data segment holds, and
    // so whose reader the put waits for, comes from these wherever they hold an answer, not
    // from the segment, which any process can overwrite (LastAnswer).
    bool further_written_ = false;
    std::string last_put_;
    std::string put_before_;  // PostOverRead: last_put_ before its write, put back with it
    std::string cleaned_, put_again_;
    int32_t put_again_number_ = 0;  // the number of that answer's chunk put again
    // An agent's answer put just after an answer of ours was taken by a plain reader, most
    // often that agent (TAKER_ANSWER_MS).
    std::string taker_answer_;
    // Such a take seen while an answer of ours was put: the next request read, an agent's,
    // is most often the taker's, and its answer is taker_answer_.
    bool taker_to_come_ = false;
    // The agent's answer set aside for one of ours (SetAside): its id (kept once put back),
    // its bytes from the finished flag to the end of its chunk, then our marks (empty once
    // put back), and its data-written time.
    std::string set_aside_id_;
    std::vector<char> set_aside_;
    int32_t set_aside_written_ = -1;
    // When that answer was first set aside (comm_now_ms): put back for PUT_TIMEOUT_S from
    // then at most.
    int64_t set_aside_since_ms_ = 0;
};

// The attached request and data segments of this process (the data operations keep the
// time fields of the request segment); null when absent.
inline constexpr auto& g_pRequest = comm_globals.shm.request_segment;
inline constexpr auto& g_pData = comm_globals.shm.data_segment;
