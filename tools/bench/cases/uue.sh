#!/usr/bin/env bash
# Uuencoded files of 5,000 to 40,000 blocks that lost their end lines: each
# block ends where the next begin line starts, so the bytes written and the
# time grow as the file does (a block decoded on through the blocks behind it
# makes both grow as the square of the file). Prints per size the file's
# size, the bytes extracted and the median wall time of 5 runs of ours; with
# ULM_CLI_BEFORE set (before.sh, or any other build's ulm-cli), the same of
# that build, the two sides run in turn so a slow spell of the machine falls
# on both. A side whose median passed 10 s is not run at the larger sizes.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
work=$ULM_BENCH_DIR/uue
mkdir -p "$work"

# One block as uuencode writes it (12 bytes of data), its end line dropped,
# repeated under names of its own.
if [ ! -s "$work/block.uue" ]; then
  head -c 12 /dev/urandom > "$work/block.bin"
  (cd "$work" && uuencode block.bin block.bin | sed '/^end$/d' > block.uue)
fi
for n in 5000 10000 20000 40000; do
  [ -s "$work/blocks-$n.uue" ] && continue
  python3 - "$work/block.uue" "$n" "$work/blocks-$n.uue" <<'PY'
import sys
block = open(sys.argv[1], 'rb').read()
head, body = block.split(b'\n', 1)
with open(sys.argv[3], 'wb') as f:
    for i in range(int(sys.argv[2])):
        f.write(head.replace(b'block.bin', b'b%d.bin' % i) + b'\n' + body)
PY
done

if [ -d /dev/shm ] && [ -w /dev/shm ]; then out=$(mktemp -d -p /dev/shm ulm-bench.XXXXXX); else out=$work/out; fi
trap 'rm -rf "$out"' EXIT
# run CLI FILE: extracts FILE into a fresh folder (every member ends in
# damage, so the exit status is 1).
run() { rm -rf "$out/x" && mkdir -p "$out/x" && "$1" extract "$2" "$out/x" >/dev/null 2>&1 || true; }

sides=(now)
declare -A cli=([now]=$ULM_CLI)
if [ -n "${ULM_CLI_BEFORE:-}" ]; then sides=(before now); cli[before]=$ULM_CLI_BEFORE; fi
declare -A stopped=()
printf '%-8s %8s  %-6s %14s %9s\n' blocks "file KB" side "bytes written" seconds
for n in 5000 10000 20000 40000; do
  f=$work/blocks-$n.uue
  declare -A times=() bytes=()
  for _ in 1 2 3 4 5; do
    for s in "${sides[@]}"; do
      [ -n "${stopped[$s]:-}" ] && continue
      sync
      t0=$(date +%s.%N); run "${cli[$s]}" "$f"; t1=$(date +%s.%N)
      times[$s]+="$(echo "$t1 - $t0" | bc -l) "
      bytes[$s]=$(bytes_in "$out/x")
    done
  done
  for s in "${sides[@]}"; do
    if [ -z "${times[$s]:-}" ]; then
      printf '%-8s %8s  %-6s %14s %9s\n' "$n" $(( $(stat -c %s "$f") / 1000 )) "$s" - "(not run)"
      continue
    fi
    t=$(printf '%s\n' ${times[$s]} | sort -g | sed -n 3p)
    printf '%-8s %8s  %-6s %14s %9.3f\n' "$n" $(( $(stat -c %s "$f") / 1000 )) "$s" "${bytes[$s]}" "$t"
    if [ "$(echo "$t > 10" | bc -l)" = 1 ]; then stopped[$s]=1; fi
  done
  unset times bytes
done
