#include "expr/row_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "expr/like.h"
#include "expr/term_value.h"
#include "model/cursor.h"
#include "model/row_data.h"

namespace {

// A hash of a short text, eight bytes at a time.
uint64_t text_hash(std::string_view s) {
    constexpr uint64_t k = 0x9E3779B97F4A7C15ULL;
    uint64_t h = s.size() * k;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, sizeof w);
        h = (h ^ w) * k;
        h ^= h >> 29;
    }
    if (i < s.size()) {
        // Byte by byte: a copy of a variable length would be a library call.
        uint64_t w = 0;
        for (int shift = 0; i < s.size(); ++i, shift += 8)
            w |= static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << shift;
        h = (h ^ w) * k;
        h ^= h >> 29;
    }
    // The last mix spreads every byte over the low bits, which pick the slot.
    h ^= h >> 32;
    h *= 0xFF51AFD7ED558CCDULL;
    return h ^ (h >> 32);
}

// The length of a field up to its first NUL within width (strnlen's), eight bytes at a time.
size_t field_len(const char* field, size_t width) {
    size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101ULL;
        constexpr uint64_t highs = 0x8080808080808080ULL;
        for (; n + 8 <= width; n += 8) {
            uint64_t w;
            std::memcpy(&w, field + n, sizeof w);
            // The lowest flagged byte is the first NUL (a flag above it may be false).
            const uint64_t nul = (w - ones) & ~w & highs;
            if (nul != 0) return n + static_cast<size_t>(std::countr_zero(nul)) / 8;
        }
    }
    while (n < width && field[n] != '\0') ++n;
    return n;
}

// The place of a text (or of the free slot it would take) in a table of 2^n slots.
size_t slot_of(const std::vector<uint32_t>& slots, const std::vector<std::string_view>& texts,
               std::string_view text) {
    const size_t mask = slots.size() - 1;
    size_t at = text_hash(text) & mask;
    while (slots[at] != 0) {
        const std::string_view held = texts[slots[at] - 1];
        if (held.size() == text.size() && same_bytes(held.data(), text.data(), text.size())) break;
        at = (at + 1) & mask;
    }
    return at;
}

// The rows of `in` that keep() takes, in order, into rows and places (which may be in's own
// storage: a row is never written ahead of the one read). keep() is given the row, and its
// place where it asks for it.
template <typename Keep>
void keep_rows(row_index::row_set in, std::vector<row_data*>& rows, std::vector<uint32_t>& places,
               Keep keep) {
    size_t k = 0;
    for (size_t r = 0; r < in.size(); ++r) {
        row_data* row = in.rows[r];
        const uint32_t place = in.places[r];
        bool taken = false;
        if constexpr (std::is_invocable_v<Keep, const row_data*, uint32_t>)
            taken = keep(row, place);
        else
            taken = keep(row);
        if (!taken) continue;
        if (k < rows.size()) {
            rows[k] = row;
            places[k] = place;
        } else {
            rows.push_back(row);
            places.push_back(place);
        }
        ++k;
    }
    rows.resize(k);
    places.resize(k);
}

}  // namespace

row_index::rows_seen row_index::seen(const curs* c, const columns* col) {
    rows_seen s;
    s.first = c->first_row;
    s.last = c->last_row;
    s.first_rowno = c->first_row ? c->first_row->rowno : 0;
    s.last_rowno = c->last_row ? c->last_row->rowno : 0;
    s.count = c->count;
    s.rowno = c->rowno;
    s.sampleno = c->sampleno;
    s.offset = col->offset;
    s.width = col->len;
    return s;
}

void row_index::grow_slots(std::vector<uint32_t>& slots,
                           const std::vector<std::string_view>& texts) {
    slots.assign(slots.empty() ? 64 : slots.size() * 2, 0);
    for (uint32_t t = 0; t < texts.size(); ++t) slots[slot_of(slots, texts, texts[t])] = t + 1;
}

