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
  python3 - "$work/mixed.tmp" <<'PY'
import os, random, sys
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
r = random.Random(33)
vocab = [''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randrange(2, 11))) for _ in range(8000)]
code = bytearray()
for d in ('/usr/bin', '/usr/lib/x86_64-linux-gnu'):
    for name in sorted(os.listdir(d)):
        p = os.path.join(d, name)
        if os.path.isfile(p) and not os.path.islink(p) and len(code) < 32_000_000:
            code += open(p, 'rb').read()[:1_500_000]
for part in range(8):
    with open(os.path.join(root, f'part{part}.bin'), 'wb') as out:
        out.write(' '.join(r.choice(vocab) for _ in range(900_000)).encode()[:5_000_000])
        out.write(code[part * 4_000_000:(part + 1) * 4_000_000])
        out.write(','.join(str(i * 2654435761 % 4294967291) for i in range(300_000)).encode()[:2_500_000])
        out.write(r.randbytes(1_000_000))
for i in range(200):
    n = r.randrange(200, 20_000)
    open(os.path.join(root, f'small{i:03d}.txt'), 'w').write(' '.join(r.choice(vocab) for _ in range(n // 6)))
PY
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
