#!/usr/bin/env bash
# The layer check, checked: on a small tree whose includes all keep the layers it passes;
# with one wrong include planted (a case of the table below) it fails and names the file.
# Given the source root too, the same on a copy of the real tree: it passes, and each
# include planted against the order of collector/'s sub-directories is refused.
#
#   check_layers_test.sh <check_layers.sh> [<source root>]
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# put <tree> <path> <lines...>: a source file of the given lines.
put() {
  local tree=$1 path=$2
  shift 2
  mkdir -p "$tree/$(dirname "$path")"
  printf '%s\n' "$@" >"$tree/$path"
}

# A tree that keeps every rule, including each exception of the table.
clean() {
  local t=$1
  put "$t" runtime/a.h '#pragma once'
  put "$t" runtime/a.cpp '#include "runtime/a.h"' '#include <time.h>' 'void f() { nanosleep(0, 0); }'
  put "$t" model/m.h '#pragma once' '#include "runtime/a.h"'
  put "$t" model/m.cpp '#include "m.h"'
  put "$t" model/db_specifics.h '#pragma once'
  put "$t" model/distrib.h '#pragma once'
  put "$t" expr/e.h '#include "model/m.h"'
  put "$t" defs/d.h '#include "expr/e.h"'
  put "$t" defs/hooks.h '#pragma once' 'extern int (*up_call)(int code);  // set by the engine'
  put "$t" defs/tests/d_test.cpp 'extern int (*recorded)();'
  put "$t" expr/v.h '#pragma once' 'extern int level_seen;  // the level; set by expr alone'
  put "$t" expr/v.cpp '#include "expr/v.h"' 'int level_seen = 0;' 'void f() { level_seen = 1; }'
  put "$t" expr/hooks.h '#pragma once' 'extern int set_from_above;  // set by defs'
  put "$t" defs/d.cpp '#include "expr/hooks.h"' 'void g() { set_from_above = 2; }'
  put "$t" collector/rows/own.cpp 'int h() {' '  int level_seen = 0;' '  level_seen = 3;' \
    '  return level_seen;' '}'
  put "$t" collector/rows/reads.cpp '#include "expr/v.h"' 'int k() { return level_seen == 1; }'
  put "$t" collector/run/hooks.h '#pragma once' 'extern void (*loop_up)();  // set by the start-up'
  put "$t" comm/seam.h 'extern void (*test_step)(const char* step);'
  put "$t" comm/c.h '#include "runtime/a.h"'
  put "$t" ctlib/zemctutl.h '#include <ctpublic.h>'
  put "$t" acquire/s.h '#include "collector/transforms/row_builder.h"' \
    '#include "collector/transforms/fetch_steps.h"' '#include "defs/d.h"'
  put "$t" acquire/sql_cursor.h '#include "defs/d.h"'
  put "$t" acquire/server_faults.h '#pragma once'
  put "$t" acquire/cursor_release.h '#pragma once'
  put "$t" acquire/s.cpp '#include <ctpublic.h>' '#include "ctlib/zemctutl.h"'
  put "$t" collector/k.h '#include "acquire/cursor_release.h"' '#include "comm/c.h"' '#include "collector/startup/s.h"'
  put "$t" collector/rows/r.h '#include "defs/d.h"'
  put "$t" collector/transforms/t.h '#include "collector/rows/r.h"'
  put "$t" collector/transforms/row_builder.h '#include "collector/rows/r.h"'
  put "$t" collector/transforms/fetch_steps.h '#include "collector/transforms/t.h"'
  put "$t" collector/run/u.h '#include "collector/transforms/t.h"' '#include "comm/c.h"' \
    '#include "acquire/sql_cursor.h"' '#include "acquire/server_faults.h"'
  put "$t" collector/tests/s_test.cpp '#include "acquire/s.h"'
  put "$t" collector/distributors/d.h '#include "collector/run/u.h"' '#include "collector/rows/r.h"'
  put "$t" collector/startup/s.h '#include "collector/distributors/d.h"'
  put "$t" acquire/tests/s_test.cpp '#include "collector/startup/s.h"' '#include "acquire/s.h"'
  put "$t" collector/k.cpp '#include "runtime/sleep.h"' 'void g() { u_sleep(3); }  // not sleep(3)'
  put "$t" collector/tests/aid.h '#include "collector/k.h"'
  put "$t" collector/tests/k_test.cpp '#include "collector/tests/aid.h"' '#include "testing/t.h"' \
    '#include "tests/tds/srv.h"' 'void h() { usleep(1); }'
  put "$t" dbaccess/common/loop.cpp '#include "model/db_specifics.h"'
  put "$t" dbaccess/zemsql/z.cpp '#include <ctpublic.h>' '#include "ctlib/zemctutl.h"' \
    '#include "dbaccess/common/loop.h"'
  put "$t" dbaccess/zem2sql/z2.h '#include <sybdb.h>' '#include "model/distrib.h"'
  put "$t" tools/probe/p.cpp '#include "comm/c.h"' '#include "model/m.h"'
  put "$t" tools/ivpt/i.cpp '#include "runtime/a.h"'
  put "$t" tests/tds/srv.h '#pragma once'
  put "$t" tests/tds/tests/srv_test.cpp '#include "tests/tds/srv.h"' '#include <sybdb.h>'
  put "$t" testing/t.h '#include "defs/d.h"' '#include "collector/run/u.h"'
  put "$t" bench/b.cpp '#include "collector/k.h"' '#include "testing/t.h"' '#include <ctpublic.h>'
  put "$t" fuzz/f.cpp '#include "acquire/s.h"' '#include "testing/t.h"'
  put "$t" build/asan/generated.cpp '#include "anything/at/all.h"'
}

