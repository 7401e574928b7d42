#!/usr/bin/env bash
# ZIP extraction against unzip, and our deflate decoder against zlib's inflate
# and libdeflate.
#  1. a ~100 MB deflate archive of mixed data, extracted to disk;
#  2. an archive of 10,000 small files, extracted to disk;
#  3. raw deflate streams of text, source code, programs and noise decoded in
#     memory (inflate_bench) by zlib, libdeflate and ours.
# Every figure: peer time / our time, median of 5 runs; and our peak memory.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
b=$ULM_BENCH_DIR/zip
mkdir -p "$b"
bench_bin=$ULM_ROOT/build/release/inflate_bench

# Inputs, made once: text (headers and docs), program code, noisy data.
if [ ! -f "$b/big.zip" ]; then
  rm -rf "$b/big" && mkdir -p "$b/big"
  find /usr/include /usr/share/doc -type f -size -2M 2>/dev/null | head -n 20000 | xargs cat 2>/dev/null | head -c 45000000 > "$b/big/text.dat" || true
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size -8M 2>/dev/null | xargs cat 2>/dev/null | head -c 45000000 > "$b/big/code.dat" || true
  python3 - "$b/big/noise.dat" <<'PY'
import random, sys
random.seed(7)
out = bytearray()
while len(out) < 12_000_000:
    if random.random() < 0.5:
        out += random.randbytes(random.randint(50, 400))
    else:
        out += bytes([random.randint(0, 255)]) * random.randint(10, 300)
open(sys.argv[1], "wb").write(out)
PY
  (cd "$b/big" && zip -q -6 "$b/big.zip" text.dat code.dat noise.dat)
fi
if [ ! -f "$b/small.zip" ]; then
  rm -rf "$b/small" && mkdir -p "$b/small"
  python3 - "$b/small" <<'PY'
import os, random, sys
random.seed(11)
root = sys.argv[1]
words = [w.encode() for w in "alpha beta gamma delta member archive extract file data zip".split()]
for d in range(100):
    os.makedirs(f"{root}/d{d:03}", exist_ok=True)
    for f in range(100):
        n = random.randint(200, 12000)
        body = b" ".join(random.choice(words) for _ in range(n // 6))[:n]
        open(f"{root}/d{d:03}/f{f:03}.txt", "wb").write(body)
PY
  (cd "$b/small" && zip -q -r -6 "$b/small.zip" .)
fi

extract_ours() { rm -rf "$b/out" && "$ULM_CLI" extract "$1" "$b/out" >/dev/null; }
extract_unzip() { rm -rf "$b/out" && unzip -q -o "$1" -d "$b/out"; }

for a in big small; do
  z=$b/$a.zip
  # Both must give the same files before anything is timed.
  extract_ours "$z"; mv "$b/out" "$b/ours"
  extract_unzip "$z"
  if ! diff -rq "$b/ours" "$b/out" >/dev/null; then
    echo "zip $a: our extraction differs from unzip's" >&2
    exit 1
  fi
  rm -rf "$b/ours"
  peer=$(median_time extract_unzip "$z")
  ours=$(median_time extract_ours "$z")
  ratio "extract $a.zip ($(du -m "$z" | cut -f1) MB) vs unzip" "$peer" "$ours"
  echo "  our peak memory: $(peak_kb "$ULM_CLI" extract "$z" "$b/out2") KiB"
  rm -rf "$b/out" "$b/out2"
done

# Listing many members against unzip -l, before the speed work (the build of
# tools/bench/before.sh: one fixed 64 KiB read-ahead window, so every jump
# between the directory and a local header re-reads it) and now (two windows
# that follow the access). Without that build, the current host's fixed
# window stands in for "before".
if [ -n "${ULM_CLI_BEFORE:-}" ]; then before_cli=("$ULM_CLI_BEFORE"); else before_cli=(env ULM_HOST_READ_AHEAD=fixed "$ULM_CLI"); fi
for n in 1000 10000 100000; do
  z=$b/list$n.zip
  [ -f "$z" ] || python3 - "$z" "$n" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr(f"d{i // 1000:03}/f{i:06}.txt", b"x" * (i % 50))
PY
  peer=$(median_time unzip -l "$z")
  before=$(median_time "${before_cli[@]}" list "$z")
  after=$(median_time "$ULM_CLI" list "$z")
  ratio "list $n members vs unzip -l, before" "$peer" "$before"
  ratio "list $n members vs unzip -l, after" "$peer" "$after"
done
reads() { strace -f -c -e trace=pread64 "$@" 2>&1 >/dev/null | awk '/pread64/ {print $4}'; }
if command -v strace >/dev/null; then
  rm -rf "$b/out"
  echo "  reads to extract small.zip ($(unzip -Z1 "$b/small.zip" | wc -l) entries):" \
    "before $(reads "${before_cli[@]}" extract "$b/small.zip" "$b/out"; rm -rf "$b/out")," \
    "after $(reads "$ULM_CLI" extract "$b/small.zip" "$b/out"; rm -rf "$b/out")"
fi

# The decoder alone, in memory, against zlib and libdeflate: about 40 MB each
# of English text (licences, package documentation, manual pages), C and C++
# source (/usr/include), and programs (/usr/bin), plus the noisy data above.
# Files are taken in sorted order so the inputs are the same on every run.
m=$b/mem
mkdir -p "$m"
mem_input() {  # NAME COMMAND...: the command's first 40 MB of output, made once
  local f=$m/$1.dat; shift
  [ -s "$f" ] || { "$@" 2>/dev/null | head -c 40000000 > "$f.tmp" || true; mv "$f.tmp" "$f"; }
}
text_corpus() {
  cat /usr/share/common-licenses/* 2>/dev/null
  find /usr/share/doc -type f \( -name 'copyright' -o -name '*.txt' -o -name 'README*' \) ! -name '*.gz' -print0 |
    sort -z | xargs -0 cat
  find /usr/share/doc -type f -name 'changelog*.gz' -print0 | sort -z | xargs -0 zcat -f
  find /usr/share/man/man1 /usr/share/man/man3 /usr/share/man/man5 /usr/share/man/man7 /usr/share/man/man8 \
    -type f -name '*.gz' -print0 | sort -z | xargs -0 zcat -f
}
source_corpus() {
  find /usr/include -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.tcc' -o ! -name '*.*' \) -print0 |
    sort -z | xargs -0 cat
}
binary_corpus() { find /usr/bin -maxdepth 1 -type f -size +20k -print0 | sort -z | xargs -0 cat; }
mem_input text text_corpus
mem_input source source_corpus
mem_input binary binary_corpus
if [ -x "$bench_bin" ]; then
  inputs=("$m/text.dat" "$m/source.dat" "$m/binary.dat" "$b/big/noise.dat")
  if [ -n "${ULM_INFLATE_BENCH_BEFORE:-}" ]; then
    echo "  in memory, before the decoder work (zlib and ours):"
    "$ULM_INFLATE_BENCH_BEFORE" "${inputs[@]}"
    echo "  in memory, now (zlib, libdeflate and ours):"
  fi
  "$bench_bin" "${inputs[@]}"
else
  echo "inflate_bench not built" >&2
fi
