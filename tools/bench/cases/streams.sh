#!/usr/bin/env bash
# One-member streams: ~100 MB of mixed data as .gz, .bz2 and .xz, each
# extracted through the module and decoded by its own tool into the same
# folder, side by side in one run. Prints the speed ratios (tool time over
# ours, median of 5) and the peak memory of each side.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
work=$ULM_BENCH_DIR/streams
mkdir -p "$work"
src=$work/mixed.bin

# Mixed data, made once: text, program code, numbers and a little noise.
if [ ! -s "$src" ]; then
  python3 - "$src" <<'PY'
import os, random, sys
r = random.Random(100)
words = [''.join(r.choice('etaoinshrdlucmfwyp') for _ in range(r.randrange(2, 10))) for _ in range(5000)]
with open(sys.argv[1], 'wb') as out:
    code = b''
    for d in ('/usr/bin', '/usr/lib/x86_64-linux-gnu'):
        for name in sorted(os.listdir(d)):
            p = os.path.join(d, name)
            if os.path.isfile(p) and not os.path.islink(p) and len(code) < 30_000_000:
                code += open(p, 'rb').read()[:2_000_000]
    for part in range(10):
        out.write(' '.join(r.choice(words) for _ in range(700_000)).encode()[:4_000_000])
        out.write(code[part * 3_000_000:(part + 1) * 3_000_000])
        out.write('\n'.join(str(i * 7919 % 1000003) for i in range(part * 250_000, (part + 1) * 250_000)).encode()[:2_000_000])
        out.write(r.randbytes(1_000_000))
PY
fi
[ -s "$src.gz" ] || gzip -6 -c "$src" > "$src.gz"
[ -s "$src.bz2" ] || bzip2 -9 -c "$src" > "$src.bz2"
[ -s "$src.xz" ] || xz -6 -T1 -c "$src" > "$src.xz"
printf 'input: %d MB of mixed data\n' $(( $(stat -c %s "$src") / 1000000 ))

out=$work/out
ours() { rm -rf "$out" && mkdir -p "$out" && "$ULM_CLI" extract "$1" "$out" >/dev/null; }
peer() { rm -rf "$out" && mkdir -p "$out" && "${@:2}" "$1" > "$out/mixed.bin"; }
export -f ours peer
export ULM_CLI out

for c in "gz|gzip -dc" "bz2|bzip2 -dc" "xz|xz -T1 -dc"; do
  ext=${c%%|*}
  tool=${c#*|}
  f=$src.$ext
  ours "$f"
  cmp -s "$src" "$out/mixed.bin" || { echo "$ext: our output differs from the input" >&2; exit 1; }
  side_by_side "$ext: $tool vs ulm extract" "peer '$f' $tool" "ours '$f'"
  memory "$ext: peak memory" \
    "$(peak_kb bash -c "$tool '$f' > /dev/null")" "$(peak_kb "$ULM_CLI" extract "$f" "$out")"
done
rm -rf "$out"

# The stream decompressor from the command line: its input is now fed a
# window at a time, so the peak stays flat whatever the input's size; before
# the speed work (the build of tools/bench/before.sh) it read the whole input.
if [ -n "${ULM_CLI_BEFORE:-}" ]; then
  memory "gz: ulm decompress peak memory, before (gzip -dc as peer)" \
    "$(peak_kb bash -c "gzip -dc '$src.gz' > /dev/null")" "$(peak_kb "$ULM_CLI_BEFORE" decompress gzip "$src.gz" "$work/decompressed")"
fi
memory "gz: ulm decompress peak memory, now (gzip -dc as peer)" \
  "$(peak_kb bash -c "gzip -dc '$src.gz' > /dev/null")" "$(peak_kb "$ULM_CLI" decompress gzip "$src.gz" "$work/decompressed")"
rm -f "$work/decompressed"
