#!/usr/bin/env bash
# NSIS installers: ~100 MB of mixed files (words, program code, numbers,
# noise) packed by makensis with zlib, bzip2 and LZMA, solid and not, each
# extracted to disk by the module and by 7zz with one thread, side by side.
# Prints the speed ratios (7zz's time over ours, median of 5).
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
work=$ULM_BENCH_DIR/nsis
mkdir -p "$work"

if [ ! -d "$work/mixed" ]; then
  python3 "$ULM_ROOT/tools/bench/mixed_tree.py" "$work/mixed.tmp" 33 200
  mv "$work/mixed.tmp" "$work/mixed"
fi

for m in zlib bzip2 lzma; do
  for solid in 0 1; do
    name=$m$([ $solid = 1 ] && echo -solid || true)
    [ -s "$work/$name.exe" ] && continue
    cat > "$work/$name.nsi" <<NSI
Unicode false
SetCompressor $([ $solid = 1 ] && echo /SOLID || true) $m
OutFile "$work/$name.exe"
InstallDir "\$TEMP\\bench"
RequestExecutionLevel user
Section
SetOutPath "\$INSTDIR"
File "$work\\mixed\\*"
SectionEnd
NSI
    makensis -V1 "$work/$name.nsi" >/dev/null
  done
done

out=$work/out
ours() { rm -rf "$out" && mkdir -p "$out" && "$ULM_CLI" extract "$1" "$out" >/dev/null; }
peer() { rm -rf "$out" && mkdir -p "$out" && 7zz x -bd -bso0 -bsp0 -mmt=1 -y -o"$out" "$1" >/dev/null; }
export -f ours peer
export ULM_CLI out

for m in zlib bzip2 lzma; do
  for name in $m $m-solid; do
    f=$work/$name.exe
    ours "$f"
    # Our names keep the installer's own $INSTDIR code as a directory.
    diff -r -q "$work/mixed" "$out"/*/ >/dev/null || { echo "$name: our output differs from the input" >&2; exit 1; }
    side_by_side "$name: 7zz x -mmt=1 vs ulm extract" "peer '$f'" "ours '$f'"
  done
done
rm -rf "$out"
