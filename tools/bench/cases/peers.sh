#!/usr/bin/env bash
# The families that were behind their fastest peer, one row each, in one run:
# the peer, the build before the speed work (tools/bench/before.sh) and now,
# with the peak memory of each. Outputs go to tmpfs (/dev/shm) so the disk
# does not decide; inputs are made once into the bench folder.
#   TAR of 20,000 small files      GNU tar, bsdtar
#   ISO 9660, ~160 MB              7zz
#   HFS+, ~160 MB                  7zz
#   WIM LZX and XPRESS, ~80 MB     wimlib-imagex apply
#   CAB LZX                        cabextract (the fixture maker's LZX encoder)
#   CHM                            extract_chmLib (chmcmd's LZX, header mended)
#   uuencoded, ~69 MB              uudecode
#   MIME base64 parts              munpack
#   xz of 7 blocks                 xz -T1
#   7-Zip LZMA, ~17 MB of text and noise   7zz x -mmt=1 (both pinned to one
#                                  core, median of 7: the checksums the
#                                  command line compares are part of its cost)
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/peers
mkdir -p "$dir"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then out=$(mktemp -d -p /dev/shm ulm-bench.XXXXXX); else out=$dir/out; fi
trap 'rm -rf "$out"' EXIT
export out

# made FILE: true when FILE is there (made by an earlier run).
made() { [ -s "$1" ]; }

# A tree of about 156 MB in 1,000 files of 4-320 KiB: the ISO and HFS+ input.
tree() {
  rm -rf "$1" && mkdir -p "$1"
  python3 - "$1" <<'PY'
import os, random, sys
r = random.Random(9660)
for d in range(20):
    sub = os.path.join(sys.argv[1], f"dir{d:02d}")
    os.makedirs(sub)
    for i in range(50):
        with open(os.path.join(sub, f"file{i:02d}.bin"), "wb") as f:
            f.write(r.randbytes(r.randrange(4096, 320 * 1024)))
PY
}

if ! made "$dir/small.tar"; then
  rm -rf "$dir/small" && mkdir -p "$dir/small"
  python3 - "$dir/small" <<'PY'
