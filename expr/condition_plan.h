// A select's condition compiled for the rows of one cursor: the comparisons, LIKEs, ANDs,
// ORs and NOTs of a reverse Polish array over text columns of that cursor, string constants
// and text work variables, evaluated straight from the row text.
//
// The interpreter evaluates such a condition by binding every term afresh, copying each
// column value into its term, and writing every logical result as text into a work term;
// over thousands of rows and hundreds of selects a pass that costs most of its time. A plan
// gives the same answer without any of that: each column is measured (and trimmed) once per
// row, whatever the number of terms that read it, and results stay booleans.
//
// A plan takes only what it can answer exactly as the interpreter would. A condition with
// anything else (numbers, numeric columns, arithmetic, unbound names, empty constants) gets no
// plan; a text column of another cursor counts as a constant of the select, read when the
// plan is compiled (that cursor's row does not move while the select runs); a row on which the
// interpreter would write a message (an empty text compared, a column without a value) is left to
// the interpreter, which then writes it. Single-threaded; the plan holds no heap memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expr/lexeme.h"

struct curs;
struct columns;
struct sTermTable;

class condition_plan {
  public:
    // Compiles the (unevaluated, unmodified) array for the cursor; false when it has no plan.
    // The texts of work variables are taken now: call it once per select, not per row.
    bool compile(const LEXEME* rpn, const curs* c);
    // Compiled before for the same array and cursor (whose columns have not changed since):
    // takes the work variables' texts anew and forgets the keys taken as true, as compile
    // would. False when the plan no longer holds (compile again).
    bool refresh(const curs* c);
    // For the row the cursor's columns point at: 1 take the row, 0 skip it, -1 let the
    // interpreter evaluate it.
    int evaluate();

    // An equality every taken row meets: a text column of the cursor equal to a fixed text
    // (`len` bytes, trailing blanks dropped, at least 1), reached from the top through ANDs
    // only. A row whose field differs is skipped by evaluate, unless the plan hands it over.
    // With `like`, the column's text matches the fixed text as a LIKE pattern (`len` may be
    // 0): a row whose text does not match is skipped in the same way.
    struct Key {
        const columns* col;
        const char* text;
        size_t len;
        bool like;
        int step;  // the operation, for holds_for_every_row
    };
    // Up to max such equalities and matches into keys; their number.
    int required_keys(Key* keys, int max) const;
    // Until the next compile, evaluate takes the key's operation as true without reading the
    // row: for rows the caller chose by that very key.
    void holds_for_every_row(const Key& key);
    // True when every row gets 1 from evaluate without reading it: the steps taken as true
    // decide the whole condition through ANDs.
    bool settled() const { return n_steps_ > 0 && settled(n_steps_ - 1); }
    static constexpr int MAX_KEYS = 8;
    static constexpr int MAX_COLUMNS = 8;
    // The cursor's columns that the plan compares (a row with such a field empty is handed
    // over to the interpreter), into cols (room for MAX_COLUMNS); their number.
    int compared_columns(const columns** cols) const;

  private:
    static constexpr int MAX_OPERANDS = 64;
    static constexpr int MAX_STEPS = 64;

    enum Kind : uint8_t { EQ, NE, LT, GE, GT, LE, LIKE, AND, OR, NOT };

    // A text read by comparisons: a fixed text, or a column measured at each row.
    struct Operand {
        int column;                // index into columns_, or -1 for a fixed text
        const char* text;          // the fixed text (only its first `trimmed` bytes are read)
        size_t trimmed;            // its length without trailing blanks (at least 1)
        bool compared;             // an operand of a comparison (an empty text is reported)
        const sTermTable* source;  // a work variable's term, read at each select; else null
        const sTermTable* term;    // a column operand's term, bound to that column
    };
    // One column of the cursor, measured lazily per row.
    struct Column {
        const columns* col;
        size_t width;
        uint32_t measured;  // the row number the measure belongs to
        size_t trimmed;
    };
    // One operation: a, b operand indexes (comparison, LIKE) or step indexes (logic).
    struct Step {
        Kind kind;
        int a, b;
        bool known;  // true on every row the select reads (holds_for_every_row)
    };

    int column_index(const columns* col);
    int add_operand(const void* term, const curs* c);
    // The text of a work variable (a text variable, or a column of another cursor): 1 with
    // *op's text set, 0 when it has none now, -1 when the term is no such variable.
    static int read_variable(const sTermTable* t, const curs* c, Operand* op);
    // The text and the trimmed length of an operand on the current row.
    const char* text_of(int operand, size_t* trimmed);
    bool column_equals(int column, const Operand& fixed);
    // The truth of step s on the current row.
    bool holds(int s);
    void collect_keys(int s, int* n);
    bool settled(int s) const {
        return steps_[s].known ||
               (steps_[s].kind == AND && settled(steps_[s].a) && settled(steps_[s].b));
    }

    Column columns_[MAX_COLUMNS];
    Operand operands_[MAX_OPERANDS];
    Step steps_[MAX_STEPS];
    int n_columns_ = 0;
    int n_operands_ = 0;
    int n_steps_ = 0;
    // The keys, with the operand that holds each one's fixed text.
    Key keys_[MAX_KEYS];
    int key_fixed_[MAX_KEYS];
    int n_keys_ = 0;
    uint32_t row_ = 0;
};
