#!/usr/bin/env bash
# coverage.sh [FAMILY] SECONDS [LIBFUZZER-FLAG...]: what a fuzz run reaches.
# Runs the fuzz target for SECONDS as run.sh does (the whole module, or
# FAMILY), from a fresh corpus of the seeds alone, so that two trees compare
# on the same start; then runs its final corpus once through the same target
# built with clang's source-based coverage (build/fuzz-cov) and prints, for
# every .cpp under src/, whether any of its regions ran and the share of its
# regions that did, then the total over src/. The table is kept in
# build/fuzz-cov/report[-FAMILY].tsv (file, reached yes/no, regions,
# regions run, %), the corpus and the profile beside it. Run it as
# `./ulm fuzz coverage [FAMILY] SECONDS`, which builds build/fuzz first.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
say() { echo "coverage: $*" >&2; }
export LC_ALL=C

family=
if [ $# -ge 1 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
  family=$1
  shift
fi
secs=${1:-300}
[ $# -ge 1 ] && shift
suffix=${family:+-$family}
dir=$root/build/fuzz-cov
work=$dir/run$suffix
report=$dir/report$suffix.tsv

# The coverage tree: the fuzz build's options, with the counters and their
# mapping to the sources.
flags="-fprofile-instr-generate -fcoverage-mapping"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  say "configuring $dir"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULM_FUZZ=ON -DULM_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
fi
say "building the coverage tree (log: $dir/build.log)"
cmake --build "$dir" --target ulm-fuzz -j"${ULM_JOBS:-2}" >"$dir/build.log" 2>&1 ||
  { grep -E 'error|Error' "$dir/build.log" | head -n 20 >&2; say "the coverage tree did not build"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
rc=0
ULM_FUZZ_WORK=$work bash "$here/run.sh" ${family:+"$family"} "$secs" "$@" || rc=$?
[ $rc -ne 2 ] || exit 2  # run.sh's usage errors: nothing was fuzzed
[ $rc -eq 0 ] || say "the fuzz run answered $rc (above); its corpus is measured all the same"

corpus=$work/corpus$suffix
say "replaying $(ls "$corpus" | wc -l) corpus inputs through the coverage tree"
rm -rf "$work/profiles"
mkdir -p "$work/profiles"
LLVM_PROFILE_FILE="$work/profiles/%p.profraw" ULM_FUZZ_FAMILY=$family \
  ASAN_OPTIONS=detect_leaks=0 "$dir/ulm-fuzz" -runs=0 -rss_limit_mb=4096 -artifact_prefix="$work/" "$corpus" \
  >"$work/replay.log" 2>&1 ||
  { tail -n 30 "$work/replay.log" >&2; say "the replay failed (log: $work/replay.log)"; exit 1; }
llvm-profdata merge -sparse "$work"/profiles/*.profraw -o "$work/coverage.profdata"

# Every .cpp under src/ gets a row, also one the binary maps no region of.
# (The names are taken from their src/ on: ccache may have compiled them by
# a relative path.)
llvm-cov export -summary-only -instr-profile="$work/coverage.profdata" "$dir/ulm-fuzz" |
  jq -r '.data[0].files[] | (.filename | capture("(^|/)src/(?<f>[^\\t]+\\.cpp)$").f) as $f
      | [$f, .summary.regions.count, .summary.regions.covered] | @tsv' |
  sort >"$work/mapped.tsv"
(cd "$root/src" && find . -name '*.cpp' | sed 's|^\./||' | sort) |
  join -t $'\t' -a 1 -e 0 -o 0,2.2,2.3 - "$work/mapped.tsv" |
  awk -F'\t' -v OFS='\t' '{print $1, ($3 > 0 ? "yes" : "no"), $2, $3, ($2 > 0 ? sprintf("%.1f", 100 * $3 / $2) : "-")}' \
  >"$report"

printf '%-52s %-8s %8s %8s %6s\n' file reached regions run % >&2
awk -F'\t' '{printf "%-52s %-8s %8d %8d %6s\n", $1, $2, $3, $4, $5}' "$report" >&2
awk -F'\t' '{n += $3; c += $4; if ($2 == "no") z++} END {
  printf "src/*.cpp: %d files, %d reached by no input; regions %d of %d run, %.1f%%\n", NR, z, c, n, 100 * c / n}' \
  "$report" >&2
say "the table: $report; the corpus: $corpus"
exit $rc
