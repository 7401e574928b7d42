#!/usr/bin/env bash
# run.sh TESTS [PROCESSES]: runs every test of the GoogleTest program TESTS in
# PROCESSES processes at once (ULM_JOBS, or every core, when not given), each
# taking shares of the tests through GoogleTest's sharding, and reports every
# test that failed with its output, every test that was skipped with its
# reason, and a line of totals. Exit status 0 when every test passed or was
# skipped.
#
# There are three shares to a process, each started when one ends: with one
# share each, the process whose tests happened to take longest ran alone at
# the end for a tenth of the run.
#
# Why not one process per test (as ctest with discovered tests does): a
# process start under the sanitizers costs about a second, more than most
# tests, and over a thousand of them were most of the time of a test run.
#
# A process that ends inside a test (a crash, a sanitizer's report, exit, a
# time-out) names that test with the output from its start; the tests of the
# share that had not run yet are then run in a process of their own, so one
# crash hides no other result. A process that fails after its last test (a
# leak found at exit) gets its tests run one per process to name the culprit.
set -uo pipefail
bin=${1:?usage: run.sh TESTS [PROCESSES]}
jobs=${2:-${ULM_JOBS:-$(nproc)}}
# Generous: a share holds hundreds of tests, and a sanitizer build on two
# cores is slow. A hang is still named (the test that was running).
limit=${ULM_TEST_TIMEOUT:-3600}
export ULM_CI=1

