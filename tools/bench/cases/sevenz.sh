#!/usr/bin/env bash
# 7-Zip: a ~100 MB LZMA2 archive of mixed data and a solid archive of 10,000
# small files, each extracted to disk by the module and by 7zz with one
# thread (the module starts none), side by side in one run. Prints the speed
# ratios (7zz's time over ours, median of 5) and the peak memory of each side.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
work=$ULM_BENCH_DIR/sevenz
mkdir -p "$work"

# Inputs, made once: mixed data (words, program code, numbers, noise) in a
# few large files, and 10,000 small text and binary files.
if [ ! -s "$work/mixed.7z" ]; then
  rm -rf "$work/mixed"
  python3 "$ULM_ROOT/tools/bench/mixed_tree.py" "$work/mixed" 2024 0
  (cd "$work/mixed" && 7zz a -bd -bso0 -bsp0 -m0=LZMA2 -mx=5 "$work/mixed.7z" .)
fi
if [ ! -s "$work/small.7z" ]; then
  rm -rf "$work/small"
  python3 - "$work/small" <<'PY'
import os, random, sys
root = sys.argv[1]
r = random.Random(7)
words = [''.join(r.choice('etaoinshrdlu') for _ in range(r.randrange(3, 9))) for _ in range(3000)]
for i in range(10_000):
    d = os.path.join(root, f'd{i // 500:02d}')
    os.makedirs(d, exist_ok=True)
    n = r.randrange(200, 12_000)
    if i % 5 == 0:
        data = r.randbytes(n // 4) * 4
    else:
        data = ' '.join(r.choice(words) for _ in range(n // 6)).encode()
    open(os.path.join(d, f'f{i:05d}.dat'), 'wb').write(data)
PY
  (cd "$work/small" && 7zz a -bd -bso0 -bsp0 -ms=on "$work/small.7z" .)
fi

out=$work/out
ours() { rm -rf "$out" && mkdir -p "$out" && "$ULM_CLI" extract "$1" "$out" >/dev/null; }
peer() { rm -rf "$out" && mkdir -p "$out" && 7zz x -bd -bso0 -bsp0 -mmt=1 -y -o"$out" "$1" >/dev/null; }
export -f ours peer
export ULM_CLI out

for c in "mixed|~100 MB LZMA2, mixed data" "small|10,000 small files, solid"; do
  name=${c%%|*}
  label=${c#*|}
  f=$work/$name.7z
  ours "$f"
  diff -r -q "$work/$name" "$out" >/dev/null || { echo "$name: our output differs from the input" >&2; exit 1; }
  printf '%s: %d MB in %s\n' "$name" $(( $(du -sb "$work/$name" | cut -f1) / 1000000 )) "$(basename "$f")"
  side_by_side "$label: 7zz x -mmt=1 vs ulm extract" "peer '$f'" "ours '$f'"
  memory "$name: peak memory" \
    "$(peak_kb 7zz x -bd -bso0 -bsp0 -mmt=1 -y -o"$out" "$f")" "$(peak_kb "$ULM_CLI" extract "$f" "$out")"
done
rm -rf "$out"
