// The rows of a cursor by the text of one of its columns, so that a select whose condition
// requires a column to equal a fixed text, or to match a fixed LIKE pattern, visits only the
// rows that can pass.
//
// A monitor pass issues hundreds of selects over one cursor of thousands of rows, nearly all
// of the shape "GROUPNAME = ... AND FLDNAME = ..." or "GROUPNAME LIKE 'buffer_%' AND ...",
// spread over the brackets of eleven monitor cursors. Scanned, each select reads every row;
// with the index a column is read once for as long as the cursor holds the same rows, each
// pattern is matched once against each distinct text, and each select reads its few rows.
//
// An index of a column is built at its first use and kept, from bracket to bracket, until
// the cursor's rows are no longer those it was built over, or until clear. Rows are never
// rewritten once stored, so a change of rows shows in the cursor: a fetch moves sampleno or
// rowno (every fetched row takes the next row number), an append or a retention moves count,
// the first or the last row (its address or, should a freed row's place be taken again, its
// row number), a changed layout the column's place. Texts are keyed as comparisons see them:
// the field up to its width or its first NUL, trailing blanks dropped (a field of blanks is
// one blank). Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct curs;
struct columns;
struct row_data;

class row_index {
  public:
    // Rows of a cursor, oldest first, with their places among the cursor's rows (0 the
    // oldest, ascending); valid until the next call of this index.
    struct row_set {
        std::span<row_data* const> rows;
        std::span<const uint32_t> places;
        size_t size() const { return rows.size(); }
    };

    // The rows of c whose field of col (a column of c) is the text text[0..len).
    row_set rows_with(curs* c, const columns* col, const char* text, size_t len);
    // The rows of c whose non-empty field of col matches the LIKE pattern pattern[0..len)
    // (rows with the field empty are never among them).
    row_set rows_like(curs* c, const columns* col, const char* pattern, size_t len);
    // Of the rows `in` (rows of c, places ascending, as these calls give them), those whose
    // field of col is the text (with `like`: matches the LIKE pattern) into rows and places,
    // in order; they may be in's own storage (a row is never written ahead of the one read).
    // With an index of the column each row is decided by its text's number, so a pattern is
    // matched once per text; without one, by its field (no column is indexed for a few rows).
    void keep_with(curs* c, const columns* col, const char* text, size_t len, bool like, row_set in,
                   std::vector<row_data*>& rows, std::vector<uint32_t>& places);
    // True when a row of c has the field of col empty (its first byte a NUL, or no width).
    // Without an index of the column, a walk over the rows answers it, kept as the index is.
    bool has_empty(curs* c, const columns* col);
    // True when the index of col is built over c's rows as they are now.
    bool indexed(const curs* c, const columns* col) const;
    // Forgets every index.
    void clear();

  private:
    // What the index was built over (see the header comment).
    struct rows_seen {
        const row_data* first = nullptr;
        const row_data* last = nullptr;
        int32_t first_rowno = 0;
        int32_t last_rowno = 0;
        int32_t count = 0;
        int32_t rowno = 0;
        int32_t sampleno = 0;
        int32_t offset = 0;
        int16_t width = 0;
        bool operator==(const rows_seen&) const = default;
    };
    static rows_seen seen(const curs* c, const columns* col);

    // The rows of one pattern, kept as long as the column's index.
    struct pattern_rows {
        std::string pattern;
        std::vector<row_data*> rows;
        std::vector<uint32_t> places;
        std::vector<uint8_t> text_taken;  // per text number: 1 when the text matches
    };

    // One column's index. Its vectors keep their room from build to build: a cursor that is
    // fetched anew each pass is indexed anew without allocating.
    struct column_index {
        const curs* c = nullptr;
        const columns* col = nullptr;
        rows_seen rows_of;
        bool empty = false;
        std::vector<std::string_view> texts;  // distinct texts, in the order first met
        std::vector<uint32_t> start;          // a text's first place in `grouped` (one more)
        std::vector<uint32_t> slots;          // open addressing: text number + 1, 0 free
        std::vector<uint32_t> text_of_row;    // per row, oldest first; kNoText when empty
        std::vector<row_data*> in_order;      // the rows, oldest first
        std::vector<row_data*> grouped;       // the rows, by text, each text's oldest first
        std::vector<uint32_t> grouped_place;  // their places in in_order
        std::vector<std::unique_ptr<pattern_rows>> patterns;
    };
    static constexpr uint32_t kNoText = UINT32_MAX;

    column_index& index_of(curs* c, const columns* col);
    void build(column_index& ix, curs* c, const columns* col);
    static uint32_t text_number(std::vector<uint32_t>& slots, std::vector<std::string_view>& texts,
                                std::string_view text);
    static void grow_slots(std::vector<uint32_t>& slots,
                           const std::vector<std::string_view>& texts);
    static const pattern_rows& matching(column_index& ix, std::string_view pattern);

    // Whether a column has an empty field, for a column not indexed.
    struct column_empty {
        const curs* c = nullptr;
        const columns* col = nullptr;
        rows_seen rows_of;
        bool empty = false;
    };
    const column_index* current(const curs* c, const columns* col) const;
    // Columns whose empty fields a walk over the rows notes for has_empty.
    static constexpr int kEmptyColumns = 16;
    void note_empty(const curs* c, const columns* col, bool empty);
    void note_empty_columns(const curs* c);

    std::vector<std::unique_ptr<column_index>> indexes_;
    std::vector<column_empty> empties_;

    // A column's texts named row by row as tests first read them, for the columns no index
    // is built of: a row is read once however many selects test it, and a pattern is matched
    // once per text. Kept as an index is, and named anew when the rows change.
    struct named_rows {
        const curs* c = nullptr;
        const columns* col = nullptr;
        rows_seen rows_of;
        std::vector<std::string_view> texts;
        std::vector<uint32_t> slots;
        std::vector<uint32_t> text_of_place;  // kUnnamed until named; kNoText when empty
        std::vector<std::string> patterns;
        std::vector<std::vector<int8_t>> verdicts;  // per pattern, per text: 1, 0, -1 unknown
    };
    static constexpr uint32_t kUnnamed = UINT32_MAX - 1;
    // The entry of (c, col) in `entries`, made when there is none: *current when it was made
    // over the rows as they are now.
    template <typename Entry>
    static Entry* entry_of(std::vector<std::unique_ptr<Entry>>& entries, const curs* c,
                           const columns* col, const rows_seen& now, bool* current) {
        for (auto& k : entries) {
            if (k->c != c || k->col != col) continue;
            *current = k->rows_of == now;
            return k.get();
        }
        *current = false;
        entries.push_back(std::make_unique<Entry>());
        entries.back()->c = c;
        entries.back()->col = col;
        return entries.back().get();
    }
    named_rows& names_of(const curs* c, const columns* col);
    std::vector<std::unique_ptr<named_rows>> names_;
};
