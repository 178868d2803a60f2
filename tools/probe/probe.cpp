// zovprobe: command line, printing and the cursor-name listing.
#include "tools/probe/probe.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/zovcomm.h"
#include "model/cursor.h"
#include "model/cursor_status.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/msg.h"
#include "runtime/strings.h"
#include "runtime/trace.h"

namespace {

// Identifies which field an option sets; probe_parse's switch dispatches on it once kOptions has
// matched a word.
enum option_id {
    O_DB,
    O_SERVER,
    O_HOST,
    O_PREF,
    O_SHOW,
    O_HEADERS,
    O_CURS,
    O_PIPE,
    O_N,
    O_C,
    O_HEX,
    O_D,
    O_HELP
};

// The keyword, its full length and a minimum go to u_chktoken as they stand, and a return of 0
// counts as a match; value tells the parser to take an argument from the rest of the word or from
// the next word.
struct option_entry {
    const char* keyword;
    int length;
    int minimum;
    bool value;  // takes a value, glued or the next word
    option_id id;
};

// Tried in this order; the first that matches takes the word.
const option_entry kOptions[] = {
    {"-db", 3, 3, true, O_DB},      {"-server", 7, 2, true, O_SERVER},
    {"-host", 5, 4, true, O_HOST},  {"-pref", 5, 4, true, O_PREF},
    {"-show", 5, 4, false, O_SHOW}, {"-headers", 8, 4, false, O_HEADERS},
    {"-curs", 5, 4, true, O_CURS},  {"-pipe", 5, 4, true, O_PIPE},
    {"-n", 2, 2, true, O_N},        {"-c", 2, 2, false, O_C},
    {"-hex", 4, 4, false, O_HEX},   {"-d", 2, 2, false, O_D},
    {"-help", 5, 2, false, O_HELP},
};

// Sample count read like " %d ": leading blanks, a number; unchanged when none is read.
void read_count(const char* text, int* count) {
    // errno is cleared first so that an ERANGE seen below comes from this strtol call alone. For
    // example, "12x" gives 12, while "x" leaves the count as it was because end stays at text.
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return;
    *count = static_cast<int>(v);
}

// Returns true when the text fits within max characters. Otherwise it prints the size and the
// limit and returns false. With max 19, a 20-character prefix is refused.
bool within(const std::string& text, size_t max, const char* what) {
    if (text.size() <= max) return true;
    printf("The %s is too long (%zu characters, at most %zu).\n", what, text.size(), max);
    return false;
}

// Copies the text and its terminating NUL into U_MALLOC memory. The pointer is stored in env_vars
// by probe_apply and is not freed here.
char* owned_copy(const std::string& s) {
    auto* p = static_cast<char*>(U_MALLOC(s.size() + 1));
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

}  // namespace

int probe_parse(int argc, const char* const* argv, probe_options* opt) {
    // Starts at 1 so the program name is never read as a cursor name.
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        const option_entry* match = nullptr;
        for (const auto& o : kOptions) {
            if (u_chktoken(word, o.keyword, o.length, o.minimum) == 0) {
                match = &o;
                break;
            }
        }
        // A word that matches no option becomes part of the cursor-name text, followed by one
        // blank and kept in the order given. The words "rows,empty" and "parm" give "rows,empty
        // parm ".
        if (!match) {
            opt->names += word;
            opt->names += ' ';
            continue;
        }
        std::string value;
        if (match->value) {
            // A value glued to the keyword is the rest of the word, so "-serverOTHER" gives
            // "OTHER". A word no longer than the keyword takes the next word as its value.
            if (strlen(word) > strlen(match->keyword)) {
                value = word + strlen(match->keyword);
            } else if (i + 1 < argc) {
                // The pre-increment consumes the value word, so the outer loop does not treat it
                // as a name.
                value = argv[++i];
            } else {
                // Returning 1 makes probe_main print the help and exit with status 1.
                printf("Option %s needs a value.\n", word);
                return 1;
            }
        }
        switch (match->id) {
            case O_DB:
                opt->db_type = value;
                break;
            case O_SERVER:
                opt->serverid = value;
                break;
            case O_HOST:
                opt->hostname = value;
                break;
            case O_PREF:
                opt->tmpdir = value;
                break;
            case O_SHOW:
                opt->show_cursors = true;
                break;
            case O_HEADERS:
                opt->show_header = true;
                break;
            case O_CURS:
                // The length is checked here so that probe_apply can copy the text without
                // checking again.
                if (!within(value, PROBE_PREFIX_MAX, "cursor prefix")) return 1;
                opt->cursor_prefix = value;
                opt->have_prefix = true;
                break;
            case O_PIPE:
                if (!within(value, PROBE_PIPE_MAX, "pipe name")) return 1;
                opt->pipe = value;
                break;
            case O_N:
                // An unreadable count leaves samples at its default of 1.
                read_count(value.c_str(), &opt->samples);
                break;
            case O_C:
                opt->print_mode = PRINT_COMPRESSED;
                break;
            case O_HEX:
                opt->print_mode = PRINT_HEX;
                break;
            // Each 'd' at word position p, from 2 to 10, turns on levels[p - 2]. "-ddd" sets
            // levels[0] and levels[1]. The bound p < 11 keeps the index within the ten levels.
            case O_D: {
                opt->trace = true;
                const int n = static_cast<int>(strlen(word));
                for (int p = 2; p < n && p < 11; p++) {
                    if (word[p] == 'd') opt->levels[p - 2] = true;
                }
                break;
            }
            // Returns at once, so any words after -help are not parsed.
            case O_HELP:
                return 1;
        }
    }
    // The text is refused here with the communication layer's own limit and message
    // (rather than a 2699-character buffer of the probe's): every "get" would refuse a
    // longer one anyway, after the connection was made.
    char why[96];
    // comm_names_text_fits writes its own reason into why, bounded by the size of the buffer.
    if (!comm_names_text_fits(opt->names.c_str(), why, sizeof why)) {
        printf("%s\n", why);
        return 1;
    }
    return 0;
}

