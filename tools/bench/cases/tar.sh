#!/usr/bin/env bash
# TAR extraction to disk: a ~200 MB archive of mixed files and one of 20,000
# small files, GNU tar and ulm side by side (peer time over ours, median of 5).
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/tar
mkdir -p "$dir"

# tree_tar NAME: unless NAME.tar is there, fills the folder NAME with the
# Python program on standard input and archives it with GNU tar.
tree_tar() {
  if [ -f "$dir/$1.tar" ]; then return; fi
  rm -rf "$dir/$1" && mkdir -p "$dir/$1"
  python3 - "$dir/$1"
  tar -cf "$dir/$1.tar" -C "$dir/$1" .
  rm -rf "$dir/$1"
}

tree_tar mixed <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(6)
words = [b'archive', b'member', b'header', b'block', b'tape', b'name', b'size', b'data', b'\n']
total, i = 0, 0
while total < 200 * 1024 * 1024:
    kind = i % 4
    size = rnd.choice([4096, 65536, 1 << 20, 8 << 20])
    if kind == 0:
        data = rnd.randbytes(size)
    elif kind == 1:
        data = b' '.join(rnd.choice(words) for _ in range(size // 6))[:size]
    elif kind == 2:
        data = bytes(size)
    else:
        data = bytes(range(256)) * (size // 256)
    sub = os.path.join(root, 'd%02d' % (i % 16))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, 'f%05d.bin' % i), 'wb') as f:
        f.write(data)
    total += size
    i += 1
PY
tree_tar small <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
for i in range(20000):
    sub = os.path.join(root, 'd%03d' % (i // 500))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, 'small%05d.txt' % i), 'wb') as f:
        f.write(rnd.randbytes(rnd.randint(100, 4000)))
PY

runs=$dir/runs
rm -rf "$runs" && mkdir -p "$runs"
out=$runs/out
export runs out

for name in mixed small; do
  f=$dir/$name.tar
  read -r peer mine < <(interleaved "rm -rf '$out' && mkdir -p '$out'" \
    "tar -xf '$f' -C '$out'" "'$ULM_CLI' extract '$f' '$out'")
  ratio "tar extract $name ($(du -m "$f" | cut -f1) MB)" "$peer" "$mine"
  memory "  peak memory" \
    "$(peak_kb tar -xf "$f" -C "$(mktemp -d -p "$runs")")" \
    "$(peak_kb "$ULM_CLI" extract "$f" "$(mktemp -d -p "$runs")")"
  rm -rf "$runs" && mkdir -p "$runs"
done
rm -rf "$runs"
