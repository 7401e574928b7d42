#!/usr/bin/env bash
# bzip2 files of many small streams, what pbzip2 and lbzip2 write for small
# blocks or cat of many .bz2 files: 20,000 and 160,000 streams of a line or
# two of text each (level 1, as small streams come), extracted by the module
# and decoded by bzip2 -dc into the same tmpfs folder, in one run with the
# build before the speed work (tools/bench/before.sh), with the peak memory
# of each. Made once into the bench folder.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/bzip2-streams
mkdir -p "$dir"
scratch out "$dir/out"

# streams COUNT OUT: the text (OUT.txt) and its lines packed stream by stream.
streams() {
  python3 - "$@" <<'PY'
import bz2, random, sys
count, out = int(sys.argv[1]), sys.argv[2]
r = random.Random(count)
words = [''.join(r.choice('etaoinshrdlucmfwyp') for _ in range(r.randrange(2, 9))) for _ in range(3000)]
with open(out, 'wb') as packed, open(out + '.txt', 'wb') as text:
    for _ in range(count):
        line = (' '.join(r.choice(words) for _ in range(r.randrange(1, 12))) + '\n').encode()
        text.write(line)
        packed.write(bz2.compress(line, 1))
PY
}

for n in 20000 160000; do [ -s "$dir/lines-$n.bz2" ] || streams "$n" "$dir/lines-$n.bz2"; done

ours() { echo "rm -rf '$out/x' && mkdir -p '$out/x' && \$CLI extract '$1' '$out/x'"; }
peer() { echo "rm -rf '$out/x' && mkdir -p '$out/x' && bzip2 -dc '$1' > '$out/x/lines-$2'"; }

rm -rf "$out/x" && mkdir -p "$out/x" && "$ULM_CLI" extract "$dir/lines-20000.bz2" "$out/x" >/dev/null
cmp -s "$out/x/lines-20000" "$dir/lines-20000.bz2.txt" || { echo "bzip2-streams: our output differs" >&2; exit 1; }

race_header
for n in 20000 160000; do
  f=$dir/lines-$n.bz2
  race "bzip2, $n streams, $(( $(stat -c %s "$f") / 1000 )) kB" "rm -rf '$out/x'" "$(ours "$f")" \
    "bzip2 -dc" "$(peer "$f" "$n")"
done