uint32_t row_index::text_number(std::vector<uint32_t>& slots, std::vector<std::string_view>& texts,
                                std::string_view text) {
    if (slots.empty()) grow_slots(slots, texts);
    size_t at = slot_of(slots, texts, text);
    if (slots[at] != 0) return slots[at] - 1;
    // At most half the slots taken, so that probes stay short.
    if (2 * (texts.size() + 1) > slots.size()) {
        grow_slots(slots, texts);
        at = slot_of(slots, texts, text);
    }
    texts.push_back(text);
    slots[at] = static_cast<uint32_t>(texts.size());
    return static_cast<uint32_t>(texts.size() - 1);
}

row_index::named_rows& row_index::names_of(const curs* c, const columns* col) {
    const rows_seen now = seen(c, col);
    bool current = false;
    named_rows* nr = entry_of(names_, c, col, now, &current);
    if (current) return *nr;
    nr->rows_of = now;
    nr->texts.clear();
    std::fill(nr->slots.begin(), nr->slots.end(), 0);
    nr->text_of_place.assign(static_cast<size_t>(c->count > 0 ? c->count : 0), kUnnamed);
    nr->patterns.clear();
    nr->verdicts.clear();
    return *nr;
}

void row_index::build(column_index& ix, curs* c, const columns* col) {
    ix.rows_of = seen(c, col);
    ix.empty = false;
    ix.texts.clear();
    ix.patterns.clear();
    if (ix.slots.empty()) grow_slots(ix.slots, ix.texts);
    std::fill(ix.slots.begin(), ix.slots.end(), 0);
    // Sized once for the rows the cursor counts (grown should it hold more), written by place.
    const size_t expected = static_cast<size_t>(c->count > 0 ? c->count : 0);
    if (ix.in_order.size() < expected) {
        ix.in_order.resize(expected);
        ix.text_of_row.resize(expected);
    }
    // Each text's rows are counted in `start` first, one place ahead of the text's number.
    ix.start.assign(1, 0);
    const size_t width = col->len > 0 ? static_cast<size_t>(col->len) : 0;
    // Rows of one text often follow each other (a counter group's rows): a field with the
    // very bytes of the last row's field has its text, read and looked up no further.
    const char* last = nullptr;
    uint32_t last_t = kNoText;
    uint32_t place = 0;
    for (row_data* r = c->first_row; r; r = r->next, ++place) {
        const char* field = r->text + col->offset;
        if (place == ix.in_order.size()) {
            ix.in_order.resize(2 * place + 1);
            ix.text_of_row.resize(2 * place + 1);
        }
        ix.in_order[place] = r;
        uint32_t t = last_t;
        if (last == nullptr || !same_bytes(field, last, width)) {
            const size_t n = field_len(field, width);
            t = n == 0 ? kNoText
                       : text_number(ix.slots, ix.texts,
                                     std::string_view(field, less_blanks_len(field, n)));
            last = field;
            last_t = t;
        }
        ix.text_of_row[place] = t;
        if (t == kNoText) {
            ix.empty = true;
            continue;
        }
        if (t + 2 > ix.start.size()) ix.start.push_back(0);
        ++ix.start[t + 1];
    }
    ix.in_order.resize(place);
    ix.text_of_row.resize(place);
    for (size_t t = 1; t < ix.start.size(); ++t) ix.start[t] += ix.start[t - 1];
    // Each text's rows in their order: `start` moves through them and is set back after.
    ix.grouped.resize(ix.start.back());
    ix.grouped_place.resize(ix.start.back());
    for (place = 0; place < ix.in_order.size(); ++place) {
        const uint32_t t = ix.text_of_row[place];
        if (t == kNoText) continue;
        const uint32_t at = ix.start[t]++;
        ix.grouped[at] = ix.in_order[place];
        ix.grouped_place[at] = place;
    }
    for (size_t t = ix.start.size() - 1; t > 0; --t) ix.start[t] = ix.start[t - 1];
    ix.start[0] = 0;
}

row_index::column_index& row_index::index_of(curs* c, const columns* col) {
    const rows_seen now = seen(c, col);
    bool current = false;
    column_index* ix = entry_of(indexes_, c, col, now, &current);
    if (current) return *ix;
    build(*ix, c, col);
    return *ix;
}

