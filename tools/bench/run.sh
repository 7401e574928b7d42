#!/usr/bin/env bash
# ./ulm bench [CASE...]: runs every benchmark case (tools/bench/cases/*.sh), or
# the ones named. Each case times our module side by side with its peer tool in
# one run and prints speed ratios (peer time over ours, median of 5 runs).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ULM_ROOT=$root ULM_CLI=$root/build/release/ulm-cli ULM_BENCH_DIR=${ULM_BENCH_DIR:-$root/.bench}
mkdir -p "$ULM_BENCH_DIR"
free_kb=$(df -Pk "$ULM_BENCH_DIR" | awk 'NR==2 {print $4}')
if [ "$free_kb" -lt $((3 * 1024 * 1024)) ]; then
  echo "bench: fewer than 3 GiB free in $ULM_BENCH_DIR; not running" >&2
  exit 1
fi
source "$root/tools/bench/lib.sh"
source "$root/tools/bench/before.sh"
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  for f in "$root"/tools/bench/cases/*.sh; do [ -f "$f" ] && cases+=("$(basename "$f" .sh)"); done
fi
for c in "${cases[@]}"; do
  echo "== $c"
  # What ./ulm bench names while a case runs long.
  echo "bench: running $c" >&2
  bash "$root/tools/bench/cases/$c.sh"
done
