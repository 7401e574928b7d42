#!/usr/bin/env bash
# Inno Setup: a ~100 MB installer of mixed files (words, program code,
# numbers, noise) in one LZMA solid chunk, written by the test builder (the
# test binary with ULM_INNO_BENCH_SRC/OUT set) and checked with innoextract -t,
# extracted to disk by the module and by innoextract side by side. Prints the
# speed ratio (innoextract's time over ours, median of 5).
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
work=$ULM_BENCH_DIR/inno
mkdir -p "$work"
command -v innoextract >/dev/null || { echo "inno: innoextract is not installed; skipped"; exit 0; }

if [ ! -d "$work/mixed" ]; then
  python3 "$ULM_ROOT/tools/bench/mixed_tree.py" "$work/mixed.tmp" 39 100
  mv "$work/mixed.tmp" "$work/mixed"
fi

f=$work/solid-lzma.exe
if [ ! -s "$f" ]; then
  tests=$ULM_ROOT/build/release/ulmeck_tests
  [ -x "$tests" ] || cmake --build "$ULM_ROOT/build/release" -j2 --target ulmeck_tests >/dev/null
  ULM_INNO_BENCH_SRC=$work/mixed ULM_INNO_BENCH_OUT=$f.tmp \
    "$tests" --gtest_filter=InnoBenchInput.* >/dev/null
  innoextract -t -q "$f.tmp" >"$work/test.log" 2>&1 || { cat "$work/test.log" >&2; echo "inno: innoextract -t refuses the installer" >&2; exit 1; }
  mv "$f.tmp" "$f"
fi

out=$work/out
ours() { rm -rf "$out" && mkdir -p "$out" && "$ULM_CLI" extract --type 39 "$1" "$out" >/dev/null; }
peer() { rm -rf "$out" && mkdir -p "$out" && innoextract -e -q -d "$out" "$1" >/dev/null; }
export -f ours peer
export ULM_CLI out

ours "$f"
for p in "$work"/mixed/*; do
  cmp -s "$p" "$out/$(basename "$p")" || { echo "inno: our $(basename "$p") differs from the input" >&2; exit 1; }
done
printf 'solid-lzma: %d MB in %s (%d MB)\n' $(( $(du -sb "$work/mixed" | cut -f1) / 1000000 )) "$(basename "$f")" \
  $(( $(stat -c %s "$f") / 1000000 ))
side_by_side "~100 MB LZMA solid: innoextract -e vs ulm extract" "peer '$f'" "ours '$f'"
rm -rf "$out"
