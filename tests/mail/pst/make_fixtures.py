"""Writes the 512-byte-page store fixtures and their manifests into a folder.

Usage: make_fixtures.py OUT_DIR

Each good store NAME.pst gets NAME.expect: "status N", then one line per
member: kind, size, name as hex, CRC-32 of its bytes. The hostile stores get
an .expect with the status their listing ends with and the members listed
before it.
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pst_builder import *  # noqa: E402,F401,F403


def rtf_of(raw):
    """Compressed RTF ([MS-OXRTFCP]) of literals only: runs of a control byte
    and up to 8 literals, ended by a reference to the write position (the
    dictionary starts 207 bytes in), length 0. Header: cbSize, cbRawSize,
    "LZFu", the CRC of the bytes after the header."""
    body = bytearray()
    tokens = [bytes([b]) for b in raw] + [struct.pack('>H', ((207 + len(raw)) & 0xFFF) << 4)]
    for i in range(0, len(tokens), 8):
        group = tokens[i:i + 8]
        control = 0
        for j, t in enumerate(group):
            if len(t) == 2:
                control |= 1 << j
        body.append(control)
        for t in group:
            body += t
    return struct.pack('<IIII', len(body) + 12, len(raw), 0x75465A4C, ms_crc(bytes(body))) + bytes(body)


def data_of(seed, n):
    r = random.Random(seed)
    return bytes(r.randrange(256) for _ in range(n))


def sample_mailbox(store):
    mb = Mailbox(store)
    top = mb.folder('Top of Personal Folders')
    inbox = mb.folder('Inbox', top)
    sent = mb.folder('Sent Items', top)
    deep = mb.folder('Projects', inbox)
    mb.message(inbox, Message('Hello', 'Ann', body='Plain body\r\nsecond line\r\n', html=b'<p>Hello</p>',
                              attachments=[Attachment('notes.txt', b'small attachment\n'),
                                           Attachment('blob.bin', data_of(1, 10000))]))
    mb.message(inbox, Message('Only HTML', 'Bob', html=b'<html><body>only html</body></html>'))
    mb.message(inbox, Message('Rich', 'Cyd', rtf=rtf_of(b'{\\rtf1 rich text}' * 20)))
    mb.message(inbox, Message('Nothing', 'Dee'))
    marked = mb.message(sent, Message(None, 'Eve', body='marked subject'))
    marked.raw_subject = (b'\x01\x00\x05\x00' + 'RE: Hi'.encode('utf-16-le')) if store.unicode else b'\x01\x05RE: Hi'
    mb.message(sent, Message('Meeting', 'Fay', body='not listed', cls='IPM.Appointment'))
    mb.message(sent, Message('Signed', 'Gus', body='smime body', cls='IPM.Note.SMIME',
                             attachments=[Attachment('embedded.msg', b'x' * 50, method=5),
                                          Attachment('after.txt', b'kept row index')]))
    mb.message(deep, Message('Deep', 'Hal', body='b' * 9000, attachments=[Attachment('z.bin', data_of(3, 4096))]))
    if not store.unicode:
        mb.message(deep, Message('Caps', 'Ivy', body='post caps', cls='IPM.POST'))
    return mb


def trees_mailbox(store):
    """Data in XXBLOCKs, subnodes under an SIBLOCK, B-trees of several levels,
    a contents table whose rows lie in a subnode."""
    store.xx_cap = 2
    mb = Mailbox(store)
    top = mb.folder('Top of Personal Folders')
    box = mb.folder('Bulk', top)
    box.contents_in_subnode = True
    mb.message(box, Message('Tree', 'Ann', body='t' * 30000,
                            attachments=[Attachment('a%d.bin' % i, data_of(10 + i, 20000 + 1000 * i)) for i in range(3)]))
    for i in range(60):
        mb.message(box, Message('Msg %d' % i, 'Sender %d' % i, body='body %d\r\n' % i))
    return mb


def good(out, name, store, make):
    mb = make(store)
    mb.build()
    open(os.path.join(out, name + '.pst'), 'wb').write(store.build())
    write_manifest(os.path.join(out, name + '.expect'), expected_members(mb))


def small_mailbox(store):
    mb = Mailbox(store)
    top = mb.folder('Top of Personal Folders')
    inbox = mb.folder('Inbox', top)
    mb.message(inbox, Message('One', 'Ann', body='one'))
    return mb


def hostile(out, name, status, store, make, mutate=None, listed=None):
    mb = make(store)
    mb.build()
    data = bytearray(store.build())
    if mutate:
        mutate(store, mb, data)
        store.reseal(data)
    open(os.path.join(out, name + '.pst'), 'wb').write(bytes(data))
    members = expected_members(mb)[:listed] if listed is not None else []
    write_manifest(os.path.join(out, name + '.expect'), members, status)
    return store, data


def damaged(out, name, status, store, make, at, listed=None):
    """A good store with one byte changed where at(store, mb) says, its CRCs
    left as built: the listing ends with status after its first listed
    members (all when None)."""
    mb = make(store)
    mb.build()
    data = bytearray(store.build())
    data[at(store, mb)] ^= 0x01
    open(os.path.join(out, name + '.pst'), 'wb').write(bytes(data))
    members = expected_members(mb)
    write_manifest(os.path.join(out, name + '.expect'), members[:listed] if listed is not None else members, status)


def in_header(store, mb):
    """A byte of the header that the CRCs cover and no reader uses."""
    return 300


def in_first_page(store, mb):
    """A byte of the first entry of the first NBT leaf page."""
    return store.page_offsets[0] + 8


def inside_block(holding):
    """The middle of the first block whose data begins with holding."""
    def at(store, mb):
        for bid in store.block_order:
            if store.blocks[bid] and store.blocks[bid].startswith(holding):
                ib, cb = store.block_at[bid]
                return ib + cb // 2
        raise SystemExit('no block holds the bytes asked for')
    return at


def find_page(store, data, ptype, level=None):
    """Offsets of the B-tree pages of type ptype (0x81 NBT, 0x80 BBT)."""
    out = []
    tr = 496 if store.unicode else 500
    area = 488 if store.unicode else 496
    for off in range(0, len(data) - 511, 512):
        if data[off + tr] == ptype and data[off + tr + 1] == ptype and off >= 512:
            if level is None or data[off + area + 3] == level:
                out.append(off)
    return out


def page_bid(store, data, off):
    return struct.unpack_from('<Q' if store.unicode else '<I', data, off + 504)[0]


def root_bref_at(store):
    return 216 if store.unicode else 184


def main(out):
    os.makedirs(out, exist_ok=True)
    good(out, 'ansi-permute', Store(unicode=False, crypt=NDB_CRYPT_PERMUTE), sample_mailbox)
    good(out, 'unicode-permute', Store(unicode=True, crypt=NDB_CRYPT_PERMUTE), sample_mailbox)
    good(out, 'unicode-cyclic', Store(unicode=True, crypt=NDB_CRYPT_CYCLIC), sample_mailbox)
    good(out, 'ansi-cyclic', Store(unicode=False, crypt=NDB_CRYPT_CYCLIC), sample_mailbox)
    good(out, 'ansi-plain', Store(unicode=False, crypt=NDB_CRYPT_NONE, wver=15), sample_mailbox)
    good(out, 'unicode-trees', Store(unicode=True, crypt=NDB_CRYPT_PERMUTE, wver=21), trees_mailbox)
    good(out, 'ansi-trees', Store(unicode=False, crypt=NDB_CRYPT_PERMUTE), trees_mailbox)

    def siblocks(store):
        store.sl_cap = 2  # subnodes under SIBLOCKs
        return sample_mailbox(store)
    good(out, 'unicode-siblock', Store(unicode=True, crypt=NDB_CRYPT_PERMUTE), siblocks)
    good(out, 'ansi-siblock', Store(unicode=False, crypt=NDB_CRYPT_CYCLIC), siblocks)

    def edges(store):
        mb = small_mailbox(store)
        inbox = mb.root.children[0].children[0]
        # A subject that is the 0x01 marker alone keeps it.
        only = mb.message(inbox, Message(None, 'Ann', body='marker only'))
        only.raw_subject = b'\x01\x00\x05\x00' if store.unicode else b'\x01\x05'
        # Long names: a deep path with one long folder name, a subject that
        # leaves out the message part, an attachment name cut at 1022 bytes.
        deep = mb.folder('F' * 200, inbox)
        deeper = mb.folder('G' * 150, deep)
        mb.message(deeper, Message('S' * 300, 'Bob', body='long subject', attachments=[Attachment('n' * 400 + '.txt', b'a')]))
        mb.message(deep, Message('short', 'Cyd', body='b', attachments=[Attachment('m' * 900 + '.txt', b'bb')]))
        return mb
    good(out, 'unicode-edges', Store(unicode=True, crypt=NDB_CRYPT_PERMUTE), edges)
    good(out, 'ansi-edges', Store(unicode=False, crypt=NDB_CRYPT_PERMUTE), edges)

    # -- hostile ----------------------------------------------------------------
    def wver(v):
        def m(store, mb, data):
            struct.pack_into('<H', data, 10, v)
        return m
    hostile(out, 'bad-version', 18, Store(unicode=True), small_mailbox, wver(17))

    def nbt_root_low(store, mb, data):
        struct.pack_into('<I', data, 188, 256)
    hostile(out, 'ansi-root-below-header', 13, Store(unicode=False), small_mailbox, nbt_root_low)

    def no_store_nid(store, mb, data):
        # Renumber the message store's NBT entry.
        for off in find_page(store, data, 0x81, 0):
            cb = 32 if store.unicode else 16
            for i in range(data[off + (488 if store.unicode else 496)]):
                at = off + i * cb
                n = struct.unpack_from('<I', data, at)[0]
                if n == NID_MESSAGE_STORE:
                    struct.pack_into('<I', data, at, 0x20)
    hostile(out, 'no-message-store', 13, Store(unicode=True), small_mailbox, no_store_nid)

    def big_nbt(store):
        store.nbt_leaf_cap = 2  # many leaf pages: the NBT root is an inner page
        return small_mailbox(store)

    def loop_back(store, mb, data):
        # The second entry of the NBT root points back at the first child page.
        root = struct.unpack_from('<Q', data, 224)[0]
        first = struct.unpack_from('<QQQ', data, root)
        struct.pack_into('<QQQ', data, root + 24, first[0] + 1, first[1], first[2])
    hostile(out, 'nbt-loop', 13, Store(unicode=True), big_nbt, loop_back)

    def self_ref(store, mb, data):
        root = struct.unpack_from('<Q', data, 224)[0]
        bid = struct.unpack_from('<Q', data, root + 504)[0]
        struct.pack_into('<QQ', data, root + 8, bid, root)
    hostile(out, 'nbt-self', 13, Store(unicode=True), big_nbt, self_ref)

    def same_level(store, mb, data):
        # A child page claiming its parent's level: a chain that never ends.
        root = struct.unpack_from('<Q', data, 224)[0]
        child = struct.unpack_from('<Q', data, root + 16)[0]
        data[child + 491] = data[root + 491]
        data[child + 489] = data[root + 489]
    hostile(out, 'nbt-level', 13, Store(unicode=True), big_nbt, same_level)

    def wide_page(store, mb, data):
        # cbEnt 0 and 200 entries: every entry is the first, 200 children.
        root = struct.unpack_from('<I', data, 196)[0]
        data[root + 496] = 200
        data[root + 498] = 0
    hostile(out, 'bbt-wide', 13, Store(unicode=False), small_mailbox, wide_page)

    def nested_xx(store):
        mb = small_mailbox(store)
        msg = mb.root.children[0].children[0].messages[0]
        orig = store.commit_node

        def commit_node(node, top=True):
            if node.nid == msg.nid and node.bid_data is None:
                # The message's heap behind an XXBLOCK that lists an XXBLOCK.
                n = len(node.data)
                x = store.add_xblock(1, n, [store.add_block(node.data)])
                node.bid_data = store.add_xblock(2, n, [store.add_xblock(2, n, [x])])
            return orig(node, top)
        store.commit_node = commit_node
        return mb
    hostile(out, 'xxblock-deep', 13, Store(unicode=True), nested_xx, listed=2)

    def nested_si(store):
        mb = small_mailbox(store)
        msg = mb.root.children[0].children[0].messages[0]
        msg.attachments = [Attachment('a.txt', b'a'), Attachment('b.txt', b'b'), Attachment('c.txt', b'c')]
        orig = store.add_siblock

        def add_siblock(entries):
            bid = orig(entries)
            return orig([(entries[0][0], bid)])  # an SIBLOCK listing an SIBLOCK
        store.add_siblock = add_siblock
        store.sl_cap = 2
        return mb
    hostile(out, 'siblock-deep', 13, Store(unicode=True), nested_si, listed=2)

    def wide_bth(store):
        mb = small_mailbox(store)
        msg = mb.root.children[0].children[0].messages[0]
        orig = PC.build

        def build(self, node, heap_value_max=Heap.MAX_ITEM):
            if node.nid != msg.nid:
                return orig(self, node, heap_value_max)
            heap = Heap(0xBC)
            leaf = heap.alloc(b''.join(struct.pack('<HHI', pid, t, 0) for pid, t in [(0x001A, 0x0003)]))
            # Index levels whose 100 records all name one child, 6 levels deep:
            # 10^12 visits for a reader that follows each record.
            hid = leaf
            for _ in range(6):
                hid = heap.alloc(b''.join(struct.pack('<HI', 0x001A, hid) for _ in range(100)))
            heap.user_root = heap.alloc(struct.pack('<BBBBI', 0xB5, 2, 6, 6, hid))
            node.data = heap.build()
            return node
        PC.build = build
        try:
            mb.build()
        finally:
            PC.build = orig
        mb.build = lambda **kw: None
        return mb
    hostile(out, 'bth-wide', 13, Store(unicode=True), wide_bth, listed=2)

    def huge_rows(store):
        mb = small_mailbox(store)
        inbox = mb.root.children[0].children[0]
        for i in range(400):  # rows enough for more than one wide row
            mb.message(inbox, Message('M%d' % i, 'S', body='x'))
        orig = TC.build

        def build(self, node):
            # The contents table's rows in a subnode, each row wider than a block.
            if any(pid == 0x0037 for pid, _ in self.columns):
                self.columns.append((0x7001, PT_BINARY))
                self.force_subnode_rows = True
                r = orig(self, node)
                heap_block = bytearray(node.data)
                # rgib[3] (the row size) sits at 8 in TCINFO, the last item.
                ibhnpm = struct.unpack_from('<H', heap_block, 0)[0]
                count = struct.unpack_from('<H', heap_block, ibhnpm)[0]
                start = struct.unpack_from('<H', heap_block, ibhnpm + 4 + 2 * (count - 1))[0]
                struct.pack_into('<H', heap_block, start + 8, 9000)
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
    hostile(out, 'tc-huge-rows', 13, Store(unicode=True), huge_rows, listed=1)

    def huge_body(total):
        def make(store):
            mb = small_mailbox(store)
            msg = mb.root.children[0].children[0].messages[0]
            msg.body = 'q' * 5000  # 10,000 bytes: a value in a subnode
            orig = store.add_data

            def add_data(data, force_tree=False):
                if len(data) == 10000:
                    # An XBLOCK claiming more than its one block holds.
                    return store.add_xblock(1, total, [store.add_block(data[:8000])])
                return orig(data, force_tree)
            store.add_data = add_data
            return mb
        return make
    store, data = hostile(out, 'body-over-cap', 32, Store(unicode=True), huge_body(300 << 20), listed=2)
    hostile(out, 'body-over-blocks', 13, Store(unicode=True), huge_body(1 << 20), listed=2)

    # Found by fuzzing: one byte of body-over-cap.pst changed (at 18,506, in
    # the top folder's heap) leaves that folder a display name of no bytes;
    # its path then adds nothing and the listing goes on as before. The
    # block's CRC is set to match, so the heap is read.
    data[18506] = 0
    store.reseal(data)
    open(os.path.join(out, 'folder-empty-name.pst'), 'wb').write(bytes(data))
    write_manifest(os.path.join(out, 'folder-empty-name.expect'),
                   [(2, 0, '/'.encode('utf-16-le'), b''), (2, 0, '/Inbox/'.encode('utf-16-le'), b'')], 32)

    # -- damaged: one byte changed, the CRCs left as built -----------------------
    # Inside the first data block of the attachment blob.bin (the block's
    # CRC fails): every member lists, and as the listing reads no attachment
    # data it ends with 0; blob.bin answers 11 after its bytes.
    blob = data_of(1, 10000)[:64]
    damaged(out, 'unicode-flip-data', 0, Store(unicode=True, crypt=NDB_CRYPT_PERMUTE), sample_mailbox,
            inside_block(blob))
    damaged(out, 'ansi-flip-data', 0, Store(unicode=False, crypt=NDB_CRYPT_CYCLIC), sample_mailbox,
            inside_block(blob))
    # In the header (14) and in a B-tree page (11): nothing lists.
    damaged(out, 'unicode-flip-header', 14, Store(unicode=True), small_mailbox, in_header, listed=0)
    damaged(out, 'ansi-flip-header', 14, Store(unicode=False), small_mailbox, in_header, listed=0)
    damaged(out, 'unicode-flip-page', 11, Store(unicode=True), small_mailbox, in_first_page, listed=0)
    damaged(out, 'ansi-flip-page', 11, Store(unicode=False), small_mailbox, in_first_page, listed=0)


if __name__ == '__main__':
    main(sys.argv[1])
