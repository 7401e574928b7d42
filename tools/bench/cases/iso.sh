#!/usr/bin/env bash
# ISO 9660 extraction side by side with 7zz and bsdtar: a Joliet image of
# 20,000 small files in 200 directories and four large files (about 300 MiB).
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/iso
mkdir -p "$dir"

img=$dir/big.iso
if [ ! -f "$img" ]; then
  src=$dir/src
  rm -rf "$src" && mkdir -p "$src"
  python3 - "$src" <<'PY'
import os, random, sys
root = sys.argv[1]
r = random.Random(9660)
for d in range(200):
    sub = os.path.join(root, f"dir{d:03d}")
    os.makedirs(sub)
    for i in range(100):
        with open(os.path.join(sub, f"file{i:03d}.txt"), "wb") as f:
            f.write(os.urandom(r.randrange(200, 6000)))
PY
  for i in 0 1 2 3; do head -c 64M /dev/urandom > "$src/big$i.bin"; done
  genisoimage -quiet -J -o "$img" "$src"
  rm -rf "$src"
fi

ours() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract "$img" "$dir/ours" --filter 2000 >/dev/null; }
p7z() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && 7zz x -y -o"$dir/peer" "$img" >/dev/null; }
ptar() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && bsdtar -x -C "$dir/peer" -f "$img"; }
export -f ours p7z ptar
export dir img ULM_CLI

ours; p7z
if ! diff -r "$dir/ours" "$dir/peer" >/dev/null; then echo "iso: outputs differ from 7zz" >&2; exit 1; fi
label="ISO image, $(( $(stat -c %s "$img") >> 20 )) MiB"
side_by_side "$label vs 7zz" "p7z" "ours"
if command -v bsdtar >/dev/null; then side_by_side "$label vs bsdtar" "ptar" "ours"; fi
