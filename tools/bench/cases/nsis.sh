#!/usr/bin/env bash
# NSIS installers: ~100 MB of mixed files (words, program code, numbers,
# noise) packed by makensis with zlib, bzip2 and LZMA, solid and not, each
# extracted by the module and by 7zz with one thread, side by side.
# Prints the speed ratios (7zz's time over ours, median of 5 interleaved runs).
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

# Outputs go to tmpfs where there is one, so the disk's writeback does not
# decide; the two sides run in turn (interleaved), so a slow spell of the
# machine falls on both.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then out=$(mktemp -d -p /dev/shm ulm-bench.XXXXXX); else out=$work/out; fi
trap 'rm -rf "$out"' EXIT
ours() { "$ULM_CLI" extract "$1" "$out/x" >/dev/null; }
peer() { 7zz x -bd -bso0 -bsp0 -mmt=1 -y -o"$out/x" "$1" >/dev/null; }
export -f ours peer
export ULM_CLI out

for m in zlib bzip2 lzma; do
  for name in $m $m-solid; do
    f=$work/$name.exe
    rm -rf "$out/x" && ours "$f"
    # Our names keep the installer's own $INSTDIR code as a directory.
    diff -r -q "$work/mixed" "$out"/x/*/ >/dev/null || { echo "$name: our output differs from the input" >&2; exit 1; }
    read -r t_peer t_ours < <(interleaved "rm -rf '$out/x'" "peer '$f'" "ours '$f'")
    ratio "$name: 7zz x -mmt=1 vs ulm extract" "$t_peer" "$t_ours"
  done
done
