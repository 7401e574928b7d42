#!/usr/bin/env bash
# Windows Installer extraction side by side with 7zz: a package holding one
# ~100 MB stream (FAT chains) and one holding 1,000 small streams (the
# mini-stream), both made with msibuild. 7zz also writes the tables and the
# summary information, which are not members here; only the carried streams
# are compared.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/msi
mkdir -p "$dir"
summary=(-s bench ulmeck ";1033" "{6C1D21D4-2F3B-4E52-9D0B-5A07E1C0A047}")

big=$dir/big.msi
if [ ! -f "$big" ]; then
  head -c 100000000 /dev/urandom > "$dir/big.bin"
  msibuild "$big" "${summary[@]}" && msibuild "$big" -a big.bin "$dir/big.bin"
  rm -f "$dir/big.bin"
fi
many=$dir/many.msi
if [ ! -f "$many" ]; then
  src=$dir/src
  rm -rf "$src" && mkdir -p "$src"
  python3 - "$src" <<'PY'
import random, sys
r = random.Random(1)
for i in range(1000):
    open("%s/f%04d" % (sys.argv[1], i), "wb").write(bytes(r.randrange(256) for _ in range(r.randrange(10, 3000))))
PY
  args=()
  for f in "$src"/*; do args+=(-a "$(basename "$f")" "$f"); done
  msibuild "$many" "${summary[@]}" && msibuild "$many" "${args[@]}"
  rm -rf "$src"
fi

ours() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract "$1" "$dir/ours" >/dev/null; }
peer() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && 7zz x -y -o"$dir/peer" "$1" >/dev/null; }
export -f ours peer
export dir ULM_CLI

compare() {
  ours "$1"; peer "$1"
  for f in "$dir/ours"/*; do
    if ! cmp -s "$f" "$dir/peer/$(basename "$f")"; then echo "msi: outputs differ on $(basename "$1")" >&2; exit 1; fi
  done
  side_by_side "$2, $(( $(stat -c %s "$1") >> 20 )) MiB" "peer '$1'" "ours '$1'"
}
compare "$big" "one 100 MB stream"
compare "$many" "1,000 small streams"