work=$(mktemp -d "${TMPDIR:-/tmp}/ulm-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
started=$SECONDS

# Every test's full name in the program's order: suites start in column 0,
# their tests are indented; type and parameter notes follow a '#'.
if ! "$bin" --gtest_list_tests >"$work/listing" 2>"$work/listing.err"; then
  cat "$work/listing" "$work/listing.err" >&2
  echo "test: $bin could not list its tests" >&2
  exit 1
fi
awk '/^[^ ]/ {suite = $1} /^  / {print suite $1}' "$work/listing" >"$work/all"
total=$(wc -l <"$work/all")
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
[ "$jobs" -le "$total" ] || jobs=$total
[ "$jobs" -ge 1 ] || jobs=1
shares=$((jobs * 3))
[ "$shares" -le "$total" ] || shares=$total
[ "$shares" -ge 1 ] || shares=1

# run NAME [gtest options]: one process, its output in $work/NAME.out and its
# status in $work/NAME.rc. The sharding variables come from the caller.
run() {
  local name=$1; shift
  # (In a subshell whose own messages are dropped: the shell's "Aborted"
  # line would come without saying which test.)
  (timeout -k 10 "$limit" "$bin" --gtest_color=no "$@" >"$work/$name.out" 2>&1; echo $? >"$work/$name.rc") 2>/dev/null
}

# results OUT: "NAME STATE" for every test the output started, in order;
# STATE is passed, failed, skipped or unfinished.
results() {
  # (A parameterised test's end line reads "NAME, where GetParam() = ...".)
  awk '
    {t = $4; sub(/,$/, "", t)}
    /^\[ RUN      \] / {order[++n] = t; state[t] = "unfinished"; next}
    /^\[       OK \] / {if (t in state) state[t] = "passed"; next}
    /^\[  FAILED  \] / {if (t in state && state[t] == "unfinished") state[t] = "failed"; next}
    /^\[  SKIPPED \] / {if (t in state && state[t] == "unfinished") state[t] = "skipped"; next}
    END {for (i = 1; i <= n; i++) print order[i], state[order[i]]}' "$1"
}

# section OUT NAME: the output of test NAME, from its start to its end line
# (or to the end of the output when it never ended).
section() {
  awk -v name="$2" '
    $0 == "[ RUN      ] " name {on = 1}
    on {print}
    on && /^\[ *(OK|FAILED|SKIPPED) *\] / {t = $4; sub(/,$/, "", t); if (t == name) exit}' "$1"
}

# The reason a test gave for skipping: the lines between its start line and
# the GoogleTest "Skipped" line's end, joined.
skip_reason() {
  section "$1" "$2" | awk 'NR > 1 && !/^\[/ && !/: Skipped$/ {printf "%s%s", sep, $0; sep = " "}'
}

# While the tests run, a line on stderr at least every ULM_PROGRESS_SECONDS
# (20) tells how many have ended, of how many, and how many failed so far,
# as the set-up steps tell how far they are: a suite runs for minutes, and
# a silent one cannot be told from a stuck one. It speaks every three
# quarters of the promise, so that a busy machine's delays do not carry a
# gap past it. A test ends where its process wrote its end line; the
# closing list of failed tests repeats names, which count once.
ended_so_far() {
  awk '
    /^\[ RUN      \] / {run[FILENAME " " $4] = 1; next}
    /^\[ *(OK|FAILED|SKIPPED) *\] / {
      k = FILENAME " " $4; sub(/,$/, "", k)
      if ((k in run) && !(k in done)) {done[k] = 1; n++; if ($2 == "FAILED") f++}
    }
    END {printf "%d %d\n", n, f}' "$work"/*.out 2>/dev/null
}
progress() {
  local ms=$(( ${ULM_PROGRESS_SECONDS:-20} * 750 )) n f s
  local pause=$((ms / 1000)).$(printf '%03d' $((ms % 1000)))
  # The pause is a process of its own, ended with this one, and holds no
  # output open: a reader of ours waits for no stray sleep.
  trap 'kill $! 2>/dev/null; exit 0' TERM
  while :; do
    sleep "$pause" </dev/null >/dev/null 2>&1 &
    wait $!
    read -r n f < <(ended_so_far)
    s=$((SECONDS - started))
    [ "$n" -le "$total" ] || n=$total
    printf 'test: %s, %d:%02d so far: %d of %d tests ended%s\n' "$suite" $((s / 60)) $((s % 60)) "$n" "$total" \
      "$([ "$f" = 0 ] || echo ", $f failed")" >&2
  done
}
# The suite's name: the build tree the program is in (release, asan).
suite=${bin%/*}
suite=${suite##*/}
progress &
progress_pid=$!

# Shard i of the program, as GoogleTest deals them: the k-th test to shard
# k mod shares. Used only to know which tests a process that ended early did
# not reach; the final check below catches any other dealing. At most jobs
# processes at once: the next share starts as soon as one ends.
# (The progress line runs beside them: the last wait names the shares.)
running=0
share_pids=()
for ((i = 0; i < shares; i++)); do
  if [ $running -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  awk -v n="$shares" -v i="$i" '(NR - 1) % n == i' "$work/all" >"$work/share.$i"
  GTEST_TOTAL_SHARDS=$shares GTEST_SHARD_INDEX=$i run "s$i" &
  share_pids+=($!)
  running=$((running + 1))
done
wait "${share_pids[@]}"

: >"$work/states"
failures=0
report() { printf '%s\n' "$*" >>"$work/report"; }
: >"$work/report"

# settle NAME SHARE: files the results of process NAME, which was to run the
# tests listed in SHARE, and deals with a process that ended early or failed
# after its last test.
settle() {
  local name=$1 share=$2 rc out
  out=$work/$name.out
  rc=$(cat "$work/$name.rc")
  results "$out" >"$work/$name.res"
  local unfinished
  unfinished=$(awk '$2 == "unfinished" {print $1}' "$work/$name.res")
  awk '$2 != "unfinished"' "$work/$name.res" >>"$work/states"
  if [ -n "$unfinished" ]; then
    local why="ended the test process (status $rc)"
    [ "$rc" = 124 ] && why="did not end within $limit s"
    report "=== $unfinished $why:"
    section "$out" "$unfinished" >>"$work/report"
    echo "$unfinished crashed" >>"$work/states"
    # The rest of the share, in a process of its own.
    local rest=$work/$name.rest
    awk 'NR == FNR {seen[$1] = 1; next} !($1 in seen)' "$work/$name.res" "$share" >"$rest"
    if [ -s "$rest" ]; then
      run "$name.r" --gtest_filter="$(paste -sd: "$rest")"
      settle "$name.r" "$rest"
    fi
  elif [ "$rc" != 0 ] && { [ "$rc" != 1 ] || ! grep -q ' failed$' "$work/$name.res"; }; then
    # Every test ended, yet the process failed otherwise than GoogleTest
    # does for a failed test: what went wrong came after the last test (a
    # leak report). One process per test names the test it belongs to.
    report "=== the process of $(wc -l <"$work/$name.res") tests failed after its last test (status $rc):"
    # What it printed after GoogleTest's closing lines.
    awk '{line[NR] = $0} /^\[/ {last = NR} END {for (i = last + 1; i <= NR; i++) print line[i]}' "$out" >>"$work/report"
    local t state k=0 named=0
    while read -r t state; do
      [ "$state" = failed ] && continue
      k=$((k + 1))
      run "$name.t$k" --gtest_filter="$t"
      if [ "$(cat "$work/$name.t$k.rc")" != 0 ]; then
        report "=== $t fails in a process of its own (status $(cat "$work/$name.t$k.rc")):"
        cat "$work/$name.t$k.out" >>"$work/report"
        awk -v t="$t" '$1 != t' "$work/states" >"$work/states.new" && mv "$work/states.new" "$work/states"
        echo "$t crashed" >>"$work/states"
        named=1
      fi
    done <"$work/$name.res"
    [ $named = 1 ] || echo "(process $name) crashed" >>"$work/states"
  fi
  local t
  for t in $(awk '$2 == "failed" {print $1}' "$work/$name.res"); do
    report "=== $t failed:"
    section "$out" "$t" >>"$work/report"
  done
}

for ((i = 0; i < shares; i++)); do
  settle "s$i" "$work/share.$i"
done

# Every listed test must have a result: a test no process ran is a failure
# of this runner, not a pass.
awk 'NR == FNR {seen[$1] = 1; next} !($1 in seen)' "$work/states" "$work/all" >"$work/missing"
if [ -s "$work/missing" ]; then
  report "=== tests that no process ran:"
  cat "$work/missing" >>"$work/report"
fi

kill "$progress_pid" 2>/dev/null
wait "$progress_pid" 2>/dev/null

passed=$(awk '$2 == "passed"' "$work/states" | wc -l)
skipped=$(awk '$2 == "skipped"' "$work/states" | wc -l)
failed=$(awk '$2 == "failed" || $2 == "crashed"' "$work/states" | wc -l)
missing=$(wc -l <"$work/missing")

cat "$work/report"
if [ "$skipped" -gt 0 ]; then
  echo "skipped:"
  # The reasons, from the process that ran each skipped test.
  for t in $(awk '$2 == "skipped" {print $1}' "$work/states"); do
    f=$(grep -lxF "[ RUN      ] $t" "$work"/*.out | head -n 1)
    echo "  $t: $(skip_reason "$f" "$t")"
  done
fi
if [ "$failed" -gt 0 ]; then
  echo "failed:"
  awk '$2 == "failed" || $2 == "crashed" {print "  " $1}' "$work/states"
fi
echo "$total tests in $jobs processes: $passed passed, $skipped skipped, $failed failed$([ "$missing" = 0 ] || echo ", $missing not run") ($((SECONDS - started)) s)"
[ "$failed" = 0 ] && [ "$missing" = 0 ]