# path | line | what the check must say of it
cases='
runtime/w.cpp|#include "model/m.h"|runtime does not stand on model
model/w.h|#include "expr/e.h"|model does not stand on expr
expr/w.cpp|#include "defs/d.h"|expr does not stand on defs
defs/w.h|#include "collector/k.h"|defs does not stand on collector
comm/w.cpp|#include "model/m.h"|comm does not stand on model
ctlib/w.cpp|#include "model/m.h"|ctlib does not stand on model
dbaccess/zem2sql/w.h|#include "defs/d.h"|dbaccess/zem2sql does not stand on defs
dbaccess/common/w.cpp|#include "model/m.h"|dbaccess/common does not stand on model
dbaccess/common/w.cpp|#include "model/distrib.h"|dbaccess/common does not stand on model
tools/ivpt/w.cpp|#include "comm/c.h"|tools/ivpt does not stand on comm
tools/probe/w.cpp|#include "defs/d.h"|tools/probe does not stand on defs
bench/w.cpp|#include "collector/tests/aid.h"|a test aid of collector/tests
fuzz/w.cpp|#include "collector/tests/aid.h"|a test aid of collector/tests
acquire/tests/w_test.cpp|#include "collector/tests/aid.h"|a test aid of collector/tests
acquire/w.h|#include <ctpublic.h>|stays out of acquire/ headers
collector/w.h|#include "ctlib/zemctutl.h"|collector does not stand on ctlib
dbaccess/zem2sql/w.cpp|#include <ctpublic.h>|stays out of dbaccess/zem2sql/
dbaccess/zemsql/w.cpp|#include <sybdb.h>|stays out of dbaccess/zemsql/
collector/w.cpp|void f() { sleep(3); }|sleeps past the runtime
defs/w.cpp|void f() { std::this_thread::sleep_for(x); }|sleeps past the runtime
model/w.cpp|#include "../expr/e.h"|name headers from the source root
model/w.cpp|#include "nowhere/x.h"|in no directory of the layer table
newdir/w.cpp|#include "runtime/a.h"|directory not in the layer table
model/w.h|extern void (*up_call)(int code);|declares a hook outside model/hooks.h
defs/w.cpp|  extern int (*up_call)();|declares a hook outside defs/hooks.h
collector/run/w.h|extern void (*loop_up_too)();|declares a hook outside collector/run/hooks.h
defs/w.cpp|void f() { level_seen = 1; }|assigns level_seen, which expr/v.h declares outside expr/hooks.h
collector/startup/w.cpp|void f() { level_seen[0] = 1; }|assigns level_seen, which expr/v.h declares outside expr/hooks.h
collector/rows/w.cpp|#include "collector/transforms/t.h"|collector/rows does not stand on collector/transforms
collector/rows/w.cpp|#include "acquire/s.h"|collector/rows does not stand on acquire
collector/transforms/w.cpp|#include "collector/run/u.h"|collector/transforms does not stand on collector/run
collector/run/w.cpp|#include "collector/distributors/d.h"|collector/run does not stand on collector/distributors
collector/run/w.cpp|#include "collector/startup/s.h"|collector/run does not stand on collector/startup
collector/distributors/w.cpp|#include "collector/startup/s.h"|collector/distributors does not stand on collector/startup
acquire/w.cpp|#include "collector/run/u.h"|acquire does not stand on collector/run
acquire/w.cpp|#include "collector/k.h"|acquire does not stand on collector
acquire/w.cpp|#include "collector/rows/r.h"|acquire does not stand on collector/rows
acquire/w.h|#include "collector/transforms/t.h"|acquire does not stand on collector/transforms
collector/transforms/w.cpp|#include "acquire/sql_cursor.h"|collector/transforms does not stand on acquire
collector/run/w.cpp|#include "acquire/s.h"|collector/run does not stand on acquire
collector/startup/w.cpp|#include "acquire/s.h"|collector/startup does not stand on acquire
collector/w.cpp|#include "acquire/s.h"|collector does not stand on acquire
'

failed=0
clean "$work/clean"
if ! out=$("$check" "$work/clean" 2>&1); then
  echo "FAIL: the clean tree is refused:"
  echo "$out"
  failed=1
fi

