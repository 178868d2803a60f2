// Everything the runtime keeps per process, what a program sets once and every layer reads
// and what its writers count, in one record, runtime_globals: the trace levels, the
// configuration record with what the first reading of the environment fixed, the
// command-line options, the message writers' line counts, the log file's flags and what it
// could not take, the temporary names' counter and the child starter's. The names the
// runtime's headers declare (trace_all, trace_something, my_trace_all, env_vars, options,
// stder, stder_filename, PRINTopenerr, u_exec_last_signal) are references to the fields here.
//
// reset() brings a process back to the state of a fresh program, for tests. It is never
// called inside an operation.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

// The configuration record of every program: filled from the command line first and then
// from the environment (get_envs, runtime/env.h). A null text field means "not set yet".
struct ENV_VARS {
    char* coll_home;
    char* ctl_home;
    char* bin_home;
    char* coll_out;
    char* hostname;
    char* hostlogonid;
    char* serverid;
    char* logonid;
    char* password;  // stored (possibly scrambled) form; never logged
    char* errorlog;
    char* db_type;
    char* cell_name;
    char* tmpdir;
    char* localtmpdir;
    int32_t maxreadsz;
    char* process_ctl;
    char* useshm;
    int16_t nosignals;
    char* nosec;
    char* config_dir;
    char* db_home;
    char* db_version;
};

// The leading keyword options of the command line besides the configuration's
// (parseHVMCmdline, runtime/cmdline.h).
struct OPTIONS {
    uint16_t console;
    char* dbinitfile;  // owned copy (u_malloc), null when not given
    char* filein;      // left null
};

// Whether a database type has an alias code: not yet looked up, none, or one.
enum class db_alias_state : uint8_t { unknown, absent, present };

struct runtime_state {
    // Ten 16-bit levels (runtime/trace.h).
    struct trace_state {
        int16_t all = 0;          // trace_all
        int16_t something = 0;    // trace_something
        int16_t levels[10] = {};  // my_trace_all
        int16_t last = 9;         // my_trace_all_l: the highest index
    };
    // The configuration and what the first get_envs of the process fixed.
    struct env_state {
        ENV_VARS vars = {};  // env_vars
        bool read = false;   // the first get_envs has run
        std::string home;    // the home directory, the current one and the temporary one
        std::string cwd;     // it found
        std::string tmp;
        // The product code of vars.db_type and its alias codes, looked up on first use.
        char db_type_std[4] = "";
        db_alias_state alias_state[3] = {db_alias_state::unknown, db_alias_state::unknown,
                                         db_alias_state::unknown};
        char alias[3][4] = {};
    };
    // What the two message writers count (runtime/msg.h).
    struct msg_state {
        int u_msg_count = 0;   // lines u_msg wrote to the current log (check_limit wraps it)
        int print_count = 0;   // lines PRINT wrote to the current log
        long error_lines = 0;  // error and severe lines of both (u_msg_error_lines)
    };
    // The log file's stream and flags (runtime/log_file.h).
    struct log_state {
        FILE* stream = nullptr;    // stder: the open log, its opener's to close
        char filename[1024] = "";  // stder_filename: built once, then kept
        int open_errors = 0;       // PRINTopenerr: failed openings
        int line_limit = -1;       // lines a writer puts into one log; -1 until read
        int backups_kept = -1;     // backups kept when the log is opened; -1 until read
        // The stream u_openPRINTfile opened (not one a caller set) and its file, so that
        // another stream that happens to take its address later is never taken for it; and
        // when the log's name is looked at next (monotonic seconds).
        FILE* own = nullptr;
        dev_t own_dev = 0;
        ino_t own_ino = 0;
        double next_name_check = 0;
        // Lines the log could not take since the last one it took, and the stream and file
        // that could not take them: the file tells a stream apart from a later one that
        // reuses the address of a closed stream.
        long lost_lines = 0;
        FILE* lost_on = nullptr;
        dev_t lost_dev = 0;
        ino_t lost_ino = 0;
    };
    // The temporary names' (runtime/tempnames.h).
    struct temp_name_state {
        int counter = 0;          // TempFileNameI: the unique number last given, 1 to 101
        bool dir_made = false;    // InitPath: the local temporary directory was made (tried)
        bool dir_warned = false;  // an unusable one was written of ("utf0105")
    };
    // The child starter's (runtime/child.h).
    struct child_state {
        char* search_path = nullptr;            // bin_home, ":" and PATH: built on the first start
        volatile sig_atomic_t last_signal = 0;  // u_exec_last_signal
    };

    trace_state trace;
    env_state env;
    OPTIONS options = {};
    msg_state msg;
    log_state log;
    temp_name_state temp_names;
    child_state child;

    // Back to a fresh program's state: every trace level off; an empty configuration record
    // and options (the copies get_envs, u_env_set_field and the command line made are
    // freed, any other value is left to its owner), the environment to be read again as by
    // a program's first get_envs, the database type codes to be looked up again; no line
    // counted by the writers; the log's name, opening failures, line limit and backups to be
    // built and read again, no line lost and no log stream (one still open is forgotten, not
    // closed: it is its opener's); the temporary names counted from 1 again, their directory
    // to be made and warned of again; the search path to be built again on the next start
    // (it is freed) and no signal recorded.
    void reset();
};
// Not constinit: clang does not take the library's empty std::string as a constant (GCC still
// initialises the record as one, before any code runs).
extern runtime_state runtime_globals;
