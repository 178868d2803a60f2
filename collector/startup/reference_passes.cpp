// Cursor reference passes.
#include "collector/startup/reference_passes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "defs/clause_loads.h"
#include "defs/cursor_versions.h"
#include "defs/parse_support.h"
#include "model/column_lookup.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/msg.h"

namespace {

// The cursor named by the first n characters of name; a name of more than 8 characters
// names none.
curs* cursor_named(const char* name, size_t n) {
    if (n > sizeof(curs::cur_name) - 1) return nullptr;
    char key[sizeof(curs::cur_name)] = {};
    std::memcpy(key, name, n);
    return find_cursor(key);
}

// Calls fn on the slot c and on every record of its versions. A version is a whole copy of
// its branch, with copies of the pre_cursor and iterate clauses written before its if; the
// engine runs whichever version the slot holds, so each copy is bound, once: the names
// resolve to slots, which never move.
template <typename F>
void each_record(curs* c, F fn) {
    fn(c);
    if (c->if_tree != nullptr) each_version(c, fn);
}

// True the first time a faulty name is met for the cursor being bound: the versions repeat
// the names written before their if, and each fault is reported once.
bool first_fault(std::vector<std::string>& said, const char* name, size_t width) {
    std::string n(name, strnlen(name, width));
    if (std::find(said.begin(), said.end(), n) != said.end()) return false;
    said.push_back(std::move(n));
    return true;
}

// Points target at the cursor named name, for a clause of cursor c. False for a fault (c
// itself, or no such cursor), which report(naming itself) says the first time the name
// faults for c.
template <typename Report>
bool bind_name(curs* c, const char* name, size_t width, curs*& target,
               std::vector<std::string>& said, Report report) {
    target = find_cursor(name);
    if (target != c && target != nullptr) return true;
    if (first_fault(said, name, width)) report(target == c);
    return false;
}

}  // namespace

// Every version of a cursor is bound, not only the one the slot holds at start-up: a
// version switched in later would otherwise run without its pre-cursors or iterator.
int edit_pre_cursors_pass() {
    int rc = 0;
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        std::vector<std::string> said;
        each_record(c, [&](curs* v) {
            for (pre_cursor* p = v->pre_cursor; p != nullptr; p = p->next) {
                auto report = [&](bool self) {
                    if (self)
                        PRINT('e', "ppr3115", "Can't pre_cursor yourself in cursor %s\n",
                              c->cur_name);
                    else
                        PRINT('e', "ppr3120", "Pre_cursor %s not found for cursor %s\n",
                              p->cur_name, c->cur_name);
                    // Found after reading: the file and line of the statement that named it.
                    def_place_report("pre_cursor", c->cur_name, p->cur_name);
                };
                if (!bind_name(c, p->cur_name, sizeof p->cur_name, p->curs, said, report)) rc = 1;
            }
        });
    }
    return rc;
}

int edit_iterates_pass() {
    int rc = 0;
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        std::vector<std::string> said;
        each_record(c, [&](curs* v) {
            iterate* it = v->iterate;
            if (it == nullptr) return;
            auto report = [&](bool self) {
                if (self)
                    PRINT('e', "pit3130", "Can't iterate yourself in cursor %s\n", c->cur_name);
                else
                    PRINT('e', "pit3135", "Iterator %s not found for cursor %s\n", it->cur_name,
                          c->cur_name);
                def_place_report("iterate", c->cur_name, it->cur_name);
            };
            if (!bind_name(c, it->cur_name, sizeof it->cur_name, it->curs, said, report)) rc = 1;
        });
    }
    return rc;
}

namespace {

// Binds one qualified column k of cursor c to its source column. False after a message.
bool bind_qualified(curs* c, columns* k) {
    const size_t ll = strnlen(k->col_name, sizeof(k->col_name) - 1);
    const size_t n = k->col_name_ll > 0 && static_cast<size_t>(k->col_name_ll) < ll
                         ? static_cast<size_t>(k->col_name_ll)
                         : ll;
    const char* dot = static_cast<const char*>(std::memchr(k->col_name, '.', n));
    if (dot == nullptr) {
        PRINT('e', "pmg3160", "Qualified name (%s) is invalid\n", k->col_name);
        return false;
    }
    const size_t cursor_len = static_cast<size_t>(dot - k->col_name);
    curs* s = cursor_named(k->col_name, cursor_len);
    if (s == nullptr) {
        PRINT('e', "pmg3165", "Source cursor (%.*s) not found for %s\n",
              static_cast<int>(cursor_len), k->col_name, k->col_name);
        return false;
    }
    if (s == c) {
        PRINT('e', "pmg3170", "Cant reference to the same cursor for %s\n", k->col_name);
        return false;
    }
    bool ok = true;
    if (c->age_to != nullptr && s == c->age_to) {
        PRINT('e', "pmg3175", "Column reference (%s) to own aged data not allowed\n", k->col_name);
        ok = false;
    }
    char column_part[sizeof(k->col_name)] = {};
    std::memcpy(column_part, dot + 1, ll - cursor_len - 1);
    columns* found = nullptr;
    curs* owner = nullptr;
    if (search_curs_vers_insert(s, column_part, &found, &owner) != 0) {
        PRINT('e', "pmg3180", "Source column (%s) not found for %s\n", column_part, k->col_name);
        return false;
    }
    k->base_column = found;
    k->base_cursor = owner;
    return ok;
}

}  // namespace

int set_qualifieds_pass() {
    bool failed = false;
    int resolved = 0;
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        for (columns* k = c->insert_columns; k != nullptr; k = k->next) {
            if (k->qualified == 0) continue;
            const long errors = u_msg_error_lines();
            if (bind_qualified(c, k)) {
                ++resolved;
                continue;
            }
            failed = true;
            // Found after reading: the file and line of the statement the column came from.
            if (u_msg_error_lines() != errors) def_place_report("column", c->cur_name, k->col_name);
        }
    }
    if (failed) {
        PRINT('e', "pmg3185", "Qualified name resolution failed\n");
        return 1;
    }
    PRINT('i', "pmg3190", "Qualified name resolution successful, %d resolved\n", resolved);
    return 0;
}
