// What both transports take from the layer above them: codes, wait time, stop flag,
// clock, choice of transport, the anchor's error.
#include "comm/comm_support.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "runtime/alloc.h"
#include "runtime/cmdline.h"
#include "runtime/env.h"
#include "runtime/platform.h"

namespace {

constexpr auto& stop_flag = comm_globals.support.stop_flag;

// A function code is its word's index plus one, so kWords[code - 1] maps a code back to its word:
// ZOVCOMM_GET (3) gives kWords[2], "get".
const char* const kWords[] = {"init", "initc", "get", "put", "term", "shut", "initsm", nullptr};

}  // namespace

int zovcomm_code_of(const char* word) {
    // A null or empty word gives 0, the code for none of the seven, before the table is searched.
    if (!word || !*word) return 0;
    return u_test_word(word, kWords, 7, 0);
}

const char* zovcomm_word_of(int code) {
    // The range check keeps the index inside the seven words; 0 or 8 gives null rather than
    // reading past the table.
    return code >= ZOVCOMM_INIT && code <= ZOVCOMM_INITSM ? kWords[code - 1] : nullptr;
}

void* comm_run_operation(const comm_transport& t, int code, comm_anchor* anchor,
                         const char* names) {
    switch (code) {
        case ZOVCOMM_INIT:
            return t.init();
        case ZOVCOMM_INITC:
            return t.initc();
        case ZOVCOMM_GET:
            return t.get(anchor, names);
        case ZOVCOMM_PUT:
            return t.put(anchor);
        case ZOVCOMM_TERM:
            // term's int result is dropped: TERM and SHUT always give null.
            t.term(anchor);
            return nullptr;
        case ZOVCOMM_SHUT:
            t.shut();
            return nullptr;
        case ZOVCOMM_INITSM:
            // initsm's int status rides in the pointer result through intptr_t, so status 0 comes
            // back as null.
            return reinterpret_cast<void*>(static_cast<intptr_t>(t.initsm()));
        default:
            return nullptr;
    }
}

void zovcomm_set_stop_flag(volatile sig_atomic_t* flag) { stop_flag = flag; }

// With no flag registered, a stop is never requested.
bool comm_stop_requested() { return stop_flag != nullptr && *stop_flag != 0; }

int64_t comm_now_us() {
    // Deadlines of waits: a clock nobody sets, so a test's fixed time never stalls them.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 500000 ns give 2000500 µs; the int64_t keeps the product from
    // overflowing.
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

int64_t comm_wall_ms() {
    struct timespec ts;
    u_clock_now(&ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool comm_pause_ms(long ms) {
    // The signal that sets the flag also ends the sleep.
    if (comm_stop_requested()) return false;
    u_sleep_ms(ms);
    // A signal that set the flag during the sleep also ended it early, so the flag is checked
    // again.
    return !comm_stop_requested();
}

int get_timeout_value(const char* name, int dflt) {
    char* value = u_getenv(name, 0, nullptr);
    if (!value) return dflt;
    errno = 0;
    char* end = nullptr;
    long v = strtol(value, &end, 10);
    // "5" gives 5; "0", "-3" or "abc" give dflt. The INT_MAX / 1000 bound lets the value be turned
    // into milliseconds within an int.
    const bool usable = end != value && errno != ERANGE && v > 0 && v <= INT_MAX / 1000;
    U_FREE(value);
    return usable ? static_cast<int>(v) : dflt;
}

void comm_set_wait_timeout(const char* name, int dflt) {
    // Only the first call sets it; later calls keep that value.
    if (wait_timeout == 0) wait_timeout = get_timeout_value(name, dflt);
}

// An empty value selects pipes, since its first character is not '1'.
bool comm_use_shm() { return !env_vars.useshm || env_vars.useshm[0] == '1'; }

void comm_set_error(comm_anchor* anchor, int code, const char* format, ...) {
    if (!anchor) return;
    anchor->return_code = code;
    va_list ap;
    va_start(ap, format);
    // vsnprintf cuts longer text to the buffer and still ends it with a NUL.
    vsnprintf(anchor->return_msg, sizeof anchor->return_msg, format, ap);
    va_end(ap);
}

void no_mem(comm_anchor* anchor) { comm_set_error(anchor, COMM_ERR_ANCHOR, "No memory available"); }
