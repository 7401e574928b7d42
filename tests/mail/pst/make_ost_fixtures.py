"""Writes the offline-store fixtures (4 KiB pages, wVer 36, plain and zlib
blocks) and their manifests into a folder, then checks the good ones with
pffexport when asked.

Usage: make_ost_fixtures.py OUT_DIR [SCRATCH_DIR]

NAME.expect: "status N", then per member: kind, size, packed size, name as
hex, CRC-32 of its bytes.
"""
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pst_builder import *  # noqa: E402,F401,F403
from make_fixtures import data_of, in_first_page, in_header, inside_block, rtf_of  # noqa: E402


def sample(store):
    mb = Mailbox(store)
    top = mb.folder('Top of Personal Folders')
    inbox = mb.folder('Inbox', top)
    sent = mb.folder('Sent Items', top)
    mb.message(inbox, Message('Hello', 'Ann', body='Plain body\r\n' * 50, html=b'<p>Hello</p>' * 30,
                              attachments=[Attachment('notes.txt', b'small attachment\n'),
                                           Attachment('blob.bin', data_of(1, 10000)),
                                           Attachment('zeros.bin', bytes(30000)),
                                           Attachment('reference', None, method=7)]))
    mb.message(inbox, Message('Rich', 'Cyd', rtf=rtf_of(b'{\\rtf1 rich text}' * 20)))
    mb.message(inbox, Message('Nothing', 'Dee'))
    marked = mb.message(sent, Message(None, 'Eve', body='marked subject'))
    marked.raw_subject = b'\x01\x00\x05\x00' + utf16('RE: Hi')
    mb.message(sent, Message('Meeting', 'Fay', body='listed too', cls='IPM.Appointment',
                             attachments=[Attachment('embedded.msg', b'x' * 50, method=5)]))
    mb.message(sent, Message('S' * 300, 'Gus', body='long subject'))
    f = sent
    for i in range(20):
        f = mb.folder('L%02d' % i, f)
    mb.message(f, Message('Deep', 'Hal', body='twenty levels down'))
    return mb


def trees(store):
    store.xx_cap = 2
    store.sl_cap = 2
    mb = Mailbox(store)
    top = mb.folder('Top of Personal Folders')
    box = mb.folder('Bulk', top)
    mb.message(box, Message('Tree', 'Ann', body='tree body ' * 4000,
                            attachments=[Attachment('a%d.bin' % i, data_of(10 + i, 20000 + 1000 * i)) for i in range(3)]))
    for i in range(40):
        mb.message(box, Message('Msg %d' % i, 'Sender %d' % i, body='body %d\r\n' % i))
    return mb


def small(store):
    mb = Mailbox(store)
    top = mb.folder('Top of Personal Folders')
    inbox = mb.folder('Inbox', top)
    mb.message(inbox, Message('One', 'Ann', body='one'))
    return mb


def good(out, name, store, make):
    mb = make(store)
    mb.build()
    open(os.path.join(out, name + '.ost'), 'wb').write(store.build())
    write_ost_manifest(os.path.join(out, name + '.expect'), expected_ost_members(mb))
    return mb


def hostile(out, name, status, store, make, listed):
    mb = make(store)
    mb.build()
    open(os.path.join(out, name + '.ost'), 'wb').write(store.build())
    write_ost_manifest(os.path.join(out, name + '.expect'), expected_ost_members(mb)[:listed], status)


def damaged(out, name, status, store, make, at, listed=None):
    """A good store with one byte changed where at(store, mb) says, its CRCs
    left as built: the listing ends with status after its first listed
    members (all when None)."""
    mb = make(store)
    mb.build()
    data = bytearray(store.build())
    data[at(store, mb)] ^= 0x01
    open(os.path.join(out, name + '.ost'), 'wb').write(bytes(data))
    members = expected_ost_members(mb)
    write_ost_manifest(os.path.join(out, name + '.expect'), members[:listed] if listed is not None else members, status)


def message_node_hook(store, msg, wrap):
    """Runs wrap(node) on the message's node just before it is written."""
    orig = store.commit_node

    def commit_node(node, top=True):
        if node.nid == msg.nid and node.bid_data is None:
            wrap(node)
        return orig(node, top)
    store.commit_node = commit_node