// Only options that were given overwrite the configuration. Empty texts leave env_vars as it is,
// so get_envs can fill those fields afterwards.
void probe_apply(const probe_options& opt) {
    if (!opt.db_type.empty()) env_vars.db_type = owned_copy(opt.db_type);
    if (!opt.serverid.empty()) env_vars.serverid = owned_copy(opt.serverid);
    if (!opt.hostname.empty()) env_vars.hostname = owned_copy(opt.hostname);
    if (!opt.tmpdir.empty()) env_vars.tmpdir = owned_copy(opt.tmpdir);
    // The copy includes the NUL. probe_parse has already limited the name to PROBE_PIPE_MAX
    // characters.
    if (!opt.pipe.empty()) {
        memcpy(col_pipe_name, opt.pipe.c_str(), opt.pipe.size() + 1);  // size checked
    }
    // trace_all turns tracing on. Only the levels chosen by the -d word are then set in
    // my_trace_all.
    if (opt.trace) {
        trace_all = 1;
        for (int i = 0; i < 10; i++) {
            if (opt.levels[i]) my_trace_all[i] = 1;
        }
    }
}

// Departure: -pipe is checked, not only copied: the collector would answer none of the
// requests of a reply pipe outside its pipe directory, and the probe would wait out
// WAIT_TIMEOUT for a time-out that does not say why.
bool probe_pipe_in_pipe_dir(const probe_options& opt) {
    // With no -pipe there is nothing to check. Over shared memory no reply pipe is made, so the
    // directory does not matter.
    if (opt.pipe.empty() || comm_use_shm()) return true;
    // The pipe's directory is the part before the last slash. "/tmp/u/col_x_pipe" gives "/tmp/u",
    // "col_x_pipe" gives ".", and "/col_x_pipe" gives "/".
    const size_t slash = opt.pipe.rfind('/');
    const std::string pipe_dir = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : opt.pipe.substr(0, slash);
    const char* local = env_vars.localtmpdir;
    const std::string reply_dir = local && *local ? local : ".";
    struct stat a {};
    struct stat b {};
    // A directory that is not there fails on its own, with the communication's message.
    if (stat(pipe_dir.c_str(), &a) != 0 || stat(reply_dir.c_str(), &b) != 0) return true;
    // Device and inode are compared instead of the texts, so a relative path, a trailing slash or
    // a link to the same directory still matches.
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    printf(
        "Pipe %s is not in the pipe directory %s, where the reply pipe is made: the collector "
        "answers only in its own pipe directory (set COLL_PREFIX or -pref to %s).\n",
        opt.pipe.c_str(), reply_dir.c_str(), pipe_dir.c_str());
    return false;
}

