#!/usr/bin/env bash
# The embedded-archive search over a whole program (list --embedded always
# --scan-limit 0), beside reading the file (cat FILE > /dev/null), in one run
# with the build before the speed work (tools/bench/before.sh), with the peak
# memory of each. The programs are a PE32 stub (the ZIP fixtures'
# self-extractor stub) and an overlay of random lower-case letters without
# 'u' (no archive the search looks for starts with one of those, nor holds
# one where the search looks first): 100 and 400 MB with no archive, and
# 400 MB with a ZIP 1 MB before its end (found by detection and again by the
# listing). The build before takes 35 s and more a run on the 400 MB ones:
# their before figures only with ULM_BENCH_BEFORE_ALL=1. Made once into the
# bench folder.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/embedded
mkdir -p "$dir"

# program MEGABYTES OUT [ARCHIVE]: the stub, the overlay, and ARCHIVE 1 MB
# before the end when given.
program() {
  python3 - "$ULM_ROOT/tests/fixtures/zip/sfx_unadjusted.exe" "$@" <<'PY'
import random, sys
stub_from, mb, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
archive = open(sys.argv[4], 'rb').read() if len(sys.argv) > 4 else b''
stub = open(stub_from, 'rb').read()[:0x400]
assert stub[:2] == b'MZ'
letters = bytes(c for c in b'abcdefghijklmnopqrstuvwxyz' if c != ord('u'))
spread = bytes(letters[b % len(letters)] for b in range(256))
r = random.Random(mb)
tail = (1 << 20) if archive else 0
with open(out, 'wb') as f:
    def letters_out(n):
        while n:
            k = min(n, 1 << 20)
            f.write(r.randbytes(k).translate(spread))
            n -= k
    f.write(stub)
    letters_out((mb << 20) - len(stub) - len(archive) - tail)
    f.write(archive)
    letters_out(tail)
PY
}

[ -s "$dir/program-100.exe" ] || program 100 "$dir/program-100.exe"
[ -s "$dir/program-400.exe" ] || program 400 "$dir/program-400.exe"
[ -s "$dir/program-400-zip.exe" ] || program 400 "$dir/program-400-zip.exe" "$ULM_ROOT/tests/fixtures/detect/hello.zip"

# The listings must be what the files hold: nothing, and the ZIP.
"$ULM_CLI" list --embedded always --scan-limit 0 "$dir/program-400.exe" >/dev/null 2>&1 &&
  { echo "embedded: the program without an archive was taken for one" >&2; exit 1; }
"$ULM_CLI" list --embedded always --scan-limit 0 "$dir/program-400-zip.exe" | grep -q '^1 member' ||
  { echo "embedded: the ZIP near the end was not found" >&2; exit 1; }

race_header
for f in program-100 program-400 program-400-zip; do
  before=${ULM_CLI_BEFORE:-}
  [ "$f" = program-100 ] || before=$(slow_before)
  ULM_CLI_BEFORE=$before race "embedded search, $f" "true" \
    "\$CLI list --embedded always --scan-limit 0 '$dir/$f.exe'" "cat" "cat '$dir/$f.exe' > /dev/null"
done
