#!/usr/bin/env bash
# judge_slow.sh ARTIFACTS STAMP [TIMES]: times again, through the fuzz drive
# built for release, every input libFuzzer reported as slow (the
# slow-unit-* files in ARTIFACTS newer than STAMP), and names as cost faults
# only those slow there too: slower than ULM_FUZZ_SLOW_TIMES (20) readings
# of a reference input timed just before and after it, in each of up to
# three tries. The reference (a PPMd 7z fixture, about 50 ms of
# processor time in release) is the machine's speed at that moment: other
# work on the machine stretches its readings and the input's alike, so the
# verdict does not move with the load, as a limit in seconds did (of
# processor time too: the process's start-up, a third of a second on a busy
# machine, and cache and core sharing with other work stretch it). Twenty
# readings are about a second on an idle machine. Processor counters
# (instructions) would be steadier still, but are not open in a container.
# Under the fuzz build every input pays for AddressSanitizer, UBSan and the
# coverage counters several times over (the drive reads it in a clean pass,
# a forced pass and the stream decompressor), so a second there is often a
# tenth of one in release. TIMES, when given, holds the "SECONDS PATH" lines
# run.sh kept of libFuzzer's reports.
#
# The release drive is the same fuzz_module.cpp linked by clang's libFuzzer
# against the release tree's module and test host (build/release, which
# ./ulm fuzz brings up before it runs), built as build/fuzz/ulm-fuzz-release.
# An input slow there stays in ARTIFACTS and the script answers 1; the
# others move to ARTIFACTS/slow-under-sanitizers-only/.
#
# The corpus holds the committed fixtures, and a fixture that is slow by
# nature (a bomb the reader must inflate to find it damaged) is reported by
# every run. Such a fixture is judged against what it is known to cost, as
# known-costs.txt beside this script records it, and not against the
# general limit: its run fails only when it costs more than that. Any other
# input, a fixture or not, is judged against ULM_FUZZ_SLOW_TIMES.
#
# The release tree is brought up to date under the lock that ./ulm takes for
# its builds (build/release/.build-lock): while a build runs there, the
# judge waits for it and never starts a second one beside it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
artifacts=$1 stamp=$2 times=${3:-}
slow_times=${ULM_FUZZ_SLOW_TIMES:-20}
reference=$root/tests/fixtures/sevenz/ppmd.7z
say() { echo "judge_slow: $*" >&2; }

units=()
while IFS= read -r -d '' f; do units+=("$f"); done \
  < <(find "$artifacts" -maxdepth 1 -type f -name 'slow-unit-*' -newer "$stamp" -print0 2>/dev/null)
