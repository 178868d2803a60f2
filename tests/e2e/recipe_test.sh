#!/usr/bin/env bash
# Runs the commands of the README's section "Collecting from a real server" on a build
# installed into a temporary prefix, as a user types them, and checks that the collector
# starts and collects. The commands are the section's ```sh blocks, taken from the README
# itself; only what names the user's machine is replaced: the install prefix, the two
# directories (/etc/zov, /var/lib/zov) and the server's address, which zovtds plays from the
# example set's scenario.
#   recipe_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src="$1" build="$2"
source "$(dirname "$0")/e2e_lib.sh"

# Short: the collector's named pipes and IPC id file go under it.
scratch="$(mktemp -d /tmp/zovrecipe.XXXXXX)"
tds=""
cleanup() {
  [ -n "$tds" ] && kill "$tds" 2>/dev/null
  for pid in $(processes_of "$scratch"); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

inst="$scratch/inst"
cmake --install "$build" --prefix "$inst" >"$scratch/install.out" 2>&1
installed=$?
[ "$installed" -eq 0 ] || cat "$scratch/install.out"
check "cmake --install succeeds" test "$installed" -eq 0

awk '/^## Collecting from a real server$/ { on = 1; next }
     /^## / { on = 0 }
     on && /^```sh$/ { code = 1; next }
     code && /^```$/ { code = 0; next }
     on && code' "$src/README.md" >"$scratch/commands.sh"
check "the section holds commands" test -s "$scratch/commands.sh"
for word in 'zov=/usr/local' /etc/zov /var/lib/zov dbhost.example.com 'port = 5000' zemcoll; do
  check "the section names $word" grep -qF -- "$word" "$scratch/commands.sh"
done

# The server: zovtds on the example set's scenario, from the installed tree.
"$inst/bin/zovtds" -s "$inst/share/zov/examples/demo-server.scn" -l "$scratch/zovtds.log" \
  >"$scratch/zovtds.out" 2>&1 &
tds=$!
wait_for_line '^port ' "$scratch/zovtds.out" "$tds" 100
port="$(sed -n 's/^port //p' "$scratch/zovtds.out")"
check "zovtds listens (port ${port:-none})" test -n "$port"

sed -i -e "s#^zov=/usr/local#zov=$inst#" -e "s#/etc/zov#$scratch/etc#g" \
  -e "s#/var/lib/zov#$scratch/var#g" -e "s#dbhost\.example\.com#127.0.0.1#" \
  -e "s#port = 5000#port = $port#" "$scratch/commands.sh"

# The commands as a user runs them in a fresh shell: none of the suite's settings around.
# The last one starts the collector in the foreground, so the whole runs in the background
# while the collector is asked from here.
start=$SECONDS
(cd "$scratch" && env -u COLL_PREFIX -u COLL_PREFIX_LOCAL -u COLL_USESHM -u COLL_OUT \
  -u COLL_BINPATH -u COLL_LOGON -u COLL_SERVERID -u COLL_HOME -u COLL_CTL_HOME \
  -u FREETDSCONF -u WAIT_TIMEOUT -u COLL_DB_TIMEOUT \
  timeout 300 bash -euxo pipefail "$scratch/commands.sh") >"$scratch/out" 2>&1 &
run=$!
wait_for_line IPCID "$scratch/out" "$run" 300
check "the collector set up its shared memory (IPCID)" grep -q IPCID "$scratch/out"

probe() {  # probe WORDS...: zovprobe with the configuration the section exported
  env -u COLL_PREFIX_LOCAL -u COLL_USESHM PATH="$inst/bin:$PATH" COLL_SERVERID=PRODSYB \
    COLL_VERSION=zem COLL_PREFIX="$scratch/var/ipc" WAIT_TIMEOUT=60 \
    timeout 120 zovprobe -n 1 "$@"
}
probe SRVSTAT DBSPACE >"$scratch/probe.out" 2>&1
cat "$scratch/probe.out"
check "SRVSTAT collected from the server" grep -q '^\*\+Cursor:SRVSTAT, Rows:1$' "$scratch/probe.out"
check "DBSPACE collected with its data-set file" \
  grep -Eq '^\*+Cursor:DBSPACE, Rows:[1-9]' "$scratch/probe.out"
probe SHUTDOWN >/dev/null 2>&1
wait "$run"
rc=$?
cat "$scratch/out"
echo "----- the section's commands ended with status $rc after $((SECONDS - start)) s"
check "the collector ended with status 0 after SHUTDOWN" test "$rc" -eq 0
check "no error in its output or its log" \
  bash -c "! grep -Eq '[A-Z]{3}[0-9]{4}E ' '$scratch/out' '$scratch'/var/*col.out"
check "zovtds saw the section's login" grep -q 'user=monitor' "$scratch/zovtds.log"

exit $((fails > 0))
