#!/usr/bin/env bash
# Embedded files whose /Length object is missing: documents of 1,000, 2,000,
# 4,000 and 8,000 unfiltered attachments (each "file NNNNN" and a line end)
# that pikepdf wrote with every stream's Length an object of its own (QDF),
# those objects then blanked out. No length can be known: each stream ends
# at its own "endstream". The bytes written, per byte of the document, and
# the time per attachment must stay flat as the count grows (they grew with
# its square when a stream the searches could not measure ran to the end of
# the file); qpdf, which recovers each stream likewise and writes them all,
# is the yardstick.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/pdf-lengths
mkdir -p "$dir"
py=/usr/bin/python3   # the interpreter python3-pikepdf is installed for

for n in 1000 2000 4000 8000; do
  [ -f "$dir/missing-$n.pdf" ] && continue
  $py - "$n" "$dir/missing-$n.pdf" <<'PY'
import re, sys
import pikepdf
from pikepdf import Pdf, AttachedFileSpec
n, out = int(sys.argv[1]), sys.argv[2]
pdf = Pdf.new()
pdf.add_blank_page()
for i in range(n):
    name = "f%05d.txt" % i
    pdf.attachments[name] = AttachedFileSpec(pdf, b"file %05d\n" % i, filename=name)
pdf.save(out + '.qdf', static_id=True, qdf=True, compress_streams=False,
         object_stream_mode=pikepdf.ObjectStreamMode.disable)
b = bytearray(open(out + '.qdf', 'rb').read())
# In QDF each Length stands alone as "N 0 obj / LENGTH / endobj": blanked,
# the cross-reference table still points there.
for m in re.finditer(rb'\n(\d+) 0 obj\n\d+\nendobj\n', bytes(b)):
    b[m.start() + 1:m.end() - 1] = b' ' * (m.end() - m.start() - 2)
open(out, 'wb').write(bytes(b))
PY
  rm -f "$dir/missing-$n.pdf.qdf"
done

ours_x() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "${CLI:-$ULM_CLI}" extract "$1" "$dir/ours" >/dev/null 2>&1 || true; }
# qpdf writes every stream's data to a file of its own (and warns, exit 3).
peer_x() {
  rm -rf "$dir/peer" && mkdir -p "$dir/peer" &&
    qpdf --json=2 --json-stream-data=file --json-stream-prefix="$dir/peer/s" "$1" >/dev/null 2>&1 || true
}
export -f ours_x peer_x
export dir ULM_CLI

for n in 1000 2000 4000 8000; do
  f=$dir/missing-$n.pdf
  size=$(stat -c %s "$f")
  ours_x "$f"
  written=$(cat "$dir/ours"/* | wc -c)
  read -r t_peer t_ours < <(interleaved ":" "peer_x '$f'" "ours_x '$f'")
  printf '%-40s %8d bytes in, %8d written (%6.4f per byte)  ours %7.3fs (%5.1f us per file)  qpdf %7.3fs\n' \
    "$n missing Length objects" "$size" "$written" "$(echo "$written / $size" | bc -l)" "$t_ours" \
    "$(echo "$t_ours * 1000000 / $n" | bc -l)" "$t_peer"
done
rm -rf "$dir/ours" "$dir/peer"
