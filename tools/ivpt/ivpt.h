// zovivpt, the installation verification tool: a command interpreter over its own command
// line, the runner that starts and judges other programs, and the checks it offers.
#pragma once

#include <signal.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// ---- Command table and interpreter (commands.cpp) ----------------------------------

// One command word. `signif` leading characters must match (0: the whole name).
struct syntax {
    const char* name;
    uint16_t signif;
    int16_t parms;     // how many following words the command takes
    int16_t calltype;  // 0 plain, 1 help, 2 argument vector, 3 vector and parm1..parm4
    int (*handler)();
    const char* help;
};

extern syntax testSyn[];  // ended by a row whose name is null

// What the interpreter keeps for the run, in one place: the commands reach it as
// ivpt_globals.<field>, so that no short name (test, limit, quiet) is taken globally.
struct ivpt_state {
    // The current command's first words (calltype 0 and 3); calltype 1 gets the table in
    // parm1.
    char* parm1 = nullptr;
    char* parm2 = nullptr;
    char* parm3 = nullptr;
    char* parm4 = nullptr;
    // Calltype 2 and 3: the words from the command on (margc) and those after it (margv).
    int margc = 0;
    char** margv = nullptr;
    int globalRC = 0;        // the result a command of calltype 2 or 3 leaves for the run
    int limit = 1;           // highest result that lets the run go on
    int quiet = 0;           // runner output level 0..3
    int test = 0;            // echo commands instead of running them
    int sub_out = 0;         // the re-runs of test_do_all log to their own ivp.out (-out)
    char* margv0 = nullptr;  // the program's own name

    // Back to the state at program start.
    void reset() { *this = ivpt_state{}; }
};
extern ivpt_state ivpt_globals;

// The program: reads the runtime options, then runs the command words. Returns the exit
// status.
int ivpt_main(int argc, char** argv);
// Runs the command words left to right; 0, or the result that stopped the run.
int do_cmds(int count, char** words);
// 0-based row of the table, -2 when the word lacks its "-" or "+", -1 when nothing matches.
int DeCodeToken(const char* word, const syntax* table);

// The command handlers: each takes its words from ivpt_globals.
int help();  // prints the listing and ends the process with status 1
// Sends the log to "ivp.out". 0.
int open_dot_out();
// Has the re-runs of test_do_all log to their own "ivp.out" ("-out"). 0.
int open_sub_dot_out();
// ivpt_globals.limit, quiet from parm1; test on. 0.
int set_limit();
int set_quiet();
int set_test();

// ---- Runner (runner.cpp) -------------------------------------------------------------

enum : int {
    RUN_NOMSG = 1,    // captured: leave out message lines
    RUN_BLANKS = 2,   // captured: kept lines separated by blanks (else by NULs)
    RUN_CAPTURE = 8,  // run_cmd: capture into retcmd instead of echoing
    RUN_ECHO9 = 16    // captured: echo at the highest level
};

// One parameter of a run. The tool's own texts (`words` set) are split into words as a
// shell would split them, quotes honoured; a value from the configuration or from another
// program's output is passed as one word whatever it holds.
struct RunParm {
    const char* text;
    bool words;
};
inline RunParm W(const char* text) { return {text, true}; }
inline RunParm V(const char* text) { return {text, false}; }

// Text of the last captured run_cmd (the shared buffer of run_cmd_ret), null when nothing
// came back.
extern char* retcmd;

// Joins the parameters as shown: an empty middle one is "-null-", an empty last one is
// left out.
std::string join_parms(std::initializer_list<RunParm> parms);
std::string join_parms(const std::vector<RunParm>& parms);
// Runs command with the parameters and judges it: 0 data came back; 4 only messages (or,
// with RUN_CAPTURE, nothing); 5 no output at all; 8 it did not start or was not found; a
// failure status above those (an exit status, 128 + a signal) as it stands. In test mode
// nothing starts: the command line is the one line that comes back.
int run_cmd(const char* command, std::initializer_list<RunParm> parms, int flags);
int run_cmd(const char* command, const std::vector<RunParm>& parms, int flags);
// Runs command and returns its kept lines in the shared 4096-byte buffer (the tool's own,
// overwritten by the next run; never freed by the caller), or null when nothing came.
char* run_cmd_ret(const char* command, std::initializer_list<RunParm> parms, int flags);
char* run_cmd_ret(const char* command, const std::vector<RunParm>& parms, int flags);
// Where a program is started from: under the configured binary directory when it is
// there, else its name (searched on the path).
std::string program_path(const char* command);
// The timed-run check: runs parm3 with parm4 under a limit of parm1 seconds, printing what
// parm2's option digits ask for. 0.
int test_exec_timed_v();

// ---- Environment, password, version and signal checks (env_checks.cpp) --------------

// The trace word passed to fetch exits ("" when off), set by set_fe_debug.
extern char fetch_exit_debug[20];
// Each prints what it checks and returns 0: the configuration values, the sizes of the
// types, the control characters, the programs' versions.
int test_get_envs();
int test_types();
int charset();
// Reads the stored password back (never shown). 0 read, or none stored as "none"; 20 no
// readable password; 21 the stored form does not read.
int test_password();
int show_versions();
// Turns the fetch exits' trace word on (from the trace levels) and off by turns. 0.
int set_fe_debug();
// Traps the signals (set_signal(1)) and lets them go by turns. 0.
int test_signal();
// Installs (on) or restores (0) the handlers of the trapped signals, as COLL_NOSIGNALS
// allows.
void set_signal(int on);
// The trapped signals' handler: only records the signal.
void do_interrupt(int sig, siginfo_t* info, void* context);
// When a trapped signal arrived: prints what the handler would and ends the process with
// 128 + the signal. Called between commands.
void ivpt_check_interrupt();

// ---- Fetch-exit program tests (fetch_exit_tests.cpp) ---------------------------------

// Each runs one product's fetch exits against its configuration: 0, or the first run_cmd
// result above ivpt_globals.limit (the last run's otherwise). The vik ones are not offered
// on this platform: 200.
int test_zov();
int test_zem();
int test_qel();
int test_gim();
int test_vik();
int test_vik_db();
int test_vik_sqltext();

// ---- Configured runs (config.cpp) ---------------------------------------------------

// Reads one database's configuration file: 0 it is installed on this host and complete
// (its settings are then exported into the environment and env_vars), 1 not installed,
// 2 another host, 3 incomplete or longer than 500 lines, 9 unreadable.
int setEnvFromCfg(const char* path);
// Runs the tool again for each configuration of this host that parm1 names (a type word
// "qel", "zem", "gim" or "all", else part of a server id). The worst result (0 when none
// is found); 4 without a configuration directory.
int test_do_all();

// ---- Database access program tests (db_test.cpp) -------------------------------------

// Runs a database access program with s1 and s2 on its command line, s3 through a
// parameter file and s4 to s6 (each in parentheses) as its channel parent. 0; the first
// result above ivpt_globals.limit; 2 the parameter file could not be written; else the
// channel run's worst code.
int test_db(const char* program, const char* s1, const char* s2, const char* s3, const char* s4,
            const char* s5, const char* s6);
// test_db with each product's statements.
int test_qel_db();
int test_zem_db();
int test_gim_db();
