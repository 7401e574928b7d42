#!/usr/bin/env bash
# Mail encodings side by side with their peers: 100 MB of data uuencoded
# (uudecode) and as a Base64 file (base64 -d), and as OpenPGP literal data
# compressed with zlib and with bzip2 (gpg -d).
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/mail
mkdir -p "$dir"
export GNUPGHOME=$dir/gnupg
mkdir -p -m 700 "$GNUPGHOME"

data=$dir/data.bin
if [ ! -f "$data" ]; then
  # Half noise, half text: compressible enough for the OpenPGP cases.
  python3 - "$data" <<'PY'
import os, sys
with open(sys.argv[1], 'wb') as f:
    f.write(os.urandom(50 << 20))
    f.write(''.join(f'{i}\n' for i in range(1, 7000000)).encode()[:50 << 20])
PY
fi
[ -f "$dir/data.uue" ] || uuencode "$data" data.bin > "$dir/data.uue"
[ -f "$dir/data.b64" ] || base64 "$data" > "$dir/data.b64"
for algo in zlib bzip2; do
  [ -f "$dir/$algo.gpg" ] || gpg --batch --quiet --yes --compress-algo "$algo" --store -o "$dir/$algo.gpg" "$data"
done

ours() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract "$1" "$dir/ours" >/dev/null; }
export -f ours
export dir ULM_CLI GNUPGHOME

# check FILE: our output must equal the data before anything is timed.
check() {
  ours "$1"
  if ! cmp -s "$dir/ours/"* "$data"; then echo "mail: wrong output for $(basename "$1")" >&2; exit 1; fi
}

check "$dir/data.uue"
side_by_side "uuencoded, 100 MB (uudecode)" "uudecode -o '$dir/peer.bin' '$dir/data.uue'" "ours '$dir/data.uue'"
check "$dir/data.b64"
side_by_side "Base64 file, 100 MB (base64 -d)" "base64 -d '$dir/data.b64' > '$dir/peer.bin'" "ours '$dir/data.b64'"
for algo in zlib bzip2; do
  check "$dir/$algo.gpg"
  side_by_side "OpenPGP $algo literal, 100 MB (gpg -d)" \
    "gpg --batch --quiet --yes -d -o '$dir/peer.bin' '$dir/$algo.gpg'" "ours '$dir/$algo.gpg'"
done
rm -f "$dir/peer.bin"
