#!/usr/bin/env bash
# Outlook stores side by side with their peers: a builder store of 20,000
# messages with attachments (20 folders of 20 folders of 50 messages: the
# builder's heaps fill one block), extracted by us and by
# readpst -S (512-byte pages) or pffexport (4 KiB pages, zlib blocks).
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/outlook
mkdir -p "$dir"

make_store() {  # make_store KIND PATH
  [ -f "$2" ] && return
  python3 - "$ULM_ROOT/tests/mail/pst" "$1" "$2" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from pst_builder import *
ost = sys.argv[2] == 'ost'
st = Store(ost=True, zlib_blocks=True) if ost else Store(unicode=True, crypt=NDB_CRYPT_PERMUTE)
mb = Mailbox(st)
top = mb.folder('Top of Personal Folders')
folder = None
for i in range(20000):
    if i % 1000 == 0:
        group = mb.folder('Group %d' % (i // 1000), top)
    if i % 50 == 0:
        folder = mb.folder('Folder %d' % (i // 50), group)
    mb.message(folder, Message('Subject %d' % i, 'Sender %d' % (i % 97), body='Body of message %d\r\n' % i * 20,
                               attachments=[Attachment('file%d.txt' % i, b'attachment %d\n' % i * 300)]))
mb.build()
open(sys.argv[3], 'wb').write(st.build())
PY
}
pst=$dir/store.pst
ost=$dir/store.ost
make_store pst "$pst"
make_store ost "$ost"

ours() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract "$1" "$dir/ours" >/dev/null; }
readpst_run() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && readpst -S -q -o "$dir/peer" "$1" >/dev/null; }
pff_run() { rm -rf "$dir/peer"* && pffexport -q -t "$dir/peer" "$1" >/dev/null; }
export -f ours readpst_run pff_run
export dir ULM_CLI

side_by_side "512-byte-page store, 20,000 messages (readpst)" "readpst_run '$pst'" "ours '$pst'"
side_by_side "4 KiB-page store, 20,000 messages (pffexport)" "pff_run '$ost'" "ours '$ost'"
