#!/usr/bin/env bash
# Runs a test program whole in one process (or one part of it, every Nth test, where its
# whole run is too long for one; less the tests its GTEST_FILTER leaves to their own runs),
# its tests in a shuffled order, so that a test that passes
# only after (or only without) another fails here. The seed is printed; the
# same order again: ZOV_TEST_SEED=<seed> (or the program with --gtest_shuffle
# --gtest_random_seed=<seed>).
#   whole_run.sh PROGRAM [ARGUMENT...]
set -uo pipefail
program="$1"
shift
seed="${ZOV_TEST_SEED:-$(((RANDOM * 32768 + RANDOM) % 99999 + 1))}"
# One part of a program run in parts (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) names its part.
part=""
if [ -n "${GTEST_TOTAL_SHARDS:-}" ]; then
  part="GTEST_TOTAL_SHARDS=$GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX=${GTEST_SHARD_INDEX:-0} "
fi
# Tests the whole run leaves to their own runs (GTEST_FILTER) are named in the command too.
apart=""
[ -z "${GTEST_FILTER:-}" ] || apart="GTEST_FILTER='$GTEST_FILTER' "
echo "$(basename "$program") whole${part:+ (part $((${GTEST_SHARD_INDEX:-0} + 1)) of $GTEST_TOTAL_SHARDS)}," \
  "shuffled with seed $seed (again: $part$apart$program --gtest_shuffle --gtest_random_seed=$seed)"
# Memory that one test leaves for the next is no leak of the code under test; the leak
# check stays with the runs of one test each.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec "$program" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 "$@"
