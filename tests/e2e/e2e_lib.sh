# What the end-to-end scripts share; sourced, not run.

fails=0
check() {  # check DESCRIPTION COMMAND...: one line ok or FAILED, counted in $fails
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fails=$((fails + 1)); fi
}

processes_of() {  # processes_of DIR: the pids of processes that name DIR or work in it
  pgrep -f -- "$1" | tr '\n' ' '
  find /proc/[0-9]*/cwd -maxdepth 0 -lname "$1*" 2>/dev/null |
    sed 's#^/proc/\([0-9]*\)/cwd$#\1#' | tr '\n' ' '
}

# wait_for_line PATTERN FILE PID TRIES: waits until FILE holds PATTERN (0), or PID has
# ended or TRIES looks 0.2 s apart have passed (1).
wait_for_line() {
  local _
  for _ in $(seq "$4"); do
    grep -q -- "$1" "$2" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
