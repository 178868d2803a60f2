#!/usr/bin/env bash
# Runs the commands of the README's section "Trying it by hand" on a build's programs, as a
# user types them, and checks what they show. The commands are the section's ```sh blocks,
# taken from the README itself, so the section and this test cannot drift apart; only the
# release build's directory is replaced by the build under test.
#   readme_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src="$1" build="$2"
source "$(dirname "$0")/e2e_lib.sh"

# The section's scratch directory comes from mktemp, under this short TMPDIR (named pipe
# paths hold at most 99 characters), so that what the run leaves can be found and ended.
scratch="$(mktemp -d /tmp/zovreadme.XXXXXX)"
cleanup() {
  for pid in $(processes_of "$scratch"); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

awk '/^## Trying it by hand$/ { on = 1; next }
     /^## / { on = 0 }
     on && /^```sh$/ { code = 1; next }
     code && /^```$/ { code = 0; next }
     on && code' "$src/README.md" >"$scratch/commands.sh"
check "the section holds commands" test -s "$scratch/commands.sh"
check "the section uses the release build" grep -q 'build/release/bin' "$scratch/commands.sh"
sed -i "s#\$src/build/release/bin#$build/bin#g" "$scratch/commands.sh"

# Every command must succeed (-e), each shown before it runs (-x). The user's settings that
# the section does not make are cleared; on a loaded machine zovivpt's reads of its channel
# child wait up to a minute for a line (each ends as soon as the line is there).
start=$SECONDS
(cd "$src" && env -u COLL_PREFIX -u COLL_PREFIX_LOCAL -u COLL_USESHM -u ZOVCFGDIR \
  -u COLL_BINPATH -u COLL_LOGON -u WAIT_TIMEOUT COLL_WAIT_TIMEOUT=60 TMPDIR="$scratch" \
  timeout 600 bash -euxo pipefail "$scratch/commands.sh") \
  >"$scratch/out" 2>&1
rc=$?
cat "$scratch/out"
echo "----- the section's commands ended with status $rc after $((SECONDS - start)) s"
out="$scratch/out"

check "every command succeeded" test "$rc" -eq 0
# What the section's commands print is what a user sees: no line of a tool's complaint
# ("grep: zovtds.out: No such file or directory" from a wait loop that ran before its file
# was there), only the lines that -x shows and the programs' own output.
complaints="$(grep -E '^(grep|kill|cp|cd|mkdir|cat|rm|sleep|bash|mktemp): ' "$out")"
check "no command complained (${complaints:-none})" test -z "$complaints"
check "the scratch directory is removed" \
  test -z "$(find "$scratch" -mindepth 1 -maxdepth 1 -type d -name 'tmp.*')"
left="$(processes_of "$scratch")"
check "no process is left (${left:-none})" test -z "$left"
# zovprobe's rows, over each transport.
check "SRVSTAT and PROCS over named pipes, SRVSTAT over shared memory" \
  test "$(grep -c '^\*\*\*\*\*\*\*\*\*Cursor:SRVSTAT, Rows:1$' "$out")" -eq 2
check "PROCS shows its rows" grep -Eq '^\*+Cursor:PROCS, Rows:[1-9]' "$out"
check "DISKFREE twice" test "$(grep -c '^\*\*\*\*\*\*\*\*\*Cursor:DISKFREE, Rows:[1-9]' "$out")" -eq 2
check "-show lists the cursors" grep -q '^cursors: .*SRVSTAT .*ZEMENGS' "$out"
# The database access programs.
check "zemsql's statement" grep -q '^Adaptive Server Enterprise/16.0' "$out"
check "zem2sql's procedure rows" grep -Eq '^master +26.0 MB +data and log +9472' "$out"
check "zemsql's space lines: seven fields" \
  test "$(grep -Ec '^(master 1|tempdb 2)( -?[0-9]+){5}$' "$out")" -eq 2
check "zem2sql's space lines: ten fields" \
  test "$(grep -Ec '^(master 1|tempdb 2)( -?[0-9]+){8}$' "$out")" -eq 2
check "the channel's row" grep -q '^!D Adaptive Server' "$out"
check "the channel's last answer releases the connection" grep -Eq '^!I S 0000 .* N$' "$out"
# zovivpt.
check "-testpass reads the password back, shown by its length" \
  grep -q -- '^-- Decrypted password is (7) \*\*\*$' "$out"
check "the plain password is on no line" test -z "$(grep -E '(^|[^=])zovdemo' "$out")"
check "-zemdb's channel child answered test_C" \
  grep -q -- '^-- (I) ->!I S 0000 0003 00000000 test_C   Y<-$' "$out"
check "the configured run ran itself for ZOVTDS" grep -q -- '-testpass -zem -zemdb' "$out"
check "the configured run's zemsql found the process id" grep -q -- '-- ->4242' "$out"

# A wait loop run before its program has made the file it looks at (the program ended at
# once here) says nothing: a user takes "grep: zovtds.out: No such file or directory" for a
# failure. Deterministic, where the run above meets that moment only by chance.
early="$scratch/early"
mkdir -p "$early"
true &
gone=$!
wait "$gone"
grep -E '^until grep ' "$scratch/commands.sh" >"$scratch/grep-loops"
check "the section has its two wait loops on a file" test "$(wc -l <"$scratch/grep-loops")" -eq 2
while IFS= read -r loop; do
  said="$(cd "$early" && timeout 60 bash -c "tds=$gone coll=$gone; $loop" 2>&1)"
  check "a wait loop before its file says nothing: $loop (${said:-nothing})" test -z "$said"
done <"$scratch/grep-loops"

# A collector that ends at start-up must not leave the section's wait loops spinning: each
# loop, taken from the section as it stands, runs on a collector refused at start-up (a
# definition error; a second collector for the same server id and directory, CML1533S) and
# must end within seconds.
loops="$scratch/loops"
grep -E '^until .*\$coll' "$scratch/commands.sh" >"$loops"
check "the section has its two collector wait loops" test "$(wc -l <"$loops")" -eq 2
refused="$scratch/refused"
mkdir -p "$refused"
cp "$src"/examples/* "$refused"/
# What the collector reads, as the section sets it, but no server: it is refused before
# it logs in, and a first collector that runs logs in nowhere.
run_refused() {  # run_refused USESHM OUTFILE: starts a collector in $refused; its pid in $pid
  (cd "$refused" && env -u COLL_PREFIX_LOCAL COLL_USESHM="$1" COLL_SERVERID=ZOVTDS \
    COLL_LOGONID=demo COLL_PASSWORD='=zovdemo' COLL_VERSION=zem COLL_HOME="$refused" \
    COLL_CTL_HOME="$refused" COLL_PREFIX="$refused" FREETDSCONF="$refused/none.conf" \
    "$build/bin/zemcoll" >"$2" 2>&1) &
  pid=$!
}
wait_loop_ends() {  # wait_loop_ends LOOP PID: the loop ends within 60 s for that collector
  (cd "$refused" && timeout 60 bash -c "coll=$2; $1")
  test $? -ne 124
}
ends_refused() {  # ends_refused LOOP USESHM WHY: a loop on a refused collector ends
  local out="$refused/coll-$2.out"
  run_refused "$2" "$out"
  wait_loop_ends "$1" "$pid" && ! kill -0 "$pid" 2>/dev/null && grep -qs "$3" "$out" "$refused"/*col.out
}
# A definition error: the collector ends at start-up and says where.
cp "$refused/zemcoll.ctl" "$refused/zemcoll.good"
sed -i '0,/interval 60;/s//intervall 60;/' "$refused/zemcoll.ctl"
mapfile -t loop_lines <"$loops"
for loop in "${loop_lines[@]}"; do
  useshm=0
  case "$loop" in *IPCID*) useshm=1 ;; esac
  loop="${loop//zemcoll-shm.out/coll-$useshm.out}"
  check "a collector with a definition error ends the wait loop: $loop" \
    ends_refused "$loop" "$useshm" 'PCW0010I .*zemcoll.ctl, line [0-9]*, cursor'
done
# A second collector for the same server id, refused while the first one runs (over shared
# memory, whose loop waits for a line that a refused collector never writes).
mv "$refused/zemcoll.good" "$refused/zemcoll.ctl"
run_refused 1 "$refused/first.out"
first=$pid
(cd "$refused" && timeout 60 bash -c "until grep -q IPCID first.out; do sleep 0.2; done")
loop="$(grep -F -- 'IPCID' "$loops")"
loop="${loop//zemcoll-shm.out/coll-1.out}"
check "a second collector, refused at start-up, ends the wait loop" \
  ends_refused "$loop" 1 CML1533S
(cd "$refused" && COLL_USESHM=1 COLL_SERVERID=ZOVTDS COLL_VERSION=zem COLL_PREFIX="$refused" \
  timeout 60 "$build/bin/zovprobe" SHUTDOWN >/dev/null 2>&1)
timeout 60 tail --pid="$first" -f /dev/null
check "the first collector ended" bash -c "! kill -0 $first 2>/dev/null"

exit $((fails > 0))
