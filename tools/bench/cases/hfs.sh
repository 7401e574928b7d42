#!/usr/bin/env bash
# HFS+ volumes and Apple disk images side by side with 7-Zip: extraction of
# the HFS+ partition of a hybrid image made by xorriso (some 100 MiB in
# 2,000 files), and of a disk image made of it with zlib chunks of 1 MiB.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/hfs
mkdir -p "$dir"

vol=$dir/big.hfs
if [ ! -f "$vol" ]; then
  src=$dir/src
  rm -rf "$src" && mkdir -p "$src"
  for d in $(seq 1 20); do
    mkdir "$src/d$d"
    for f in $(seq 1 100); do
      { seq "$f" $((f + 6000)); head -c 8K /dev/urandom | base64; } > "$src/d$d/f$f.txt"
    done
  done
  xorriso -as mkisofs -quiet -hfsplus -o "$dir/hybrid.iso" "$src" 2>/dev/null
  read -r start count < <(python3 -c "
import struct
d = open('$dir/hybrid.iso', 'rb').read(64 * 512)
for i in range(1, 16):
    e = d[i * 512:(i + 1) * 512]
    if e[:2] == b'PM' and e[48:57] == b'Apple_HFS':
        print(*struct.unpack('>II', e[8:16]))
        break")
  dd if="$dir/hybrid.iso" of="$vol" bs=512 skip="$start" count="$count" status=none
  rm -rf "$src" "$dir/hybrid.iso"
fi

img=$dir/big.dmg
if [ ! -f "$img" ]; then
  python3 - "$vol" "$img" <<'PY'
import base64, struct, sys, zlib
vol = open(sys.argv[1], 'rb').read()
vol += b'\0' * (-len(vol) % 512)
sectors = len(vol) // 512
data, chunks = b'', []
for s in range(0, sectors, 2048):
    n = min(2048, sectors - s)
    c = zlib.compress(vol[s * 512:(s + n) * 512], 6)
    chunks.append((0x80000005, s, n, len(data), len(c)))
    data += c
chunks.append((0xFFFFFFFF, sectors, 0, 0, 0))
mish = struct.pack('>4sIQQQII24xII128xI', b'mish', 1, 0, sectors, 0, 0, 0, 0, 0, len(chunks))
mish += b''.join(struct.pack('>IIQQQQ', t, 0, s, n, o, l) for t, s, n, o, l in chunks)
b64 = base64.encodebytes(mish).decode()
xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n<key>resource-fork</key>\n<dict>\n'
       '<key>blkx</key>\n<array>\n<dict>\n<key>CFName</key>\n<string>disk image (Apple_HFS : 0)</string>\n'
       '<key>Data</key>\n<data>\n' + b64 + '</data>\n<key>Name</key>\n<string>disk image (Apple_HFS : 0)</string>\n'
       '</dict>\n</array>\n</dict>\n</dict>\n</plist>\n').encode()
koly = struct.pack('>4sIIIQQQQQII16xII128xQQ120xII128xIQ12x', b'koly', 4, 512, 1, 0, 0, len(data), 0, 0, 1, 1,
                   0, 0, len(data), len(xml), 0, 0, 1, sectors)
assert len(koly) == 512
open(sys.argv[2], 'wb').write(data + xml + koly)
PY
fi

ours() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract --type "$2" "$1" "$dir/ours" >/dev/null; }
# 7-Zip opens a disk image's volume by itself when no type is forced.
peer() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && 7zz x -y ${2:+-t$2} -o"$dir/peer" "$1" >/dev/null; }
export -f ours peer
export dir ULM_CLI

for pair in "$vol 2003 HFS" "$img 2002"; do
  set -- $pair
  ours "$1" "$2"; peer "$1" "${3:-}"
  top=$(ls "$dir/peer" | head -1)
  if ! diff -r "$dir/ours" "$dir/peer/$top" >/dev/null; then echo "hfs: outputs of $1 differ" >&2; exit 1; fi
done
side_by_side "HFS+ extraction, $(( $(stat -c %s "$vol") >> 20 )) MiB" "peer '$vol' HFS" "ours '$vol' 2003"
side_by_side "DMG (zlib) extraction, $(( $(stat -c %s "$img") >> 20 )) MiB" "peer '$img' ''" "ours '$img' 2002"
