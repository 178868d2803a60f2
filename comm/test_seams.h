// Hooks that let tests stop or pause a process at a chosen step of the shared-memory
// transport. Both are null in the programs; only tests and their helper programs set them.
#pragma once

// Test seam: when set, called at the named step of an exchange. Null in the programs.
// The steps, in the order of one request and its answer:
// | step        | where                    | the process has just
// | "slot look" | shm_look::look_for_slot  | found the spin slot held, before its look
// | "spin"      | shm_look::take_in_slot   | taken the spin slot, before its spin
// | "taken"     | SendRequest              | taken "available" of the request set
// | "available" | SendRequest              | written only its request's id
// | "written"   | SendRequest              | written the whole request, before its mark
// | "posted"    | SendRequest              | posted "filled": the request is sent
// | "unmarked"  | the collector's wait     | taken "filled" over a request of ours not yet
// |             | (TakenRequestIsWhole)    | marked whole, before it looks at the set
// | "write"     | PutAnswer                | taken the data segment for a chunk, before it
// |             |                          | writes the chunk
// | "post again"| PostHeld                 | found the set it holds with an excess (an odd
// |             |                          | write), before each look and take-back
// | "put back"  | PostOverRead             | found its post of a one-chunk answer refused
// |             |                          | (an odd write), before it puts the last
// |             |                          | answer's id back
// | "answer"    | GetDataInto              | taken its answer's first chunk, before the copy
// | "chunk"     | GetDataInto              | copied and checked a chunk that is not the
// |             |                          | last, "available" of the data set given back
// | "read around"| ReadAroundPutBack      | found its one-chunk copy whole around the last
// |             |                          | answer's id put back, before its done mark
// | "read"      | GetDataInto              | copied the last chunk, before its close and
// |             |                          | its check
extern void (*zov_shm_test_step)(const char* step);
// Tests only: called inside the set-up after the objects are attached or created and
// before the id file is checked and rewritten, to stop a process there. Null otherwise.
extern void (*zov_ipc_setup_pause)();
