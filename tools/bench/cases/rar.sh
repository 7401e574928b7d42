#!/usr/bin/env bash
# RAR 2.9 and 5.0 extraction side by side with unar and bsdtar -x, on the
# largest samples of libarchive's test suite (no free tool writes RAR): a
# 230 MiB member of PPMd blocks turning into LZ blocks, 19 MiB of LZ blocks,
# and smaller 2.9 and 5.0 samples extracted 40 times a run. A peer that
# fails on a sample (bsdtar on the two large ones) is left out of that line.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
lat=$ULM_ROOT/.cache/libarchive-tests
if [ ! -d "$lat" ]; then
  echo "rar: libarchive's RAR test files are not in the cache (./ulm setup fetches them); skipped"
  exit 0
fi
dir=$ULM_BENCH_DIR/rar
mkdir -p "$dir"

ours() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract "$1" "$dir/ours" >/dev/null; }
peer_unar() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && unar -q -f -D -o "$dir/peer" "$1" >/dev/null; }
peer_bsdtar() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && (cd "$dir/peer" && bsdtar -xf "$1"); }
repeat() { local f=$1 a; shift; for a in $(seq 40); do "$f" "$@"; done; }
export -f ours peer_unar peer_bsdtar repeat
export dir ULM_CLI

# compare ARCHIVE PEER LABEL [repeat]: the peer's files must match ours before both are timed.
compare() {
  command -v "${2#peer_}" >/dev/null || { echo "rar: ${2#peer_} is not installed; $3 skipped"; return; }
  ours "$1"
  if ! "$2" "$1" 2>/dev/null; then echo "rar: ${2#peer_} fails on $(basename "$1"); $3 skipped"; return; fi
  if ! diff -r "$dir/ours" "$dir/peer" >/dev/null; then echo "rar: $2 differs on $(basename "$1")" >&2; exit 1; fi
  side_by_side "$3 ($2)" "${4:-} $2 '$1'" "${4:-} ours '$1'"
}
for peer in peer_unar peer_bsdtar; do
  compare "$lat/test_read_format_rar_ppmd_lzss_conversion.rar" $peer "RAR 2.9 PPMd and LZ, 230 MiB"
  compare "$lat/test_read_format_rar_multi_lzss_blocks.rar" $peer "RAR 2.9 LZ, 19 MiB"
  compare "$lat/test_read_format_rar_binary_data.rar" $peer "RAR 2.9 LZ and filters, 1 MiB x40" repeat
  compare "$lat/test_read_format_rar5_multiple_files_solid.rar" $peer "RAR 5.0 solid x40" repeat
  compare "$lat/test_read_format_rar5_arm.rar" $peer "RAR 5.0 ARM filter x40" repeat
done
