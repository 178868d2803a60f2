/*
 * Turns each cursor named by another's age_to into a copy of that source's definition at start-up,
 * then moves the source's rows into it at run time. edit_age_to_pass walks the chain from
 * cur_anchor, checks every named target, and builds copies through make_age_to_copy. Unversioned
 * sources overwrite the target record itself; each version of a versioned source gets a freshly
 * allocated copy, linked into a ring behind the target's cur_version_list. During the pass a
 * target's ssqlcode holds the name of the cursor that copied it, to detect a second claim, and is
 * cleared for every cursor at the end. age_to_default_vers then puts the active version's copy
 * into the target, and do_copy moves rows at each run.
 */
#include "collector/transforms/age_to.h"

#include <cstdint>
#include <cstring>

#include "collector/rows/row_store.h"
#include "defs/parse_support.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "model/row_data.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/trace.h"

namespace {

// The cast makes bytes at or above 0x80 count as a name; a blank, control byte or NUL first byte
// means no age_to.
bool names_age_to(const curs* c) { return static_cast<unsigned char>(c->age_to_name[0]) > ' '; }

bool has_versions(const curs* c) {
    // A version list pointing back at the cursor itself means no versions, which is how an
    // unversioned copy (cur_version_list set to itself) reads.
    return c->if_tree != nullptr && c->cur_version_list != nullptr && c->cur_version_list != c;
}

// True when the cursor or any of its versions names an age_to cursor.
bool is_source(const curs* c) {
    if (names_age_to(c)) return true;
    if (!has_versions(c)) return false;
    const curs* start = c->cur_version_list;
    const curs* v = start;
    // The count of 4096 ends the walk even if the ring never returns to start.
    int n = 0;
    do {
        if (names_age_to(v)) return true;
        v = v->cur_version_list;
    } while (v != nullptr && v != start && ++n < 4096);
    return false;
}

// Truncated to unsigned only so the address fits the %x in the traces.
unsigned hex(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
// An unset held byte prints as a blank rather than NUL in the %c traces.
char hold_mark(const curs* c) { return c->held != '\0' ? c->held : ' '; }

// Frees the blocks a cursor's own definition holds, before the record becomes a copy.
void release_definition(curs* c) {
    // Must run before the record is overwritten: once make_age_to_copy copies over it, the
    // pointers to these blocks are gone.
    delete_all(c);
    curs_free_owned(c);
}

// Copies the record whole but keeps the destination's place in the cursor chain.
void copy_keeping_next(curs* to, const curs* from) {
    // The saved next is put back so the chain walked from cur_anchor stays intact.
    curs* next = to->next;
    std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(curs));
    to->next = next;
}

}  // namespace

int make_age_to_copy(curs* copy, curs* src) {
    // The copy's identity fields are saved first and restored after the byte copy, so only the
    // definition comes from src.
    curs* next = copy->next;
    char name[sizeof(copy->cur_name)];
    char age_name[sizeof(copy->age_to_name)];
    std::memcpy(name, copy->cur_name, sizeof(name));
    std::memcpy(age_name, copy->age_to_name, sizeof(age_name));
    curs* age_to = copy->age_to;
    // Skipped when copy is src, since memcpy onto itself is not allowed.
    if (copy != src)
        std::memcpy(static_cast<void*>(copy), static_cast<const void*>(src), sizeof(curs));
    copy->next = next;
    std::memcpy(copy->cur_name, name, sizeof(name));
    std::memcpy(copy->age_to_name, age_name, sizeof(age_name));
    copy->age_to = age_to;

    copy->aged_to = 1;
    copy->demand = 1;
    copy->held = 'N';
    std::memset(copy->held_stat, 0, sizeof(copy->held_stat));
    // Its own copies of the definition's texts, columns and windows; it does not run, so
    // the run-time blocks stay with the source.
    curs_copy_definition(copy);
    // A copy computes nothing: no clauses, no version links.
    curs_for_each_owned([copy](auto field, const curs_owned& how) {
        // Clause-life fields are nulled rather than freed, because after the byte copy they still
        // point at src's blocks.
        if (how.life == curs_life::clause) copy->*field = nullptr;
    });
    copy->evaluation = nullptr;
    copy->if_chain = nullptr;
    copy->parent_if = nullptr;
    copy->if_tree = nullptr;
    // Points at itself, so age_to_default_vers finds the copy's own age_to and skips it.
    copy->if_tree_place = copy;
    copy->cur_version_list = nullptr;
    copy->min_max_row = nullptr;
    copy->column_data = nullptr;
    copy->count = 0;

    // For a versioned source src is the version, so each version's age_to leads to its own copy;
    // age_to_default_vers relies on that.
    src->post_age = 1;
    src->age_to = copy;
    copy->post_age = 1;
    copy->has_col_funct = 0;
    copy->has_min_max = 0;
    return 0;
}

