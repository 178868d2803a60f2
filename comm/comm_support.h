// What both transports take from the layer above them, in one place of its own: the
// function codes and the transport table with the operation runner, the wait time, the
// stop flag and the clock of the waits, the choice of transport and the anchor's error.
// Nothing here calls a transport or the entry point, so the transports include this
// header instead of calling back into the dispatcher (comm/zovcomm.cpp).
#pragma once

#include <signal.h>

#include <cstdint>

#include "comm/comm_anchor.h"
#include "comm/comm_state.h"
#include "comm/shm_timing.h"

// Function codes: the position of the word in the table.
enum zovcomm_code {
    ZOVCOMM_INIT = 1,
    ZOVCOMM_INITC = 2,
    ZOVCOMM_GET = 3,
    ZOVCOMM_PUT = 4,
    ZOVCOMM_TERM = 5,
    ZOVCOMM_SHUT = 6,
    ZOVCOMM_INITSM = 7,
};

// The function code of a word (1 to 7), 0 when it is none of the seven.
int zovcomm_code_of(const char* word);
// The word of a function code (1 to 7) as the table spells it; null for any other code.
const char* zovcomm_word_of(int code);

// The operations of one transport; the entry point runs the one COLL_USESHM chooses.
struct comm_transport {
    comm_anchor* (*init)();                                     // "init"
    comm_anchor* (*initc)();                                    // "initc"
    curs_list* (*get)(comm_anchor* anchor, const char* names);  // "get"
    curs_list* (*put)(comm_anchor* anchor);                     // "put"
    int (*term)(comm_anchor* anchor);                           // "term"
    void (*shut)();                                             // "shut"
    int (*initsm)();                                            // "initsm": 0 or an error code
    int (*wait)(comm_anchor* anchor, int timeout_ms);           // zovcomm_wait
    int64_t (*since)(comm_anchor* anchor);                      // zovcomm_request_since
    int (*turn)(comm_anchor* anchor, bool begin);  // zovcomm_turn_begin, zovcomm_turn_waits
};

// Runs function code `code` (1 to 7) on transport `t`, without the guard; the result has
// the meaning the entry point documents for the word (null for any other code).
void* comm_run_operation(const comm_transport& t, int code, comm_anchor* anchor, const char* names);

// The stop flag: every wait of both transports reads it when a signal interrupts it and
// at least every COMM_STOP_CHECK_MS (comm/shm_timing.h), and ends as a time-out once it is
// not 0. A program registers the flag its signal handlers set; null (the default) for none.
void zovcomm_set_stop_flag(volatile sig_atomic_t* flag);
bool comm_stop_requested();
// Sleeps ms milliseconds (u_sleep_ms, which a signal ends early); false when the stop
// flag is set.
bool comm_pause_ms(long ms);
// comm's status codes, named here once. Their values are the interface: programs linked
// with libzovcomm compare them, so none may change.
//
// Results of the shared-memory waits and transfers besides 0 (the agents' code knows them
// as -10 and -1): the wait reached its limit (or the stop flag is set), and any other
// failure.
constexpr int ZOV_SHM_TIMEOUT = -10;
constexpr int ZOV_SHM_FAILED = -1;
// The error codes an operation leaves in comm_anchor.return_code (0: none), the text in
// return_msg.
constexpr int COMM_ERR_WAIT = 1;      // a pipe wait timed out or failed
constexpr int COMM_ERR_PIPE_OUT = 3;  // a pipe to write to not opened, created or written
// A pipe to read from not created, opened or read, a request that cannot be made or read
// (its record, a cursor name), or a "put" on an anchor that cannot answer.
constexpr int COMM_ERR_PIPE_IN = 4;
constexpr int COMM_ERR_ANCHOR = 8;        // a "get" on an anchor of neither end, or no memory
constexpr int COMM_ERR_SHM_TIMEOUT = 20;  // a shared-memory operation gave ZOV_SHM_TIMEOUT
constexpr int COMM_ERR_SHM_FAILED = 21;   // a shared-memory operation gave ZOV_SHM_FAILED

// The wall clock (u_clock_now) in milliseconds since the epoch.
int64_t comm_wall_ms();

// The monotonic clock of every wait, deadline and look, in micro- and milliseconds.
int64_t comm_now_us();
inline int64_t comm_now_ms() { return comm_now_us() / 1000; }

// Seconds either end waits for its partner; 0 until the first "init"/"initc" sets it.
inline constexpr auto& wait_timeout = comm_globals.support.wait_timeout;
// Seconds from environment variable `name`: a positive number read from its leading
// digits, else `dflt` (unset, empty, 0 or not a number).
int get_timeout_value(const char* name, int dflt);
// Sets wait_timeout from `name` (default `dflt`) when it is still 0.
void comm_set_wait_timeout(const char* name, int dflt);

// The collector pipe's name when set beforehand (the probe's "-pipe"); empty otherwise.
inline constexpr auto& col_pipe_name = comm_globals.support.col_pipe_name;

// True when the shared-memory transport is selected (COLL_USESHM unset or "1...").
bool comm_use_shm();

// Sets the anchor's return_code and return_msg (printf format, bounded to 199 chars).
void comm_set_error(comm_anchor* anchor, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Sets error 8 "No memory available".
void no_mem(comm_anchor* anchor);