row_index::row_set row_index::rows_with(curs* c, const columns* col, const char* text, size_t len) {
    const column_index& ix = index_of(c, col);
    const uint32_t at = ix.slots[slot_of(ix.slots, ix.texts, std::string_view(text, len))];
    if (at == 0) return {};
    const uint32_t from = ix.start[at - 1];
    const uint32_t n = ix.start[at] - from;
    return {{ix.grouped.data() + from, n}, {ix.grouped_place.data() + from, n}};
}

const row_index::pattern_rows& row_index::matching(column_index& ix, std::string_view pattern) {
    for (const auto& p : ix.patterns)
        if (p->pattern == pattern) return *p;
    ix.patterns.push_back(std::make_unique<pattern_rows>());
    pattern_rows& p = *ix.patterns.back();
    p.pattern = pattern;
    // Each distinct text is matched once; its rows follow.
    std::vector<uint32_t> texts;
    size_t count = 0;
    p.text_taken.assign(ix.texts.size(), 0);
    for (uint32_t t = 0; t < ix.texts.size(); ++t) {
        if (!like_match(ix.texts[t].data(), ix.texts[t].size(), pattern.data(), pattern.size()))
            continue;
        p.text_taken[t] = 1;
        texts.push_back(t);
        count += ix.start[t + 1] - ix.start[t];
    }
    p.places.reserve(count);
    if (count * 16 < ix.in_order.size()) {
        // Few rows: their places, put back in order.
        for (uint32_t t : texts)
            p.places.insert(p.places.end(), ix.grouped_place.begin() + ix.start[t],
                            ix.grouped_place.begin() + ix.start[t + 1]);
        if (texts.size() > 1) std::sort(p.places.begin(), p.places.end());
    } else if (count > 0) {
        std::vector<bool> taken(ix.texts.size(), false);
        for (uint32_t t : texts) taken[t] = true;
        for (uint32_t place = 0; place < ix.in_order.size(); ++place) {
            const uint32_t t = ix.text_of_row[place];
            if (t != kNoText && taken[t]) p.places.push_back(place);
        }
    }
    p.rows.reserve(count);
    for (uint32_t place : p.places) p.rows.push_back(ix.in_order[place]);
    return p;
}

row_index::row_set row_index::rows_like(curs* c, const columns* col, const char* pattern,
                                        size_t len) {
    const pattern_rows& p = matching(index_of(c, col), std::string_view(pattern, len));
    return {p.rows, p.places};
}

void row_index::keep_with(curs* c, const columns* col, const char* text, size_t len, bool like,
                          row_set in, std::vector<row_data*>& rows, std::vector<uint32_t>& places) {
    const std::string_view wanted(text, len);
    if (current(c, col) == nullptr) {
        named_rows& nr = names_of(c, col);
        const size_t width = col->len > 0 ? static_cast<size_t>(col->len) : 0;
        // The text's number once a row of it is named (the text itself is the caller's, and
        // is never kept); a pattern's verdicts per text.
        uint32_t number = kNoText;
        if (!like && !nr.slots.empty()) {
            const uint32_t at = nr.slots[slot_of(nr.slots, nr.texts, wanted)];
            if (at != 0) number = at - 1;
        }
        std::vector<int8_t>* verdict = nullptr;
        if (like) {
            size_t k = 0;
            while (k < nr.patterns.size() && nr.patterns[k] != wanted) ++k;
            if (k == nr.patterns.size()) {
                nr.patterns.emplace_back(wanted);
                nr.verdicts.emplace_back();
            }
            verdict = &nr.verdicts[k];
        }
        keep_rows(in, rows, places, [&](const row_data* r, uint32_t place) {
            if (place >= nr.text_of_place.size()) nr.text_of_place.resize(place + 1, kUnnamed);
            uint32_t t = nr.text_of_place[place];
            if (t == kUnnamed) {
                const char* field = r->text + col->offset;
                const size_t n = field_len(field, width);
                if (n == 0) {
                    t = kNoText;
                } else {
                    const size_t before = nr.texts.size();
                    t = text_number(nr.slots, nr.texts,
                                    std::string_view(field, less_blanks_len(field, n)));
                    if (!like && number == kNoText && nr.texts.size() > before &&
                        nr.texts[t] == wanted)
                        number = t;
                }
                nr.text_of_place[place] = t;
            }
            if (t == kNoText) return false;
            if (!like) return t == number;
            if (verdict->size() <= t) verdict->resize(nr.texts.size(), -1);
            int8_t& v = (*verdict)[t];
            if (v < 0) v = like_match(nr.texts[t].data(), nr.texts[t].size(), text, len) ? 1 : 0;
            return v != 0;
        });
        return;
    }
    column_index& ix = index_of(c, col);
    const std::vector<uint8_t>* taken = like ? &matching(ix, wanted).text_taken : nullptr;
    uint32_t number = kNoText;
    if (!like) {
        const uint32_t at = ix.slots[slot_of(ix.slots, ix.texts, wanted)];
        if (at != 0) number = at - 1;
    }
    keep_rows(in, rows, places, [&](const row_data*, uint32_t place) {
        const uint32_t t = ix.text_of_row[place];
        return t != kNoText && (taken ? (*taken)[t] != 0 : t == number);
    });
}