def main(out, scratch=None):
    os.makedirs(out, exist_ok=True)
    good(out, 'plain', Store(ost=True), sample)
    good(out, 'zlib', Store(ost=True, zlib_blocks=True), sample)
    good(out, 'trees', Store(ost=True, zlib_blocks=True), trees)

    # -- hostile ----------------------------------------------------------------
    def bomb(store):
        mb = small(store)
        msg = mb.root.children[0].children[0].messages[0]

        def wrap(node):
            # The heap block, then one zlib block of 60,000,000 zero bytes
            # listed five times: 300 MB for one node.
            heap = store.add_block(node.data)
            z = store.add_block(b'')
            store.raw_blocks[z] = zlib.compress(bytes(60_000_000), 6)  # 78 9C
            node.bid_data = store.add_xblock(1, len(node.data), [heap] + [z] * 5)
        message_node_hook(store, msg, wrap)
        return mb
    hostile(out, 'bomb', 32, Store(ost=True), bomb, listed=3)

    def bad_stream(store):
        mb = small(store)
        msg = mb.root.children[0].children[0].messages[0]
        msg.body = 'b' * 3000  # 6,000 bytes: a value in a subnode

        def wrap(node):
            for sub in node.subnodes:
                sub.bid_data = store.add_block(b'')
                store.raw_blocks[sub.bid_data] = b'\x78\x9c' + b'not a zlib stream' * 10
        message_node_hook(store, msg, wrap)
        return mb
    hostile(out, 'bad-zlib', 13, Store(ost=True), bad_stream, listed=3)

    def level3(store):
        mb = small(store)
        msg = mb.root.children[0].children[0].messages[0]

        def wrap(node):
            x = store.add_xblock(1, len(node.data), [store.add_block(node.data)])
            node.bid_data = store.add_xblock(3, len(node.data), [x])
        message_node_hook(store, msg, wrap)
        return mb
    hostile(out, 'clevel3', 13, Store(ost=True), level3, listed=3)

    def xx_of_xx(store):
        mb = small(store)
        msg = mb.root.children[0].children[0].messages[0]

        def wrap(node):
            x = store.add_xblock(1, len(node.data), [store.add_block(node.data)])
            node.bid_data = store.add_xblock(2, len(node.data), [store.add_xblock(2, len(node.data), [x])])
        message_node_hook(store, msg, wrap)
        return mb
    hostile(out, 'xxblock-deep', 13, Store(ost=True), xx_of_xx, listed=3)

    def parent_loop(store):
        mb = small(store)
        inbox = mb.root.children[0].children[0]
        a = mb.folder('A', inbox)
        b = mb.folder('B', a)
        mb.message(b, Message('Loop', 'Ann', body='x'))
        orig = store.commit_node

        def commit_node(node, top=True):
            if node.nid == a.nid:
                node.parent = b.nid  # A under B under A
            return orig(node, top)
        store.commit_node = commit_node
        return mb
    # Root, Top, Inbox, then folder A: its parent chain loops.
    hostile(out, 'parent-loop', 13, Store(ost=True), parent_loop, listed=3)

    def wide_rows(store):
        mb = small(store)
        msg = mb.root.children[0].children[0].messages[0]
        msg.attachments = [Attachment('a%d' % i, b'a') for i in range(700)]  # more than 9,000 bytes of rows
        orig = TC.build

        def build(self, node):
            if node.nid == NID_ATTACHMENT_TABLE:
                self.force_subnode_rows = True
                r = orig(self, node)
                heap_block = bytearray(node.data)
                ibhnpm = struct.unpack_from('<H', heap_block, 0)[0]
                count = struct.unpack_from('<H', heap_block, ibhnpm)[0]
                start = struct.unpack_from('<H', heap_block, ibhnpm + 4 + 2 * (count - 1))[0]
                struct.pack_into('<H', heap_block, start + 8, 9000)  # rows wider than a block
                node.data = bytes(heap_block)
                return r
            return orig(self, node)
        TC.build = build
        try:
            mb.build()
        finally:
            TC.build = orig
        mb.build = lambda **kw: None
        return mb
    hostile(out, 'tc-wide-rows', 13, Store(ost=True), wide_rows, listed=3)

    # -- damaged: one byte changed, the CRCs left as built -----------------------
    # Inside the first data block of the attachment blob.bin: every member
    # lists, blob.bin answers 11 after its bytes, and the listing, which read
    # the block to size the attachment, ends with 11.
    damaged(out, 'flip-data', 11, Store(ost=True), sample, inside_block(data_of(1, 10000)[:64]))
    # In the header (14) and in a B-tree page (11): nothing lists.
    damaged(out, 'flip-header', 14, Store(ost=True), small, in_header, listed=0)
    damaged(out, 'flip-page', 11, Store(ost=True), small, in_first_page, listed=0)

    if scratch:
        check_pffexport(out, scratch)


def check_pffexport(out, scratch):
    """pffexport must read the good stores and export their folders and the
    attachment bytes the manifests name."""
    for name in ('plain', 'zlib', 'trees'):
        lines = open(os.path.join(out, name + '.expect')).read().split('\n')[1:]
        crcs, folders = set(), set()
        for line in lines:
            if not line:
                continue
            kind, size, packed, hexname, crc = line.split(' ')
            text = bytes.fromhex(hexname).decode('utf-16-le')
            if kind == '2':
                folders.add(text.rstrip('/').split('/')[-1])
            elif '/' in text.split(']')[-1]:
                crcs.add(int(crc, 16))
        target = os.path.join(scratch, name)
        subprocess.run(['pffexport', '-q', '-t', target, os.path.join(out, name + '.ost')], check=True,
                       stdout=subprocess.DEVNULL)
        seen_dirs, seen_crcs = set(), set()
        for root, dirs, files in os.walk(target + '.export'):
            seen_dirs.update(dirs)
            for f in files:
                seen_crcs.add(zlib.crc32(open(os.path.join(root, f), 'rb').read()))
        folders -= {'Top of Outlook data file', 'Top of Personal Folders'}
        if folders - seen_dirs:
            sys.exit('%s: pffexport lacks folders %s' % (name, folders - seen_dirs))
        if crcs - seen_crcs:
            sys.exit('%s: pffexport lacks %d attachments' % (name, len(crcs - seen_crcs)))
        print('%s: pffexport agrees' % name)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
