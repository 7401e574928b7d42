#!/usr/bin/env bash
# judge_slow.sh ARTIFACTS STAMP [TIMES]: times again, through the fuzz drive
# built for release, every input libFuzzer reported as slow (the
# slow-unit-* files in ARTIFACTS newer than STAMP), and names as cost faults
# only those slow there too (in processor time, the best of three runs).
# Under the fuzz build every input pays for AddressSanitizer, UBSan and the
# coverage counters several times over (the drive reads it in a clean pass,
# a forced pass and the stream decompressor), so a second there is often a
# tenth of one in release. TIMES, when given, holds the "SECONDS PATH" lines
# run.sh kept of libFuzzer's reports.
#
# The release drive is the same fuzz_module.cpp linked by clang's libFuzzer
# against the release tree's module and test host (build/release, made by
# ./ulm setup), built as build/fuzz/ulm-fuzz-release. An input slow there
# stays in ARTIFACTS and the script answers 1; the others move to
# ARTIFACTS/slow-under-sanitizers-only/.
# ULM_FUZZ_SLOW_MS sets the release time that counts as slow (1000).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
artifacts=$1 stamp=$2 times=${3:-}
slow_ms=${ULM_FUZZ_SLOW_MS:-1000}
say() { echo "judge_slow: $*" >&2; }

units=()
while IFS= read -r -d '' f; do units+=("$f"); done \
  < <(find "$artifacts" -maxdepth 1 -type f -name 'slow-unit-*' -newer "$stamp" -print0 2>/dev/null)
[ ${#units[@]} -gt 0 ] || exit 0

rel=$root/build/release
drive=$root/build/fuzz/ulm-fuzz-release
log=$root/build/fuzz/release-drive.log
if [ ! -f "$rel/CMakeCache.txt" ]; then
  say "no release tree in $rel (./ulm setup makes it): ${#units[@]} slow units left unjudged in $artifacts"
  exit 1
fi
if ! cmake --build "$rel" --target ulmeck ulmhost -j"${ULM_JOBS:-2}" >"$log" 2>&1; then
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

out=$(mktemp)
trap 'rm -f "$out"' EXIT
fast=$artifacts/slow-under-sanitizers-only
mkdir -p "$fast"
rc=0 kept=0 worst=0
# The processor time (user and system) the release drive spends on an input,
# in ms: the best of up to three runs. Processor time, not the time on the
# clock, since other work on the machine stretches the latter.
release_ms() {
  local best= ms try t TIMEFORMAT='%3U %3S'
  for try in 1 2 3; do
    t=$( { time "$drive" -runs=1 "$1" >"$out" 2>&1; } 2>&1 ) || return 0
    grep -q '^Executed ' "$out" || return 0
    ms=$(awk '{printf "%d", ($1 + $2) * 1000}' <<<"$t")
    [ -n "$best" ] && [ "$best" -le "$ms" ] || best=$ms
    [ "$best" -ge "$slow_ms" ] || break
  done
  echo "$best"
}

for f in "${units[@]}"; do
  ms=$(release_ms "$f")
  if [ -z "$ms" ]; then
    say "the release drive did not finish $f: look at it"
    rc=1
  elif [ "$ms" -ge "$slow_ms" ]; then
    say "slow in release too ($ms ms of processor time$(reported "$f")): $f"
    rc=1
  else
    mv -f "$f" "$fast/"
    kept=$((kept + 1))
    [ "$ms" -le "$worst" ] || worst=$ms
  fi
done
[ $kept -eq 0 ] || say "$kept of ${#units[@]} inputs slow under the sanitizers take at most $worst ms of processor time in release" \
                       "(moved to $fast)"
exit $rc