int edit_age_to_pass() {
    bool failed = false;
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        if (u_trace_on(8))
            PRINT('t', "WYH1110", "curs %x, vers_list %x, name %s, hold %c\n", hex(c),
                  hex(c->cur_version_list), c->cur_name, hold_mark(c));
        // Only cursors naming an age_to or carrying versions (if_tree) can be sources.
        if (!names_age_to(c) && c->if_tree == nullptr) continue;
        // A target already turned into a copy earlier in the chain is not itself treated as a
        // source.
        if (c->aged_to != 0) continue;  // already made a copy by an earlier source
        if (c->cvirtual != 0) {
            if (is_source(c)) {
                PRINT('e', "pag3680", "Can't copy from a virtual table\n");
                def_place_report("age_to", c->cur_name, def_field(c->age_to_name));
                failed = true;
            }
            continue;
        }
        const bool versioned = has_versions(c);
        // v is advanced before the body so every continue reaches the loop condition; unversioned,
        // v becomes start and the body runs once.
        curs* start = versioned ? c->cur_version_list : c;
        curs* v = start;
        int guard = 0;
        do {
            curs* version = v;
            v = versioned ? v->cur_version_list : start;
            if (versioned && u_trace_on(8))
                PRINT('t', "smf1120", "vers %x, vers_list %x, name %s, hold %c\n", hex(version),
                      hex(version->cur_version_list), version->cur_name, hold_mark(version));
            if (!names_age_to(version)) continue;
            // Found after reading: each error is followed by the place of the statement.
            const def_place_on_error place("age_to", c->cur_name, def_field(version->age_to_name));
            curs* target = find_cursor(version->age_to_name);
            if (target == nullptr) {
                PRINT('e', "pag3690", "Age-to Cursor (%s) not found\n", version->age_to_name);
                failed = true;
                continue;
            }
            if (target == c) {
                PRINT('e', "pag3671", "Cursor %s cannot age_to itself\n", c->cur_name);
                failed = true;
                continue;
            }
            if (target->cvirtual != 0) {
                PRINT('e', "pag3675", "Can't copy to virtual table\n");
                failed = true;
                continue;
            }
            // A target that is a source and not yet a copy means two cursors naming each other or
            // a chain; strncmp tells which one.
            if (is_source(target) && target->aged_to == 0) {
                if (std::strncmp(target->age_to_name, c->cur_name, sizeof(c->cur_name)) == 0)
                    PRINT('e', "pag3672", "Cursors %s and %s age_to each other\n", c->cur_name,
                          target->cur_name);
                else
                    PRINT('e', "pag3673",
                          "Age-to cursor %s of %s ages to a cursor itself: no chains of age_to\n",
                          target->cur_name, c->cur_name);
                failed = true;
                continue;
            }
            // A target already copied is accepted again only when its ssqlcode, the name stored by
            // the first copy, equals this version's cur_name.
            if (target->post_age != 0 &&
                std::strncmp(target->ssqlcode, version->cur_name, sizeof(version->cur_name)) != 0) {
                PRINT('e', "pag3685", "Duplicate attempts to 'age_to' the same cursor %s\n",
                      target->cur_name);
                failed = true;
                continue;
            }
            c->age_to = target;
            // Unversioned: the target record becomes the copy in place and a one-member version
            // list of itself.
            if (!versioned) {
                if (target->if_tree == nullptr) release_definition(target);
                make_age_to_copy(target, c);
                target->cur_version_list = target;
                std::memset(target->ssqlcode, 0, sizeof(target->ssqlcode));
                std::memcpy(target->ssqlcode, c->cur_name, sizeof(c->cur_name));
                continue;
            }
            auto* n = static_cast<curs*>(U_MALLOC(sizeof(curs)));
            // Starting from the target's bytes gives n the target's next, names and age_to, which
            // make_age_to_copy keeps.
            std::memcpy(static_cast<void*>(n), static_cast<const void*>(target), sizeof(curs));
            make_age_to_copy(n, version);
            // n inherited the target's ssqlcode in the byte copy; only the target record keeps the
            // source name.
            std::memset(n->ssqlcode, 0, sizeof(n->ssqlcode));
            if (target->post_age == 0) {
                // The first copy of this target: the target's own definition is dropped and
                // the target shows the copy until the active version's copy is put in.
                if (target->if_tree == nullptr) release_definition(target);
                copy_keeping_next(target, n);
                // n starts a ring of one; target->cur_version_list marks the last copy added.
                n->cur_version_list = n;
                target->cur_version_list = n;
                target->post_age = 1;
                std::memset(target->ssqlcode, 0, sizeof(target->ssqlcode));
                std::memcpy(target->ssqlcode, c->cur_name, sizeof(c->cur_name));
            } else {
                // n goes in after the last copy added. With ring n1→n1, adding n2 sets n2→n1 and
                // n1→n2, and the target now points at n2.
                curs* p = target->cur_version_list;
                n->cur_version_list = p->cur_version_list;
                p->cur_version_list = n;
                target->cur_version_list = n;
            }
            c->post_age = 1;
        } while (versioned && v != start && ++guard < 4096);
    }
    // Runs before ssqlcode is cleared, after every copy exists.
    age_to_default_vers();
    for (curs* c = cur_anchor; c != nullptr; c = c->next)
        std::memset(c->ssqlcode, 0, sizeof(c->ssqlcode));
    // Failure is returned only after all cursors are checked, so every error is reported in one
    // pass.
    if (failed) {
        PRINT('e', "pag3700", "Age_to editing failed\n");
        return 1;
    }
    PRINT('i', "pag3695", "Age_to editing successful\n");
    return 0;
}