void probe_help() {
    static const char* const kLines[] = {
        "",
        "Enter the name(s) of the cursor(s) to be tested",
        "",
        "Options:",
        " -show       = display the cursor names",
        " -curs xxx   = limit display to cursors with this prefix ",
        " -n %d      = Number of requests for the cursor(s)",
        " -c         = Compress spaces out of the output",
        " -hex       = Dump record in hex format",
        "  following e.v are used to create a pipe name ",
        "   -db %s     = database type (ZEM100,QEL100,ZEM110...)",
        "                 $COLL_VERSION",
        "   -server %s = database server name (QEL3, ZEMPROD1, ...)",
        "                 $COLL_SERVERID",
        "   -host %s   = machine name (hostname)",
        "                 $COLL_HOSTNAME",
        "   -pref %s   = pipe path prefix (/tmp/userid)",
        "                 $COLL_PREFIX",
        "  Or enter the pipe name directly",
        "   -pipe %s   = pipe name  (/tmp/userid/col_server_db_pipe)",
        "",
        "",
    };
    for (const char* line : kLines) puts(line);
    fflush(stdout);
}

void probe_print_row(const char* row, int len, int mode) {
    // A negative length is printed as an empty row instead of being passed on to the printers.
    if (len < 0) len = 0;
    switch (mode) {
        case PRINT_COMPRESSED:
            u_print_record(row, len);
            printf("\n");
            break;
        // Messages are switched away from standard error only for the dump, and the previous
        // setting is restored afterwards. The flushes keep the dump in order with the text that
        // printf has buffered.
        case PRINT_HEX: {
            fflush(stdout);
            // The dump is the answer: it goes where the answer goes.
            const bool was = u_msg_on_stderr(false);
            u_print_dumpx(nullptr, row, len);
            u_msg_on_stderr(was);
            fflush(stdout);
            printf("\n");
            break;
        }
        // Blanks, control bytes and bytes of 128 and above are shown as '.'. A row "ab cd" prints
        // as "ab.cd", followed by an empty line.
        default: {
            std::string text(row, len);
            for (char& c : text) {
                unsigned char u = static_cast<unsigned char>(c);
                if (u >= 128 || !(isalnum(u) || ispunct(u))) c = '.';
            }
            printf("%s\n\n", text.c_str());
            break;
        }
    }
}

std::string return_cursor_name(const curs_list* element, bool have_prefix,
                               const std::string& prefix) {
    std::string list;
    // A null element, an element without rows or an element without data gives an empty list.
    if (!element || element->rows <= 0 || !element->data) return list;
    for (int i = 0; i < element->rows; i++) {
        // The offset is computed in long, so that rows times record length cannot overflow int.
        const char* row = element->data + static_cast<long>(i) * element->len;
        char name[sizeof(curs::cur_name)] = "";
        // A full status record is decoded, and its name is copied with its last byte forced to NUL
        // so it always ends.
        if (element->len >= static_cast<int>(CURS_STATUS_LEN)) {
            curs c{};
            curs_status_decode(reinterpret_cast<const unsigned char*>(row), &c);
            memcpy(name, c.cur_name, sizeof name);
            name[sizeof name - 1] = '\0';
        } else if (element->len > static_cast<int>(curs_status_off::cur_name)) {
            // A short record: take what there is of the name field, never beyond the row.
            int n = element->len - static_cast<int>(curs_status_off::cur_name);
            // Limits the copy to the name buffer less one byte, which keeps room for the NUL.
            if (n > static_cast<int>(sizeof name) - 1) n = sizeof name - 1;
            memcpy(name, row + curs_status_off::cur_name, n);
            name[n] = '\0';
        }
        // Compares only the prefix's length, without regard to case. The prefix "zem" keeps
        // "ZEMENGD" and "zemlckd" and drops "OTHER".
        if (!have_prefix ||
            u_strnicmp(name, prefix.c_str(), static_cast<int>(prefix.size())) == 0) {
            list += name;
            list += ' ';
        }
    }
    return list;
}
