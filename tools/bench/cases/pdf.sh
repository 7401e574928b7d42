#!/usr/bin/env bash
# PDF documents side by side with their peers: a 50 MB document with 200
# Flate attachments, extracted (ours) against pdfdetach -saveall; and a
# document of 20,000 objects, listed (ours, which walks and resolves the
# object graph) against qpdf --check.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/pdf
mkdir -p "$dir"
py=/usr/bin/python3   # the interpreter python3-pikepdf is installed for

attach=$dir/attachments.pdf
if [ ! -f "$attach" ]; then
  $py - "$attach" <<'PY'
import os, random, sys, zlib
import pikepdf
from pikepdf import Array, Dictionary, Name, String, Stream
pdf = pikepdf.Pdf.new()
pdf.add_blank_page()
r = random.Random(27)
words = [b'alpha', b'beta', b'gamma', b'delta', b'epsilon', b'zeta', b'eta', b'theta']
names = []
for i in range(200):
    # About 250 KiB each, half text and half noise: 50 MB in all.
    text = b' '.join(r.choice(words) for _ in range(22000))
    data = text + os.urandom(128 * 1024)
    s = Stream(pdf, b'')
    s.write(zlib.compress(data, 6), filter=Name.FlateDecode)
    s.Type = Name.EmbeddedFile
    spec = pdf.make_indirect(Dictionary(Type=Name.Filespec, F=String('f%03d.bin' % i),
                                        UF=String('f%03d.bin' % i), EF=Dictionary(F=pdf.make_indirect(s))))
    names += [String('f%03d.bin' % i), spec]
pdf.Root.Names = Dictionary(EmbeddedFiles=Dictionary(Names=Array(names)))
pdf.save(sys.argv[1], compress_streams=False, stream_decode_level=pikepdf.StreamDecodeLevel.none)
PY
fi

many=$dir/objects.pdf
if [ ! -f "$many" ]; then
  $py - "$many" <<'PY'
import sys
import pikepdf
from pikepdf import Array, Dictionary, Name, String
pdf = pikepdf.Pdf.new()
# 2,000 pages, each with four link annotations and their actions: about
# 20,000 objects that the walk resolves one by one.
for p in range(2000):
    pdf.add_blank_page()
    page = pdf.pages[p]
    annots = []
    for k in range(4):
        act = pdf.make_indirect(Dictionary(S=Name.URI, URI=String('http://example.invalid/%d/%d' % (p, k))))
        annots.append(pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Link, Rect=[0, 0, 1, 1], A=act)))
    page.Annots = Array(annots)
pdf.save(sys.argv[1])
PY
fi

ours_x() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract "$1" "$dir/ours" >/dev/null; }
peer_x() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && pdfdetach -saveall -o "$dir/peer" "$1" >/dev/null; }
ours_l() { "$ULM_CLI" list "$1" >/dev/null; }
peer_l() { qpdf --check "$1" >/dev/null; }
export -f ours_x peer_x ours_l peer_l
export dir ULM_CLI

# The attachments must be the same bytes on both sides before they are timed.
ours_x "$attach"; peer_x "$attach"
sums() { (cd "$1" && for f in *; do sha256sum < "$f"; done) | sort; }
if [ "$(sums "$dir/ours")" != "$(sums "$dir/peer")" ]; then echo "pdf: attachments differ" >&2; exit 1; fi
side_by_side "200 Flate attachments, $(( $(stat -c %s "$attach") >> 20 )) MiB" "peer_x '$attach'" "ours_x '$attach'"
side_by_side "20,000 objects, listed" "peer_l '$many'" "ours_l '$many'"
