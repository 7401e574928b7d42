#!/usr/bin/env bash
# run.sh SECONDS: runs the libFuzzer target built in build/fuzz for SECONDS
# over a corpus seeded from every test fixture. The corpus and the crash
# artifacts stay in build/fuzz (git-ignored). A crash leaves its input in
# build/fuzz/artifacts/; make it a regression fixture under
# tests/fixtures/fuzz/, named after the fault (see tests/core/handle_fuzz_fixtures_test.cpp).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
secs=${1:-60}
work=$root/build/fuzz
bin=$work/ulm-fuzz
corpus=$work/corpus
artifacts=$work/artifacts
[ -x "$bin" ] || { echo "run.sh: $bin is missing: build it with ./ulm fuzz" >&2; exit 2; }
mkdir -p "$corpus" "$artifacts"

# Seeds: every fixture below 1 MiB, named by its content so reruns add nothing twice.
if [ -d "$root/tests/fixtures" ]; then
  find "$root/tests/fixtures" -type f -size -1024k -print0 |
    while IFS= read -r -d '' f; do
      name=$(sha1sum "$f" | cut -c1-40)
      [ -e "$corpus/$name" ] || cp "$f" "$corpus/$name"
    done
fi
[ -n "$(ls -A "$corpus")" ] || printf 'ulm' >"$corpus/seed"
echo "run.sh: fuzzing for ${secs}s over $(ls "$corpus" | wc -l) corpus inputs" >&2

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
rc=0
"$bin" -max_total_time="$secs" -timeout=30 -rss_limit_mb=4096 -max_len=1048576 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" || rc=$?
if [ $rc -ne 0 ]; then
  echo "run.sh: the fuzzer stopped with $rc; inputs in $artifacts" >&2
fi
exit $rc
