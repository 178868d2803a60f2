#include "expr/select_resolution.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "expr/internal_select.h"
#include "expr/interpreter.h"
#include "expr/select_cursor.h"
#include "expr/term_table.h"
#include "model/cursor.h"

namespace {

// The addresses of a call's texts.
struct text_addresses {
    const char* list;
    const char* where;
    const char* cursor;
    bool operator==(const text_addresses&) const = default;
};

// A resolution with what it was made for.
struct kept_resolution {
    select_resolution r;
    std::string list;
    std::string where;
    std::string cursor;
    bool has_where = false;
    const TERM_TABLE* table = nullptr;
    uint64_t deletions = 0;
    const curs* c = nullptr;
    const columns* cols = nullptr;
};

// The resolutions by the addresses of their texts: open addressing over a power of two of
// slots, at most half of them taken (a lookup is one or two probes of a flat array).
class kept_table {
  public:
    kept_resolution* find(const text_addresses& at) const {
        if (slots_.empty()) return nullptr;
        const uint32_t e = slots_[slot_of(at)];
        return e == 0 ? nullptr : entries_[e - 1].get();
    }
    // The entry of those addresses, made empty when there was none.
    kept_resolution& make(const text_addresses& at) {
        if (kept_resolution* k = find(at)) return *k;
        // Texts built anew at every call (at addresses that change) would add entries
        // without end.
        if (entries_.size() >= kMostKept) clear();
        if (2 * (entries_.size() + 1) > slots_.size()) {
            slots_.assign(slots_.empty() ? 1024 : slots_.size() * 2, 0);
            for (uint32_t e = 0; e < entries_.size(); ++e) slots_[slot_of(keys_[e])] = e + 1;
        }
        entries_.push_back(std::make_unique<kept_resolution>());
        keys_.push_back(at);
        slots_[slot_of(at)] = static_cast<uint32_t>(entries_.size());
        return *entries_.back();
    }
    void clear() {
        entries_.clear();
        keys_.clear();
        std::fill(slots_.begin(), slots_.end(), 0);
    }

  private:
    static constexpr size_t kMostKept = 4096;
    size_t slot_of(const text_addresses& at) const {
        const auto a = reinterpret_cast<uintptr_t>(at.list);
        const auto b = reinterpret_cast<uintptr_t>(at.where);
        const auto c = reinterpret_cast<uintptr_t>(at.cursor);
        uint64_t h = (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL) ^ c;
        h ^= h >> 29;
        const size_t mask = slots_.size() - 1;
        size_t i = static_cast<size_t>(h) & mask;
        while (slots_[i] != 0 && !(keys_[slots_[i] - 1] == at)) i = (i + 1) & mask;
        return i;
    }
    std::vector<std::unique_ptr<kept_resolution>> entries_;
    std::vector<text_addresses> keys_;
    std::vector<uint32_t> slots_;  // entry number + 1, 0 free
};
kept_table kept;

bool same_text(const char* text, const std::string& held) {
    return std::strcmp(text, held.c_str()) == 0;
}

bool has_column(const curs* c, const columns* col) {
    for (const columns* k = c->insert_columns; k; k = k->next)
        if (k == col) return true;
    return false;
}

// A column term of this cursor bound to a column the cursor no longer holds.
bool stale_column_term(const TERM_TABLE* t, const curs* c) {
    return t->term_type == TERM_COLUMN && t->value_ref != nullptr &&
           t->value_ref != term_value_ref_final() &&
           std::strncmp(t->cursor_name, c->cur_name, sizeof t->cursor_name) == 0 &&
           !has_column(c, bound_column(t));
}

// Binds the array's stale column terms to the column of that name the cursor holds now.
void rebind_columns(LEXEME* rpn, curs* c) {
    for (LEXEME* at = rpn; at && *at; ++at) {
        TERM_TABLE* t = lexeme_type_of(*at) == LEX_TERM ? as_term(*at) : nullptr;
        if (t && stale_column_term(t, c))
            if (columns* col = select_lookup_column(c, t->name)) t->value_ref = &col->from;
    }
}

bool holds(const kept_resolution& k, const char* select_list, const char* cursor_name,
           const char* where) {
    return k.table == get_active_term_tb_anchor() &&
           k.deletions == W_EXPR_LIST::get_lx_list().deletions() &&
           k.has_where == (where != nullptr) && same_text(select_list, k.list) &&
           same_text(cursor_name, k.cursor) && (!where || same_text(where, k.where));
}

}  // namespace

select_resolution* resolve_select(const char* select_list, const char* cursor_name, curs* c,
                                  const char* where) {
    const text_addresses at{select_list, where, cursor_name};
    kept_resolution* found = kept.find(at);
    if (found && select_list && cursor_name && holds(*found, select_list, cursor_name, where)) {
        kept_resolution& k = *found;
        if (k.c != c || k.cols != c->insert_columns) {
            rebind_columns(k.r.list.rpn, c);
            rebind_columns(k.r.cond.rpn, c);
            k.c = c;
            k.cols = c->insert_columns;
            k.r.list_plan_type = -1;
            k.r.cond_planned = false;
        }
        return &k.r;
    }
    select_resolution r;
    if (ed_parse_sel_list(select_list, cursor_name, &r.list) != 0) return nullptr;
    if (where && parse_where(where, cursor_name, &r.cond) != 0) return nullptr;
    rebind_columns(r.list.rpn, c);
    rebind_columns(r.cond.rpn, c);
    kept_resolution& k = kept.make(at);
    k.r = r;
    k.list = select_list;
    k.where = where ? where : "";
    k.cursor = cursor_name ? cursor_name : "";
    k.has_where = where != nullptr;
    k.table = get_active_term_tb_anchor();
    k.deletions = W_EXPR_LIST::get_lx_list().deletions();
    k.c = c;
    k.cols = c->insert_columns;
    return &k.r;
}

void forget_select_resolutions() { kept.clear(); }
