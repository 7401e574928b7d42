#!/usr/bin/env bash
# Cabinet extraction side by side with cabextract: a large MSZIP cabinet made
# with gcab, a large LZX cabinet made with the fixture maker's LZX encoder
# (program files, so the call translation has work), and the LZX / Quantum /
# MSZIP cabinet of libmspack's test files (tiny, so each timed run extracts it
# 200 times).
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/cab
mkdir -p "$dir"

big=$dir/big-mszip.cab
if [ ! -f "$big" ]; then
  src=$dir/src
  rm -rf "$src" && mkdir -p "$src"
  # Text-like and binary-like data that deflate packs to about a half.
  for i in 0 1 2 3; do
    { seq 1 1500000; head -c 24M /dev/urandom | base64; } > "$src/text$i.txt"
    head -c 16M /dev/urandom > "$src/noise$i.bin"
  done
  (cd "$src" && gcab -c -z "$big" -- *) >/dev/null
  rm -rf "$src"
fi

lzx=$dir/big-lzx.cab
if [ ! -f "$lzx" ]; then
  src=$dir/lzxsrc
  rm -rf "$src" && mkdir -p "$src"
  # About 24 MiB: program files and text; the encoder does ~0.5 MiB/s.
  total=0
  for f in $(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size +1M -size -6M | sort); do
    [ "$total" -gt $((20 << 20)) ] && break
    cp "$f" "$src/"
    total=$((total + $(stat -c %s "$f")))
  done
  seq 1 800000 > "$src/numbers.txt"
  python3 "$ULM_ROOT/tests/fixtures/cab/lzxcab.py" "$lzx" 21 65536 "$src"/*
  rm -rf "$src"
fi

ours() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract "$1" "$dir/ours" >/dev/null; }
peer() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && cabextract -q -d "$dir/peer" "$1" >/dev/null; }
export -f ours peer
export dir ULM_CLI

# compare CABINET LABEL: both sides must give the same files before they are timed.
compare() {
  ours "$1"; peer "$1"
  if ! diff -r "$dir/ours" "$dir/peer" >/dev/null; then echo "cab: outputs differ on $(basename "$1")" >&2; exit 1; fi
  side_by_side "$2, $(( $(stat -c %s "$1") >> 20 )) MiB" "peer '$1'" "ours '$1'"
}
compare "$big" "MSZIP cabinet"
compare "$lzx" "LZX cabinet"
# Peak memory of the MSZIP cabinet before the speed work (the build of
# tools/bench/before.sh, or the current host's fixed read-ahead window where
# that build is missing) and now.
if [ -n "${ULM_CLI_BEFORE:-}" ]; then before_cli=("$ULM_CLI_BEFORE"); else before_cli=(env ULM_HOST_READ_AHEAD=fixed "$ULM_CLI"); fi
memory "MSZIP cabinet: peak memory, before" "$(peak_kb cabextract -q -d "$dir/peer" "$big")" \
  "$(rm -rf "$dir/ours"; mkdir -p "$dir/ours"; peak_kb "${before_cli[@]}" extract "$big" "$dir/ours")"
memory "MSZIP cabinet: peak memory, now" "$(peak_kb cabextract -q -d "$dir/peer" "$big")" \
  "$(rm -rf "$dir/ours"; mkdir -p "$dir/ours"; peak_kb "$ULM_CLI" extract "$big" "$dir/ours")"

small=$ULM_ROOT/.cache/libmspack-tests/test_files/cabd/mszip_lzx_qtm.cab
if [ -f "$small" ]; then
  loop='for i in $(seq 200); do '
  side_by_side "LZX+Quantum+MSZIP peer cabinet x200" "${loop}peer '$small'; done" "${loop}ours '$small'; done"
fi
