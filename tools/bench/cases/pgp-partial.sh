#!/usr/bin/env bash
# OpenPGP literal data in partial lengths of one byte (a length octet 0xE0
# before every byte of the body), 2 and 16 MB of it, behind a marker packet
# and inside a zlib-compressed packet: extracted by the module and decoded by
# gpg -d into the same tmpfs folder, in one run with the build before the
# speed work (tools/bench/before.sh), with the peak memory of each (the
# before figures of 16 MB, half a minute a run, only with
# ULM_BENCH_BEFORE_ALL=1). Made once into the bench folder; gpg gets a home
# of its own there.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/pgp-partial
mkdir -p "$dir"
scratch out "$dir/out"
export GNUPGHOME=$dir/gnupg
mkdir -p -m 700 "$GNUPGHOME"

# message MEGABYTES FORM OUT: the data (OUT.data) and the message (OUT).
message() {
  python3 - "$@" <<'PY'
import random, sys, zlib
mb, form, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
r = random.Random(mb)
data = r.randbytes(1 << 20) * mb
open(out + '.data', 'wb').write(data)
body = b'b\x00\x00\x00\x00\x00' + data       # binary, no name, no date
pieces = bytearray(len(body) * 2)
pieces[0::2] = b'\xE0' * len(body)             # a partial length of 2^0
pieces[1::2] = body
literal = b'\xCB' + bytes(pieces[:-2]) + b'\x01' + body[-1:]   # the last byte: a length of 1
if form == 'marker':
    message = b'\xA8\x03PGP' + literal   # an old-format marker packet
else:
    packed = b'\x02' + zlib.compress(literal, 6)
    message = b'\xC8\xFF' + len(packed).to_bytes(4, 'big') + packed
open(out, 'wb').write(message)
PY
}

for mb in 2 16; do
  for form in marker zlib; do
    [ -s "$dir/$form-$mb.pgp" ] || message "$mb" "$form" "$dir/$form-$mb.pgp"
  done
done

ours() { echo "rm -rf '$out/x' && mkdir -p '$out/x' && \$CLI extract '$1' '$out/x'"; }
peer() { echo "rm -rf '$out/x' && mkdir -p '$out/x' && gpg --batch --quiet -d '$1' > '$out/x/data'"; }

# Both give the data whole.
for f in marker-2 zlib-2; do
  rm -rf "$out/x" && mkdir -p "$out/x" && "$ULM_CLI" extract "$dir/$f.pgp" "$out/x" >/dev/null
  cmp -s "$out/x/member-0" "$dir/$f.pgp.data" || { echo "pgp-partial: $f: our output differs" >&2; exit 1; }
  bash -c "$(peer "$dir/$f.pgp")"
  cmp -s "$out/x/data" "$dir/$f.pgp.data" || { echo "pgp-partial: $f: gpg's output differs" >&2; exit 1; }
done

race_header
for mb in 2 16; do
  for form in marker zlib; do
    f=$dir/$form-$mb.pgp
    before=${ULM_CLI_BEFORE:-}
    [ "$mb" = 2 ] || before=$(slow_before)
    ULM_CLI_BEFORE=$before race "PGP 1-byte pieces, $mb MB, $form" "rm -rf '$out/x'" "$(ours "$f")" \
      "gpg -d" "$(peer "$f")"
  done
done
