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
  python3 - "$work/mixed.tmp" <<'PY'
import os, random, sys
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
r = random.Random(39)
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
for i in range(100):
    n = r.randrange(200, 20_000)
    open(os.path.join(root, f'small{i:03d}.txt'), 'w').write(' '.join(r.choice(vocab) for _ in range(n // 6)))
PY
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
