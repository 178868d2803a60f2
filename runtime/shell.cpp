// Short shell commands run for their output.
#include "runtime/shell.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "runtime/child.h"
#include "runtime/exec.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/sleep.h"

namespace {

// popen with one retry after a second when it fails without a reason (errno 0).
FILE* open_command(const char* command) {
    // A null command gives no stream: u_shell then returns an empty string and u_popen returns
    // null.
    if (!command) return nullptr;
    u_password_hidden hidden;  // the shell's children need no password
    // errno is cleared first so that a popen failure that sets no errno can be told apart from one
    // with a reason. Only the first kind is retried, once, after a one-second pause.
    errno = 0;
    // The "e" flag, a glibc extension, opens the pipe close-on-exec so that other children do not
    // inherit it.
    FILE* f = popen(command, "re");
    if (!f && errno == 0) {
        u_sleep_ms(1000);
        f = popen(command, "re");
    }
    if (!f) {
        int err = errno;
        // Only the first 40 characters of the command are printed.
        PRINT('e', "uti2050", "popen error (%d %s), cmd=%.40s...\n", err, std::strerror(err),
              command);
    }
    return f;
}

// The cast keeps negative char values away from isspace, which is undefined for them.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

char* u_shell(const char* command) {
    std::string text;
    if (FILE* f = open_command(command)) {
        // The lines are joined in place: each one is read at area + pos, and fgets is given only
        // the room that is left.
        char area[4094];
        size_t pos = 0;
        int empty_run = 0;
        // The loop stops after 500 reads or when only the terminator's byte is free. For example,
        // "a \n" then "b\n" become "a b " before the last trim.
        for (int lines = 0; lines < 500 && pos + 1 < sizeof area; ++lines) {
            char* line = area + pos;
            // At end of file the line is taken as empty, and three empty reads in a row end the
            // loop.
            if (!std::fgets(line, static_cast<int>(sizeof area - pos), f)) line[0] = '\0';
            if (line[0] == '\0') {
                if (++empty_run > 2) break;
                continue;
            }
            empty_run = 0;
            size_t len = std::strlen(line);
            while (len > 0 && is_space(line[len - 1])) --len;
            line[len] = '\0';
            // A line of only whitespace adds no separator, but it does reset empty_run.
            if (len == 0) continue;
            pos += len;
            if (pos + 1 < sizeof area) area[pos++] = ' ';
            area[pos] = '\0';
        }
        pclose(f);
        // The trailing separator is dropped, so "a b " becomes "a b".
        if (pos > 0 && area[pos - 1] == ' ') --pos;
        text.assign(area, pos);
    }
    // A string is always allocated, and it is empty when the command could not run.
    char* out = static_cast<char*>(
        u_malloc(static_cast<long>(text.size() + 1), __FILE__, __LINE__, "length+1"));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

r_exec_chain* u_popen(const char* command) {
    FILE* f = open_command(command);
    if (!f) return nullptr;
    r_exec_chain* head = nullptr;
    r_exec_chain* tail = nullptr;
    // fgets splits a line longer than 4096 bytes, so such a line becomes several elements.
    char buf[4097];
    int empty_run = 0;
    for (int lines = 0; lines < 10000; ++lines) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = '\0';
        if (buf[0] == '\0') {
            // Six empty reads in a row end the loop.
            if (++empty_run > 5) break;
            continue;
        }
        empty_run = 0;
        size_t len = std::strlen(buf);
        // Only the newline is removed, unlike u_shell, which trims all trailing whitespace. len is
        // at least 1 here because buf[0] is not the terminator.
        if (buf[len - 1] == '\n') buf[--len] = '\0';
        // Each element is one allocation with the text stored right after the struct. size is the
        // text length without the terminator.
        auto* e = static_cast<r_exec_chain*>(
            u_malloc(static_cast<long>(sizeof(r_exec_chain) + len + 1), __FILE__, __LINE__,
                     "sizeof(struct r_exec_chain) + length +1"));
        e->next = nullptr;
        e->size = static_cast<int32_t>(len);
        e->emptyBefore = 0;
        std::memcpy(e->line, buf, len + 1);
        // Each element is appended at the tail, so the chain keeps output order. head stays null
        // when the command printed nothing.
        if (tail)
            tail->next = e;
        else
            head = e;
        tail = e;
    }
    pclose(f);
    return head;
}
