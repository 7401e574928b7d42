#!/usr/bin/env bash
# XAR side by side with bsdtar: extraction of a large zlib-encoded archive,
# and the listing of an archive of 50,000 small files (its table of contents
# is some 20 MiB of XML, so the listing times the XML reader).
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/xar
mkdir -p "$dir"

big=$dir/big-gzip.xar
if [ ! -f "$big" ]; then
  src=$dir/src
  rm -rf "$src" && mkdir -p "$src"
  for i in 0 1 2 3; do
    { seq 1 1500000; head -c 24M /dev/urandom | base64; } > "$src/text$i.txt"
    head -c 16M /dev/urandom > "$src/noise$i.bin"
  done
  (cd "$src" && bsdtar --format=xar --options xar:compression=gzip -cf "$big" .)
  rm -rf "$src"
fi

many=$dir/many-files.xar
if [ ! -f "$many" ]; then
  src=$dir/many
  rm -rf "$src" && mkdir -p "$src"
  (cd "$src" && for d in $(seq 1 50); do mkdir "d$d"; for f in $(seq 1 1000); do echo "$d $f" > "d$d/f$f"; done; done)
  (cd "$src" && bsdtar --format=xar --options xar:compression=none -cf "$many" .)
  rm -rf "$src"
fi

ours() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract "$1" "$dir/ours" >/dev/null; }
peer() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && bsdtar -xf "$1" -C "$dir/peer"; }
export -f ours peer
export dir ULM_CLI

ours "$big"; peer "$big"
if ! diff -r "$dir/ours" "$dir/peer" >/dev/null; then echo "xar: outputs differ" >&2; exit 1; fi
side_by_side "XAR zlib extraction, $(( $(stat -c %s "$big") >> 20 )) MiB" "peer '$big'" "ours '$big'"
side_by_side "XAR listing of 50,000 files" "bsdtar -tf '$many' >/dev/null" "'$ULM_CLI' list '$many' >/dev/null"