[ ${#units[@]} -gt 0 ] || exit 0

rel=$root/build/release
drive=$root/build/fuzz/ulm-fuzz-release
log=$root/build/fuzz/release-drive.log
if [ ! -f "$rel/CMakeCache.txt" ]; then
  say "no release tree in $rel (./ulm fuzz makes it): ${#units[@]} slow units left unjudged in $artifacts"
  exit 1
fi
if ! flock -o "$rel/.build-lock" cmake --build "$rel" --target ulmeck ulmhost -j"${ULM_JOBS:-2}" >"$log" 2>&1; then
  say "the release module did not build (see $log): ${#units[@]} slow units left unjudged in $artifacts"
  exit 1
fi
if [ ! -x "$drive" ] || [ -n "$(find -L "$here" "$root/tools/host" "$rel/libulmhost.a" "$rel/libulmeck.so" \
                                  -newer "$drive" -print -quit)" ]; then
  if ! clang++ -std=c++20 -O2 -fsanitize=fuzzer -I"$root/tools" -I"$root/src" "$here/fuzz_module.cpp" \
       "$rel/libulmhost.a" -L"$rel" -lulmeck -lz -ldl -Wl,-rpath,"$rel" -o "$drive" >>"$log" 2>&1; then
    say "the release drive did not build (see $log): ${#units[@]} slow units left unjudged in $artifacts"
    exit 1
  fi
fi

# ", S s in the fuzz build" when run.sh kept the time libFuzzer reported.
reported() {
  [ -n "$times" ] && [ -f "$times" ] || return 0
  awk -v n="${1##*/}" '{p = $2; sub(/.*\//, "", p)} p == n {t = $1} END {if (t != "") print ", " t " s in the fuzz build"}' \
    "$times"
}

out=$(mktemp) known=$(mktemp)
trap 'rm -f "$out" "$out".[123] "$known"' EXIT
fast=$artifacts/slow-under-sanitizers-only
mkdir -p "$fast"

# ms FILE...: the times libFuzzer took for each reading (one a line).
ms() { awk '/^Executed .* in [0-9]+ ms$/ {print $(NF - 1)}' "$@"; }

# timing UNIT: "TIMES UNIT_MS REFERENCE_MS" (TIMES in hundredths): the
# release drive reads the reference five times, then the unit, then the
# reference five times more, in three processes one after the other; the
# first reading of each process, which pays for warming it up, is left out.
# The unit is read as the fuzzer read it (ULM_FUZZ_FAMILY, as run.sh set
# it), the reference always through the whole module. Empty when the drive
# did not get past the unit.
timing() {
  local r=$reference
  env -u ULM_FUZZ_FAMILY "$drive" -runs=1 "$r" "$r" "$r" "$r" "$r" >"$out.1" 2>&1 || true
  "$drive" -runs=1 "$r" "$1" >"$out.2" 2>&1 || true
  env -u ULM_FUZZ_FAMILY "$drive" -runs=1 "$r" "$r" "$r" "$r" "$r" >"$out.3" 2>&1 || true
  [ "$(ms "$out.2" | wc -l)" -eq 2 ] || return 0
  { ms "$out.1" | tail -n +2; ms "$out.3" | tail -n +2; } |
    awk -v u="$(ms "$out.2" | tail -n 1)" '{r += $1; n++} END {
      if (n != 8) exit
      r /= n
      if (r < 1) r = 1
      printf "%d %d %d\n", 100 * u / r, u, r}'
}

# judge UNIT LIMIT: the lowest of up to three timings (LIMIT in times the
# reference): a slow input is slow in each, while a burst of load may stretch
# one reading and not the others.
judge() {
  local best= try t
  for try in 1 2 3; do
    t=$(timing "$1")
    [ -n "$t" ] || return 0
    [ -n "$best" ] && [ "${best%% *}" -le "${t%% *}" ] || best=$t
    [ "${best%% *}" -ge $(($2 * 100)) ] || break
  done
  echo "$best"
}

# The known costs by content: "SHA1 TIMES PATH" for each fixture that
# known-costs.txt names ("TIMES PATH" lines, # comments).
sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/known-costs.txt" | while read -r times path; do
  if [ -f "$root/$path" ]; then
    echo "$(sha1sum <"$root/$path" | cut -c1-40) $times $path"
  else
    say "known-costs.txt names $path, which is not there"
  fi
done >"$known"

rc=0 kept=0 worst=0
[ -f "$reference" ] || { say "the reference input $reference is missing: ${#units[@]} slow units left unjudged"; exit 1; }
for f in "${units[@]}"; do
  sum=$(sha1sum <"$f" | cut -c1-40)
  limit=$slow_times fixture=
  if read -r _ limit fixture < <(grep "^$sum " "$known"); then :; else limit=$slow_times fixture=; fi
  t=$(judge "$f" "$limit")
  if [ -z "$t" ]; then
    say "the release drive did not finish $f: look at it"
    rc=1
    continue
  fi
  read -r x ms ref <<<"$t"
  times_ref=$(awk -v x="$x" 'BEGIN {printf "%.1f", x / 100}')
  if [ -n "$fixture" ]; then
    if [ "$x" -ge $((limit * 100)) ]; then
      say "costlier than known ($ms ms, $times_ref times the reference's $ref ms, known: below $limit): $fixture"
      rc=1
    else
      say "as costly as known ($times_ref times the reference, known: below $limit): $fixture"
      mv -f "$f" "$fast/"
    fi
  elif [ "$x" -ge $((slow_times * 100)) ]; then
    say "slow in release too ($ms ms, $times_ref times the reference's $ref ms$(reported "$f")): $f"
    rc=1
  else
    mv -f "$f" "$fast/"
    kept=$((kept + 1))
    [ "$x" -le "$worst" ] || worst=$x
  fi
done
[ $kept -eq 0 ] || say "$kept of ${#units[@]} inputs slow under the sanitizers take at most" \
                       "$(awk -v x="$worst" 'BEGIN {printf "%.1f", x / 100}') times the reference in release" \
                       "(below $slow_times; moved to $fast)"
exit $rc