void age_to_default_vers() {
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        if (!has_versions(c) || c->age_to == nullptr || c->aged_to != 0) continue;
        curs* place = c->if_tree_place;
        // The version at if_tree_place holds its own copy in age_to; the target record is
        // overwritten with it but keeps its next.
        if (place == nullptr || place->age_to == nullptr || place->age_to == c->age_to) continue;
        copy_keeping_next(c->age_to, place->age_to);
    }
}

int do_copy(curs* src) {
    curs* t = src->age_to;
    if (t == nullptr) return 0;
    // Same first row means a pre_age handover already gave these rows to the target; the source
    // lets go of them without freeing.
    if (t->first_row != nullptr && t->first_row == src->first_row) {
        if (src->trace) PRINT('t', "cag3705", "Skipping Copying\n");
        src->first_row = nullptr;
        src->last_row = nullptr;
        src->count = 0;
        return 0;
    }
    // The target's previous rows are dropped before new ones arrive.
    delete_all(t);
    if (src->trace) {
        if (src->pre_age != 0)
            PRINT('t', "cag3710", "PreCopying %d records from %s to %s\n", src->count,
                  src->cur_name, t->cur_name);
        else if (src->post_age != 0)
            PRINT('t', "cag3715", "PostCopying %d records from %s to %s\n", src->count,
                  src->cur_name, t->cur_name);
        else
            PRINT('t', "cag3720", "Incorrectly Copying %d records from %s to %s\n", src->count,
                  src->cur_name, t->cur_name);
    }
    // Hand-over: the target takes the list and the source forgets it, so no row is owned twice.
    if (src->pre_age != 0) {
        t->first_row = src->first_row;
        t->last_row = src->last_row;
        t->count = src->count;
        src->first_row = nullptr;
        src->last_row = nullptr;
        src->count = 0;
    } else {
        // The source keeps its rows until its next run: the target gets its own.
        row_data* head = nullptr;
        row_data* tail = nullptr;
        int32_t n = 0;
        // A negative length copies no text bytes.
        const long text_len = src->length > 0 ? src->length : 0;
        for (const row_data* r = src->first_row; r != nullptr; r = r->next) {
            row_data* d = row_data_copy(r, text_len);
            if (tail == nullptr)
                head = d;
            else
                tail->next = d;
            tail = d;
            ++n;
        }
        t->first_row = head;
        t->last_row = tail;
        t->count = n;
        columns* tc = t->insert_columns;
        // Columns are paired in order until either list ends; the target keeps its own links and
        // run-time pointers (next, water_ptr, decode_op, m_anch, cxl_ptr).
        for (const columns* sc = src->insert_columns; sc != nullptr && tc != nullptr;
             sc = sc->next, tc = tc->next) {
            columns keep = *tc;
            *tc = *sc;
            tc->next = keep.next;
            tc->water_ptr = keep.water_ptr;
            tc->decode_op = keep.decode_op;
            tc->m_anch = keep.m_anch;
            tc->cxl_ptr = keep.cxl_ptr;
        }
    }
    t->now_sec = src->now_sec;
    std::memcpy(t->last_time, src->last_time, sizeof(t->last_time));
    t->length = src->length;
    t->changed = src->changed;
    t->needs_history = src->needs_history;
    t->sampleno = src->sampleno;
    t->rowno = src->rowno;
    t->cols_set = src->cols_set;
    // Switching to pre_age means every later call hands rows over instead of copying them.
    t->history = 0;
    t->once = 1;
    t->aged_to = 1;
    src->pre_age = 1;
    src->post_age = 0;
    return 0;
}
