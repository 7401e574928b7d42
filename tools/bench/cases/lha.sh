#!/usr/bin/env bash
# ARJ and LZH extraction side by side with arj and jlha: large archives of
# text and program files (ARJ methods 1 and 4, LZH -lh5- and -lh7-), and the
# main-header scan of a file whose first 500 KB hold 60 EA marks that are not
# headers (listed, with its stub, 50 times a run).
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/lha
mkdir -p "$dir"

src=$dir/src
if [ ! -d "$src" ]; then
  mkdir -p "$src"
  total=0
  for f in $(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size +1M -size -6M | sort); do
    [ "$total" -gt $((16 << 20)) ] && break
    cp "$f" "$src/"
    total=$((total + $(stat -c %s "$f")))
  done
  seq 1 1500000 > "$src/numbers.txt"
fi
for m in 1 4; do
  [ -f "$dir/m$m.arj" ] || (cd "$src" && arj a -m$m -y "$dir/m$m.arj" ./* >/dev/null)
done
for m in 5 7; do
  [ -f "$dir/lh$m.lzh" ] || (cd "$src" && jlha a2o${m}q "$dir/lh$m.lzh" ./* >/dev/null)
done
scan=$dir/scan.arj
if [ ! -f "$scan" ]; then
  python3 - "$scan" <<'PY'
import sys
b = bytearray(b'\x60\xEA\x10\x00' + bytes(12)) * (500000 // 16)
open(sys.argv[1], 'wb').write(bytes(b))
PY
  cat "$dir/m1.arj" >> "$scan"
fi

ours() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract "$1" "$dir/ours" >/dev/null; }
peer_arj() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && (cd "$dir/peer" && arj e -y "$1" >/dev/null); }
peer_lha() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && (cd "$dir/peer" && jlha xq "$1" >/dev/null); }
export -f ours peer_arj peer_lha
export dir ULM_CLI

# compare ARCHIVE PEER LABEL: both sides must give the same files before they are timed.
compare() {
  ours "$1"; "$2" "$1"
  if ! diff -r "$dir/ours" "$dir/peer" >/dev/null; then echo "lha: outputs differ on $(basename "$1")" >&2; exit 1; fi
  side_by_side "$3, $(( $(stat -c %s "$1") >> 20 )) MiB" "$2 '$1'" "ours '$1'"
}
compare "$dir/m1.arj" peer_arj "ARJ method 1"
compare "$dir/m4.arj" peer_arj "ARJ method 4"
compare "$dir/lh5.lzh" peer_lha "LZH -lh5-"
compare "$dir/lh7.lzh" peer_lha "LZH -lh7-"
loop='for i in $(seq 50); do '
side_by_side "ARJ list behind 500 KB of false marks x50" "${loop}arj l '$scan' >/dev/null; done" \
  "${loop}'$ULM_CLI' list '$scan' >/dev/null; done"
