// Hooks that let tests stop or pause a process at a chosen step of the shared-memory
// transport. Both are null in the programs; only tests and their helper programs set them.
#pragma once

// Test seam: when set, called at the named step of an exchange ("available": a requester
// has taken the request segment and written only its request's id). Null in the programs.
extern void (*zov_shm_test_step)(const char* step);
// Tests only: called inside the set-up after the objects are attached or created and
// before the id file is checked and rewritten, to stop a process there. Null otherwise.
extern void (*zov_ipc_setup_pause)();
