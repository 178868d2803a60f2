// The engine globals the definition readers use, and the engine's orderly ends in the
// form the readers need; the collector start-up code installs the rest through the hooks.
#include "model/engine_globals.h"

#include <cstdio>
#include <cstring>

#include "model/cursor.h"
#include "model/row_data.h"
#include "model/timebase.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/strings.h"
#include "runtime/trace.h"

// The one engine_state instance that the header's reference aliases (cur_anchor, work_buff and the
// rest) name. constinit gives it its zeroed defaults before any dynamic initialization runs.
constinit engine_state engine;

void engine_state::reset() {
    cur_anchor = nullptr;
    // Only the first byte is cleared and the buffer stays allocated, so a later
    // engine_alloc_work_buff returns the same pointer.
    if (work_buff != nullptr) work_buff[0] = '\0';
    go_home_time = 0;
    std::memset(last_version_update_time, 0, sizeof last_version_update_time);
    machine_id = {};
    dict_parms_anchor = nullptr;
}

namespace {

// What a hook does until the collector installs its own.
void no_quitting_steps(int) {}
void no_clause_records(curs*) {}
int no_distributors() { return 0; }
void free_each_cursor();

}  // namespace

// Each hook starts at a model default rather than null, so callers can call through it without a
// check. del_curs_hook's default releases the cursors itself.
void (*quitting_hook)(int) = no_quitting_steps;
void (*del_curs_clauses_hook)(curs*) = no_clause_records;
void (*del_curs_hook)() = free_each_cursor;
int (*del_distributor_hook)() = no_distributors;

curs* find_cursor(const char* name) {
    if (name == nullptr) return nullptr;
    // The walk runs from the head, so among duplicate names the earliest in definition order wins.
    // strncmp stops at a NUL in either text: "ZEMV\0XYZW" matches a cursor named ZEMV.
    for (curs* c = cur_anchor; c != nullptr; c = c->next)
        if (std::strncmp(c->cur_name, name, sizeof c->cur_name) == 0) return c;
    return nullptr;
}

char* engine_alloc_work_buff() {
    if (work_buff == nullptr) {
        work_buff = static_cast<char*>(U_MALLOC(sizeof_work_buff));
        work_buff[0] = '\0';
    }
    return work_buff;
}

int add_dict_parm(char* name, char* value) {
    auto* p = static_cast<dict_parms*>(U_MALLOC(sizeof(dict_parms)));
    p->next = nullptr;
    p->name = name;
    p->initial = value;
    // Stepping a pointer-to-link from the anchor's address means one assignment serves both an
    // empty list and a non-empty one. Appending keeps creation order, so search_dict_parm returns
    // the earliest of duplicate names.
    dict_parms** tail = &dict_parms_anchor;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = p;
    return 0;
}

char* search_dict_parm(const char* name) {
    if (name == nullptr) return nullptr;
    for (dict_parms* p = dict_parms_anchor; p != nullptr; p = p->next) {
        if (p->name != nullptr && u_stricmp(p->name, name) == 0) return p->initial;
    }
    return nullptr;
}

void no_mem() {
    PRINT('s', "pgn0001", "No memory\n");
    u_exit(98);
}

int quitting(int code) {
    quitting_hook(code);
    del_curs();
    char now[20];
    form_time(now);
    PRINT('s', "ggn1505", "Time = %s, Collector ended\n", now);
    if (stder != nullptr) {
        std::fclose(stder);
        stder = nullptr;
    }
    // This return is reached only after the hook has run, the cursors are gone and the log is
    // closed, so a caller that starts again must reopen the log.
    if (code == -1) return 0;
    u_exit(code == 0 ? 0 : 1);  // 1, not 0, for a failure: no failure ends with status 0
}

namespace {

void free_cursor(curs* c) {
    curs_free_owned(c);
    U_FREE(c);
}

void free_each_cursor() {
    curs* c = cur_anchor;
    cur_anchor = nullptr;
    while (c != nullptr) {
        // next is read before free_cursor releases the node it is stored in.
        curs* next = c->next;
        PRINT('t', "cdc0305", "del_cur() Freeing storage for cursor:%s\n", c->cur_name);
        free_cursor(c);
        c = next;
    }
}

}  // namespace

void del_curs() {
    // Without trace level 7 the cursors are forgotten, not freed: the list is emptied and its
    // nodes stay allocated.
    if (!u_trace_on(7)) {
        cur_anchor = nullptr;
        return;
    }
    del_curs_hook();
    // Cleared again after the hook, since an installed hook does not have to clear the list
    // itself.
    cur_anchor = nullptr;
}

int del_distributor() {
    del_distributor_hook();
    return 0;
}