import os, random, sys
r = random.Random(7)
for i in range(20000):
    sub = os.path.join(sys.argv[1], 'd%03d' % (i // 500))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, 'small%05d.txt' % i), 'wb') as f:
        f.write(r.randbytes(r.randint(100, 4000)))
PY
  tar -cf "$dir/small.tar" -C "$dir/small" . && rm -rf "$dir/small"
fi

if ! made "$dir/tree.iso" || ! made "$dir/tree.hfs"; then
  tree "$dir/tree"
  genisoimage -quiet -J -o "$dir/tree.iso" "$dir/tree"
  xorriso -as mkisofs -quiet -hfsplus -o "$dir/hybrid.iso" "$dir/tree" 2>/dev/null
  # The HFS+ partition of the hybrid image, by its Apple partition map entry.
  read -r start count < <(python3 - "$dir/hybrid.iso" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read(64 * 512)
for i in range(1, 16):
    e = d[i * 512:(i + 1) * 512]
    if e[:2] == b'PM' and e[48:57] == b'Apple_HFS':
        print(*struct.unpack('>II', e[8:16]))
        break
PY
  )
  dd if="$dir/hybrid.iso" of="$dir/tree.hfs" bs=512 skip="$start" count="$count" status=none
  rm -rf "$dir/tree" "$dir/hybrid.iso"
fi

# About 80 MB of program files and text in some 780 files, for WIM and CHM.
if ! made "$dir/lzx.wim" || ! made "$dir/xpress.wim"; then
  src=$dir/wimsrc
  rm -rf "$src" && mkdir -p "$src/text"
  total=0
  for f in $(find /usr/lib/x86_64-linux-gnu /usr/bin -maxdepth 1 -type f -size +20k -size -4M | sort); do
    [ "$total" -gt $((70 << 20)) ] && break
    cp "$f" "$src/"
    total=$((total + $(stat -c %s "$f")))
  done
  python3 - "$src/text" <<'PY'
import os, random, sys
r = random.Random(45)
words = 'window chunk image lookup hash stream metadata reparse arena bucket'.split()
for i in range(100):
    with open(os.path.join(sys.argv[1], f'notes{i:03d}.txt'), 'w') as f:
        f.write(' '.join(r.choice(words) for _ in range(r.randrange(10000, 30000))))
PY
  wimlib-imagex capture "$src" "$dir/lzx.wim" --compress=lzx --no-acls >/dev/null
  wimlib-imagex capture "$src" "$dir/xpress.wim" --compress=xpress --no-acls >/dev/null
  rm -rf "$src"
fi

# An LZX cabinet of ~8 MiB (program files and text; the encoder does ~0.5 MiB/s).
if ! made "$dir/lzx.cab"; then
  src=$dir/cabsrc
  rm -rf "$src" && mkdir -p "$src"
  total=0
  for f in $(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size +500k -size -3M | sort); do
    [ "$total" -gt $((6 << 20)) ] && break
    cp "$f" "$src/"
    total=$((total + $(stat -c %s "$f")))
  done
  seq 1 300000 > "$src/numbers.txt"
  python3 "$ULM_ROOT/tests/fixtures/cab/lzxcab.py" "$dir/lzx.cab" 21 65536 "$src"/*
  rm -rf "$src"
fi

# A help file of ~30 MB of pages and program bytes, compiled by chmcmd.
# chmcmd names listing chunk 1 as the first in the directory header although
# chunk 0 is (chunk 1 points back to it); extract_chmLib starts its walk
# where the header says and so wrote only the entries of the later chunks
# (232 of 426 here), while we read every listing chunk. The header field is
# set to the first one (in help.chm: the unpatched pages.chm of earlier runs is
# not used), so both write the same 426 files (the special # and $
# entries included) and the row measures the same work: the directory and
# every file it lists (nearly all in the LZX section).
if ! made "$dir/help.chm"; then
  src=$dir/chmsrc
  rm -rf "$src" && mkdir -p "$src"
  python3 - "$src" <<'PY'
import os, random, sys
r = random.Random(30)
os.chdir(sys.argv[1])
words = "help topic index window frame reset interval section chunk listing".split()
files = []
for i in range(400):
    name = f"page{i:03d}.htm"
    body = " ".join(r.choice(words) for _ in range(r.randrange(5000, 15000)))
    open(name, "w").write(f"<html><head><title>Page {i}</title></head><body><p>{body}</p></body></html>\n")
    files.append(name)
for i in range(20):
    name = f"blob{i:02d}.bin"
    open(name, "wb").write(r.randbytes(200000))
    files.append(name)
open("p.hhp", "w").write("[OPTIONS]\nCompiled file=pages.chm\nDefault topic=page000.htm\nTitle=Bench\n\n[FILES]\n"
                         + "\n".join(files) + "\n")
PY
  (cd "$src" && chmcmd p.hhp >/dev/null 2>&1)
  python3 - "$src/pages.chm" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], 'rb').read())
itsp = struct.unpack_from('<Q', d, 0x48)[0]        # the directory's offset
first = struct.unpack_from('<i', d, itsp + 0x20)[0]
chunk = struct.unpack_from('<I', d, itsp + 0x10)[0]
# Back from the chunk the header names along each PMGL chunk's previous link.
for _ in range(struct.unpack_from('<I', d, itsp + 0x2c)[0]):
    at = itsp + 0x54 + first * chunk
    prev = struct.unpack_from('<i', d, at + 12)[0]
    if d[at:at + 4] != b'PMGL' or prev < 0:
        break
    first = prev
struct.pack_into('<i', d, itsp + 0x20, first)
open(sys.argv[1], 'wb').write(d)
PY
  mv "$src/pages.chm" "$dir/help.chm"
  rm -rf "$src"
fi

# 50 MB uuencoded (~69 MB); a message with four base64 parts of 10 MB each.
if ! made "$dir/data.uue" || ! made "$dir/parts.eml"; then
  python3 -c "import os, sys; open(sys.argv[1], 'wb').write(os.urandom(25 << 20) + ''.join(f'{i}\\n' for i in range(1, 4000000)).encode()[:25 << 20])" "$dir/data.bin"
  uuencode "$dir/data.bin" data.bin > "$dir/data.uue"
  python3 - "$dir/parts.eml" <<'PY'
import random, sys
from email.message import EmailMessage
from email.policy import SMTP
r = random.Random(64)
m = EmailMessage()
m['From'] = 'bench@example.org'; m['To'] = 'peer@example.org'; m['Subject'] = 'parts'
m.set_content('Four attachments follow.\n')
for i in range(4):
    m.add_attachment(r.randbytes(10 << 20), maintype='application', subtype='octet-stream', filename=f'part{i}.bin')
open(sys.argv[1], 'wb').write(m.as_bytes(policy=SMTP))
PY
  rm -f "$dir/data.bin"
fi

# xz in 7 blocks of 16 MiB (110 MB of text and noise), each packed to 7-8 MB:
# just below the 8 MiB dictionary, where a growing dictionary costs most.
if ! made "$dir/blocks.xz"; then
  python3 - "$dir/blocks.bin" <<'PY'
import random, sys
r = random.Random(41)
words = [''.join(r.choice('etaoinshrdlu') for _ in range(r.randrange(2, 9))) for _ in range(3000)]
with open(sys.argv[1], 'wb') as f:
    for part in range(11):
        f.write(' '.join(r.choice(words) for _ in range(1_600_000)).encode()[:7_800_000])
        f.write(r.randbytes(2_200_000))
PY
  xz -6 -T4 --block-size=16MiB -c "$dir/blocks.bin" > "$dir/blocks.xz"
  rm -f "$dir/blocks.bin"
fi

# About 17 MB in 12 files: word text and incompressible noise, in 7-Zip's
# LZMA (not LZMA2).
if ! made "$dir/mixed-lzma.7z"; then
  src=$dir/lzmasrc
  rm -rf "$src" && mkdir -p "$src"
  python3 - "$src" <<'PY'
import os, random, sys
r = random.Random(1999)
words = [''.join(r.choice('etaoinshrdlucmfwyp') for _ in range(r.randrange(2, 10))) for _ in range(5000)]
for i in range(8):
    with open(os.path.join(sys.argv[1], f'text{i}.txt'), 'w') as f:
        f.write(' '.join(r.choice(words) for _ in range(300_000))[:1_250_000])
for i in range(4):
    with open(os.path.join(sys.argv[1], f'noise{i}.bin'), 'wb') as f:
        f.write(r.randbytes(1_000_000 * (i + 1) // 2 + 500_000))
PY
  (cd "$src" && 7zz a -bd -bso0 -bsp0 -m0=LZMA -mx=5 "$dir/mixed-lzma.7z" .)
  rm -rf "$src"
fi

fresh="rm -rf '$out/x' && mkdir -p '$out/x'"
ours() { echo "\"\$CLI\" extract '$1' '$out/x' ${2:-}"; }

# Ours must give the peer's bytes before anything is timed: same() runs both
# into $out/x and compares (the peer's below its first level when asked).
same() {
  local label=$1 ours_cmd=$2 peer_cmd=$3 sub=${4:-}
  rm -rf "$out/x" "$out/y" && mkdir -p "$out/x"
  CLI=$ULM_CLI bash -c "$ours_cmd" >/dev/null
  mv "$out/x" "$out/y" && mkdir -p "$out/x"
  bash -c "$peer_cmd" >/dev/null 2>&1
  local peer_dir=$out/x
  [ -z "$sub" ] || peer_dir=$(find "$out/x" -mindepth 1 -maxdepth 1 -type d | head -1)
  if ! diff -r "$out/y" "$peer_dir" >/dev/null; then echo "peers: $label: our output differs from the peer's" >&2; exit 1; fi
  rm -rf "$out/x" "$out/y"
}

same TAR "$(ours "$dir/small.tar")" "tar -xf '$dir/small.tar' -C '$out/x'"
same ISO "$(ours "$dir/tree.iso")" "7zz x -y -o'$out/x' '$dir/tree.iso'"
same HFS+ "$(ours "$dir/tree.hfs" '--type 2003')" "7zz x -y -tHFS -o'$out/x' '$dir/tree.hfs'" sub
same "CAB LZX" "$(ours "$dir/lzx.cab")" "cabextract -q -d '$out/x' '$dir/lzx.cab'"
same CHM "$(ours "$dir/help.chm")" "extract_chmLib '$dir/help.chm' '$out/x'"
same uuencoded "$(ours "$dir/data.uue")" "cd '$out/x' && uudecode -o data.bin '$dir/data.uue'"
same "7-Zip LZMA" "$(ours "$dir/mixed-lzma.7z")" "7zz x -y -o'$out/x' '$dir/mixed-lzma.7z'"

race_header
race "TAR, 20,000 small files" "$fresh" "$(ours "$dir/small.tar")" \
  "GNU tar" "tar -xf '$dir/small.tar' -C '$out/x'" "bsdtar" "bsdtar -xf '$dir/small.tar' -C '$out/x'"
race "ISO 9660, $(( $(stat -c %s "$dir/tree.iso") / 1000000 )) MB" "$fresh" "$(ours "$dir/tree.iso")" \
  "7zz" "7zz x -y -o'$out/x' '$dir/tree.iso'"
race "HFS+, $(( $(stat -c %s "$dir/tree.hfs") / 1000000 )) MB" "$fresh" "$(ours "$dir/tree.hfs" '--type 2003')" \
  "7zz" "7zz x -y -tHFS -o'$out/x' '$dir/tree.hfs'"
for c in lzx xpress; do
  race "WIM ${c^^}, $(( $(stat -c %s "$dir/$c.wim") / 1000000 )) MB" "$fresh" "$(ours "$dir/$c.wim")" \
    "wimlib-imagex" "wimlib-imagex apply '$dir/$c.wim' 1 '$out/x'"
done
race "CAB LZX, $(( $(stat -c %s "$dir/lzx.cab") / 1000000 )) MB" "$fresh" "$(ours "$dir/lzx.cab")" \
  "cabextract" "cabextract -q -d '$out/x' '$dir/lzx.cab'"
race "CHM, $(( $(stat -c %s "$dir/help.chm") / 1000000 )) MB" "$fresh" "$(ours "$dir/help.chm")" \
  "extract_chmLib" "extract_chmLib '$dir/help.chm' '$out/x'"
race "uuencoded, $(( $(stat -c %s "$dir/data.uue") / 1000000 )) MB" "$fresh" "$(ours "$dir/data.uue")" \
  "uudecode" "cd '$out/x' && uudecode -o data.bin '$dir/data.uue'"
race "MIME, 4 base64 parts of 10 MB" "$fresh" "$(ours "$dir/parts.eml")" \
  "munpack" "cd '$out/x' && munpack -q '$dir/parts.eml'"
race "xz, 7 blocks, $(( $(stat -c %s "$dir/blocks.xz") / 1000000 )) MB" "$fresh" "$(ours "$dir/blocks.xz")" \
  "xz -T1" "xz -T1 -dc '$dir/blocks.xz' > '$out/x/blocks'"
# One core for both sides (the last one), so neither gains from another's.
core=$(( $(nproc) - 1 ))
ULM_BENCH_ROUNDS=${ULM_BENCH_ROUNDS:-7} race "7-Zip LZMA, 17 MB text and noise" \
  "$fresh" "taskset -c $core $(ours "$dir/mixed-lzma.7z")" \
  "7zz -mmt=1" "taskset -c $core 7zz x -bd -bso0 -bsp0 -mmt=1 -y -o'$out/x' '$dir/mixed-lzma.7z'"
