// The command interpreter of zovivpt: the table of command words, the matcher, the help
// listing and the setting commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cmdline.h"
#include "runtime/env.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/strings.h"
#include "runtime/trace.h"
#include "tools/ivpt/ivpt.h"

// Runs zovivpt's command words against the table testSyn. ivpt_main hands the arguments after the
// program name to parseHVMCmdline, reads the environment, then passes the words left over to
// do_cmds. do_cmds matches each word with DeCodeToken, puts its parameters into ivpt_globals
// (parm1 to parm4, or margc and margv) and calls the row's handler. Handlers share state only
// through ivpt_globals: parameters go in there, globalRC comes back for call types 2 and 3, and
// limit decides which return code stops the run.
constinit ivpt_state ivpt_globals;

// The names and texts are the vocabulary users type and see, spelling included.
syntax testSyn[] = {
    {"out", 0, 0, 0, open_dot_out, "Create ivp.out for PRINT messages"},
    {"subout", 0, 0, 0, open_sub_dot_out, "pass -out to zovivpt calls (-confgured)"},
    {"get_envs", 7, 0, 0, test_get_envs, "Display the environment variables we know about"},
    {"types", 0, 0, 0, test_types, "Print type lengths"},
    {"charset", 4, 0, 0, charset, "Print character set"},
    {"singal", 0, 0, 0, test_signal, "Turn signal trapping on or off"},
    {"testpass", 0, 0, 0, test_password, "Check decryption of password"},
    {"showver", 3, 0, 0, show_versions, "Show the header information for all modules"},
    {"setdebug", 5, 0, 0, set_fe_debug, "Toggle fetch exit tracing - defautl is off"},
    {"limit", 0, 1, 0, set_limit, "Set the maximum rc that will allow processing to continue."},
    {"quiet", 0, 1, 0, set_quiet, "Don't echo the results of the commands.=1 +msg =2, +parms =3"},
    {"test", 0, 0, 0, set_test, "Don't run commands just echo them."},
    {"qeldb", 0, 0, 0, test_qel_db, "Test qelsql fetch exits"},
    {"qel", 0, 0, 0, test_qel, "Test all non-database access qel fetch exits"},
    {"viksqltxt", 4, 0, 0, test_vik_sqltext, "Test viktxt get sql text"},
    {"vikdb", 0, 0, 0, test_vik_db, "Test viksql fetch exits"},
    {"vik", 0, 0, 0, test_vik, "Test all vik fetch exits"},
    {"zemdb", 0, 0, 0, test_zem_db, "Test zemsql fetch exits"},
    {"zem", 0, 0, 0, test_zem, "Test all zem fetch exits"},
    {"gimdb", 0, 0, 0, test_gim_db, "Test gimsql fetch exits"},
    {"gim", 0, 0, 0, test_gim, "Test all gim fetch exits"},
    {"zov", 0, 0, 0, test_zov, "Test all common fetch exits"},
    {"confgured", 4, 1, 0, test_do_all,
     "Run ivp on each configured database - enter:all qel zem gim vik or serverid"},
    {"help", 1, 0, 1, help, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

namespace {

// A number for -limit and -quiet: optional sign and digits only.
bool is_number(const char* text) {
    if (!text) return false;
    const char* p = text;
    if (*p == '-' || *p == '+') ++p;
    // A bare sign or an empty string is not a number: "+" gives false, while "-12" gives true.
    if (!*p) return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

}  // namespace

// The word must begin with '-' or '+', otherwise the result is -2, and -1 means no row matched.
// Each row's name and signif go to u_chktoken, and the first row that gives 0 wins, so the table's
// order settles a word that could match two rows.
int DeCodeToken(const char* word, const syntax* table) {
    if (!word || (word[0] != '-' && word[0] != '+')) return -2;
    const char* rest = word + 1;
    for (int i = 0; table[i].name; ++i)
        if (u_chktoken(rest, table[i].name, table[i].signif, 0) == 0) return i;
    return -1;
}

int help() {
    // The table to list comes in parm1; when parm1 is null, testSyn is listed.
    const syntax* table =
        reinterpret_cast<const syntax*>(ivpt_globals.parm1 ? ivpt_globals.parm1 : nullptr);
    if (!table) table = testSyn;
    std::printf("\n\tEnter the name of the function to be tested\n\n");
    std::printf(" Command\t# parms-\t-help text\n");
    for (int i = 0; table[i].name; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s", table[i].name);
        // Only the first signif letters are upper-cased, which shows how much of the word must be
        // typed: "showver" with 3 prints as SHOwver. With signif 0 the whole name is upper-cased.
        size_t n = table[i].signif ? table[i].signif : std::strlen(name);
        for (size_t k = 0; k < n && name[k]; ++k)
            name[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[k])));
        std::printf(" -%-10s \t%hd", name, table[i].parms);
        if (table[i].help)
            std::printf(",\t%s\n", table[i].help);
        else
            std::printf("\n");
    }
    std::printf("\n");
    std::fflush(stdout);
    // The program's own line is that of its entry point; the first header will do when
    // the build gave none for it.
    if (&zov_version_headers && zov_version_headers[0]) {
        const char* own = zov_version_headers[0];
        for (int k = 0; zov_version_headers[k]; ++k)
            if (std::strstr(zov_version_headers[k], "ivpt_main.cpp")) own = zov_version_headers[k];
        show_headers(own, nullptr);
    }
    std::fflush(stdout);
    u_exit(1);
}

int set_limit() {
    // For -limit, do_cmds has already checked parm1 with is_number, so atoi reads only a sign and
    // digits.
    ivpt_globals.limit = std::atoi(ivpt_globals.parm1);
    return 0;
}

int set_quiet() {
    ivpt_globals.quiet = std::atoi(ivpt_globals.parm1);
    return 0;
}

int set_test() {
    ivpt_globals.test = 1;
    return 0;
}

int open_dot_out() {
    u_openPRINTfile("ivp.out");
    return 0;
}

int open_sub_dot_out() {
    ivpt_globals.sub_out = 1;
    return 0;
}

// Each command takes its word plus n parameters. For "-limit 4 -types", -limit has n=1 and
// parm1="4", so i moves from 0 to 2; -types has n=0, so i moves to 3 and the loop ends.
int do_cmds(int count, char** words) {
    int rc = 0;
    for (int i = 0; i < count;) {
        int row = DeCodeToken(words[i], testSyn);
        // An unknown word is skipped; help is shown only while limit is below 200.
        if (row < 0) {
            std::printf("-- Invalid command '%s'\n", words[i]);
            if (ivpt_globals.limit < 200) {
                ivpt_globals.parm1 = reinterpret_cast<char*>(testSyn);
                help();
            }
            ++i;
            continue;
        }
        const syntax& cmd = testSyn[row];
        int n = cmd.parms;
        // -limit and -quiet take a number: anything else is a missing parameter, not 0.
        bool bad_number = (cmd.handler == set_limit || cmd.handler == set_quiet) && i + n < count &&
                          !is_number(words[i + 1]);
        // A command with too few words left fails this test: "-limit" as the only word gives i=0,
        // n=1, count=1, and 1>=1.
        if (i + n >= count || bad_number) {
            std::printf("-- Command '%s' needs %d parms\n", words[i], n);
            ivpt_globals.parm1 = reinterpret_cast<char*>(testSyn);
            help();
        }
        // Clearing every slot keeps a handler from seeing the previous command's parameters.
        ivpt_globals.globalRC = 0;
        ivpt_globals.parm1 = ivpt_globals.parm2 = ivpt_globals.parm3 = ivpt_globals.parm4 = nullptr;
        ivpt_globals.margv = nullptr;
        switch (cmd.calltype) {
            case 0: {
                if (n > 4) {
                    std::printf("-- Too many parms requested (%d) -- quitting\n", n);
                    return 100;
                }
                char** slots[4] = {&ivpt_globals.parm1, &ivpt_globals.parm2, &ivpt_globals.parm3,
                                   &ivpt_globals.parm4};
                for (int k = 0; k < n; ++k) *slots[k] = words[i + 1 + k];
                rc = cmd.handler();
                break;
            }
            // Call type 1 hands the table to its handler in parm1, as help expects, and its return
            // value is not used.
            case 1:
                ivpt_globals.parm1 = reinterpret_cast<char*>(testSyn);
                cmd.handler();
                break;
            case 2:
            case 3:
                // margc counts the command word too, while margv starts at the first word after
                // it.
                ivpt_globals.margc = count - i;
                ivpt_globals.margv = words + i + 1;
                if (cmd.calltype == 3) {
                    ivpt_globals.parm1 = ivpt_globals.margv[0];
                    if (ivpt_globals.margc > 1) ivpt_globals.parm2 = ivpt_globals.margv[1];
                    if (ivpt_globals.margc > 2) ivpt_globals.parm3 = ivpt_globals.margv[2];
                    if (ivpt_globals.margc > 3) ivpt_globals.parm4 = ivpt_globals.margv[3];
                }
                // For these call types the handler's return value is the number of words it used,
                // which sets how far i moves; the return code comes from globalRC instead.
                n = cmd.handler();
                rc = ivpt_globals.globalRC;
                break;
            default:
                break;
        }
        std::fflush(stdout);
        ivpt_check_interrupt();
        // A return code above limit ends the run with that code: with limit 4, a command that
        // returns 8 makes do_cmds return 8.
        if (rc > ivpt_globals.limit) {
            std::printf("-- Command %s returned %d -- quitting\n", cmd.name, rc);
            return rc;
        }
        i += n + 1;
    }
    return 0;
}

int ivpt_main(int argc, char** argv) {
    ivpt_globals.margv0 = argc > 0 ? argv[0] : nullptr;
    // argv[0] is kept aside, and only the words after it are preprocessed; taken is how many of
    // them parseHVMCmdline used.
    int taken = parseHVMCmdline(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
    int total = Argc;
    char** words = Argv;
    if (u_trace_on(0)) {
        PRINT('@', "--- ", "%s", "");
        PRINT('t', "ivp0096", "number parms preprocessed %d. Total parms %d\n", taken, total);
        // A password given on the command line is shown as stars.
        for (int k = 0; k < total; ++k)
            PRINT('t', "mss0098", "Parm # %d value: %s\n", k, u_argv_shown(k));
    }
    get_envs(&env_vars);
    // Capping taken at total keeps total - taken from going below zero.
    if (taken > total) taken = total;
    int rc = do_cmds(total - taken, words + taken);
    std::fflush(stdout);
    return rc;
}