n=0
while IFS='|' read -r path line expect; do
  [[ -z $path ]] && continue
  n=$((n + 1))
  # Planted in the clean tree and taken out again after the check.
  tree="$work/clean"
  put "$tree" "$path" "$line"
  if out=$("$check" "$tree" 2>&1); then
    echo "FAIL: $path with '$line' passes"
    failed=1
  elif ! grep -qF "$path:1: " <<<"$out" || ! grep -qF "$expect" <<<"$out" ||
    [[ $(grep -c ': ' <<<"$out") -ne 1 ]]; then
    echo "FAIL: $path with '$line': expected one fault saying '$expect', got:"
    echo "$out"
    failed=1
  fi
  rm -f "${tree:?}/$path"
  rmdir "$tree/newdir" 2>/dev/null || true
done <<<"$cases"
echo "$n planted faults checked"

# The real tree, copied: it keeps the order, and an include against it planted in a real
# file (the last line of the file) is the one fault found.
if [[ $# -ge 2 ]]; then
  src=$2
  real="$work/real"
  mkdir -p "$real"
  (cd "$src" && find . \( -name build -o -name '.*' -a ! -name . \) -prune -o -type f \
    \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print | tar cf - -T -) | tar xf - -C "$real"
  if ! out=$("$check" "$real" 2>&1); then
    echo "FAIL: the copy of the source tree is refused:"
    echo "$out"
    failed=1
  fi
  real_cases='
collector/rows/row_store.cpp|#include "collector/transforms/decode.h"|collector/rows does not stand on collector/transforms
collector/rows/cluster.cpp|#include "collector/run/cursor_run.h"|collector/rows does not stand on collector/run
collector/transforms/decode.cpp|#include "collector/run/cursor_run.h"|collector/transforms does not stand on collector/run
collector/run/schedule.cpp|#include "collector/startup/startup.h"|collector/run does not stand on collector/startup
collector/distributors/history.cpp|#include "collector/startup/engine_hooks.h"|collector/distributors does not stand on collector/startup
acquire/sql_cursor.cpp|#include "collector/distributors/history.h"|acquire does not stand on collector/distributors
expr/lexer.h|extern int (*expr_up_call)();|declares a hook outside expr/hooks.h
defs/clause_exits.h|extern int (*defs_up_call)();|declares a hook outside defs/hooks.h
collector/run/schedule.h|extern int (*loop_up_call)();|declares a hook outside collector/run/hooks.h
collector/rows/percent_cursor.cpp|void planted() { term_tb_anchor = nullptr; }|assigns term_tb_anchor, which expr/term_table.h declares outside expr/hooks.h
collector/distributors/history.cpp|void planted() { dictionaries = dictionary_state{}; }|assigns dictionaries, which defs/dictionary.h declares outside defs/hooks.h
'
  while IFS='|' read -r path line expect; do
    [[ -z $path ]] && continue
    n=$((n + 1))
    cp "$real/$path" "$work/saved"
    printf '%s\n' "$line" >>"$real/$path"
    at=$(wc -l <"$real/$path")
    if out=$("$check" "$real" 2>&1); then
      echo "FAIL: $path with '$line' passes"
      failed=1
    elif ! grep -qF "$path:$at: " <<<"$out" || ! grep -qF "$expect" <<<"$out" ||
      [[ $(grep -c ': ' <<<"$out") -ne 1 ]]; then
      echo "FAIL: $path with '$line': expected one fault saying '$expect', got:"
      echo "$out"
      failed=1
    fi
    cp "$work/saved" "$real/$path"
  done <<<"$real_cases"
  # Between acquire/ and collector/ only the named headers pass: every other header of the
  # one, planted in a file of the other, is a fault of its own.
  plant_all() {
    local path=$1 from=$2
    shift 2
    local named=" $* " h count=0 first
    cp "$real/$path" "$work/saved"
    first=$(($(wc -l <"$real/$path") + 1))
    for h in $(cd "$real" && find "$from" -name '*.h' ! -path '*/tests/*' | LC_ALL=C sort); do
      [[ $named == *" $h "* ]] && continue
      printf '#include "%s"\n' "$h" >>"$real/$path"
      count=$((count + 1))
    done
    n=$((n + count))
    out=$("$check" "$real" 2>&1) || true
    local found
    found=$(grep -c "^$path:[0-9]*: includes" <<<"$out" || true)
    if [[ $count -eq 0 || $found -ne $count || $(grep -c ': ' <<<"$out") -ne $count ]]; then
      echo "FAIL: $count headers of $from planted in $path, $found refused:"
      echo "$out"
      failed=1
    fi
    cp "$work/saved" "$real/$path"
  }
  plant_all collector/run/cursor_run.cpp acquire \
    acquire/sql_cursor.h acquire/server_faults.h acquire/cursor_release.h
  plant_all acquire/sql_cursor.cpp collector \
    collector/transforms/row_builder.h collector/transforms/fetch_steps.h
  echo "$n planted faults checked, with the copy of the source tree"
fi
exit $failed