const row_index::column_index* row_index::current(const curs* c, const columns* col) const {
    for (const auto& k : indexes_)
        if (k->c == c && k->col == col) return k->rows_of == seen(c, col) ? k.get() : nullptr;
    return nullptr;
}

bool row_index::indexed(const curs* c, const columns* col) const {
    return current(c, col) != nullptr;
}

void row_index::note_empty(const curs* c, const columns* col, bool empty) {
    const rows_seen now = seen(c, col);
    for (column_empty& k : empties_) {
        if (k.c != c || k.col != col) continue;
        k.rows_of = now;
        k.empty = empty;
        return;
    }
    empties_.push_back(column_empty{c, col, now, empty});
}

// Which of the cursor's columns (the first kEmptyColumns) have a row with the field empty,
// read in one walk over the rows that reads each row's fields together.
void row_index::note_empty_columns(const curs* c) {
    const columns* cols[kEmptyColumns];
    bool empty[kEmptyColumns] = {};
    int n = 0;
    for (const columns* k = c->insert_columns; k && n < kEmptyColumns; k = k->next) {
        cols[n++] = k;
    }
    for (const row_data* r = c->first_row; r; r = r->next)
        for (int i = 0; i < n; ++i)
            empty[i] = empty[i] || cols[i]->len <= 0 || r->text[cols[i]->offset] == '\0';
    for (int i = 0; i < n; ++i) note_empty(c, cols[i], empty[i]);
}

bool row_index::has_empty(curs* c, const columns* col) {
    if (const column_index* ix = current(c, col)) return ix->empty;
    const rows_seen now = seen(c, col);
    for (const column_empty& k : empties_)
        if (k.c == c && k.col == col && k.rows_of == now) return k.empty;
    // An index of another column holds the rows in an array: read from there, the rows'
    // addresses known ahead and only this column's byte read (most selects never ask).
    for (const auto& k : indexes_) {
        if (k->c != c || k->rows_of != seen(c, k->col)) continue;
        bool empty = col->len <= 0;
        for (const row_data* r : k->in_order) empty = empty || r->text[col->offset] == '\0';
        note_empty(c, col, empty);
        return empty;
    }
    note_empty_columns(c);
    for (const column_empty& k : empties_)
        if (k.c == c && k.col == col && k.rows_of == now) return k.empty;
    // A column the cursor does not list: its own walk.
    bool empty = false;
    for (const row_data* r = c->first_row; r && !empty; r = r->next)
        empty = col->len <= 0 || r->text[col->offset] == '\0';
    note_empty(c, col, empty);
    return empty;
}

void row_index::clear() {
    indexes_.clear();
    empties_.clear();
    names_.clear();
}
