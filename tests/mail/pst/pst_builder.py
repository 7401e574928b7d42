"""Writes Outlook stores (personal folders and offline stores) for the tests.

Every layout and constant here comes from the published [MS-PST] and
[MS-OXPROPS] documents: the HEADER, B-tree pages with their trailers, blocks
with their trailers, the permute and cyclic encodings, XBLOCK/XXBLOCK data
trees, SLBLOCK/SIBLOCK subnode trees, heap-on-node, BTH, property and table
contexts, and the folder, message and attachment properties.

A store is described by folders and messages; `Store.build()` answers the
file's bytes. Knobs on the Store and on the records make the hostile stores.
"""

import struct
import zlib

# [MS-PST] 5.1: the 768-byte table of the permute and cyclic encodings:
# mpbbR (encode), mpbbS (the cyclic middle step), mpbbI (decode).
MPBB_CRYPT = bytes([
    65, 54, 19, 98, 168, 33, 110, 187, 244, 22, 204, 4, 127, 100, 232, 93,
    30, 242, 203, 42, 116, 197, 94, 53, 210, 149, 71, 158, 150, 45, 154, 136,
    76, 125, 132, 63, 219, 172, 49, 182, 72, 95, 246, 196, 216, 57, 139, 231,
    35, 59, 56, 142, 200, 193, 223, 37, 177, 32, 165, 70, 96, 78, 156, 251,
    170, 211, 86, 81, 69, 124, 85, 0, 7, 201, 43, 157, 133, 155, 9, 160,
    143, 173, 179, 15, 99, 171, 137, 75, 215, 167, 21, 90, 113, 102, 66, 191,
    38, 74, 107, 152, 250, 234, 119, 83, 178, 112, 5, 44, 253, 89, 58, 134,
    126, 206, 6, 235, 130, 120, 87, 199, 141, 67, 175, 180, 28, 212, 91, 205,
    226, 233, 39, 79, 195, 8, 114, 128, 207, 176, 239, 245, 40, 109, 190, 48,
    77, 52, 146, 213, 14, 60, 34, 50, 229, 228, 249, 159, 194, 209, 10, 129,
    18, 225, 238, 145, 131, 118, 227, 151, 230, 97, 138, 23, 121, 164, 183, 220,
    144, 122, 92, 140, 2, 166, 202, 105, 222, 80, 26, 17, 147, 185, 82, 135,
    88, 252, 237, 29, 55, 73, 27, 106, 224, 41, 51, 153, 189, 108, 217, 148,
    243, 64, 84, 111, 240, 198, 115, 184, 214, 62, 101, 24, 68, 31, 221, 103,
    16, 241, 12, 25, 236, 174, 3, 161, 20, 123, 169, 11, 255, 248, 163, 192,
    162, 1, 247, 46, 188, 36, 104, 117, 13, 254, 186, 47, 181, 208, 218, 61,
    20, 83, 15, 86, 179, 200, 122, 156, 235, 101, 72, 23, 22, 21, 159, 2,
    204, 84, 124, 131, 0, 13, 12, 11, 162, 98, 168, 118, 219, 217, 237, 199,
    197, 164, 220, 172, 133, 116, 214, 208, 167, 155, 174, 154, 150, 113, 102, 195,
    99, 153, 184, 221, 115, 146, 142, 132, 125, 165, 94, 209, 93, 147, 177, 87,
    81, 80, 128, 137, 82, 148, 79, 78, 10, 107, 188, 141, 127, 110, 71, 70,
    65, 64, 68, 1, 17, 203, 3, 63, 247, 244, 225, 169, 143, 60, 58, 249,
    251, 240, 25, 48, 130, 9, 46, 201, 157, 160, 134, 73, 238, 111, 77, 109,
    196, 45, 129, 52, 37, 135, 27, 136, 170, 252, 6, 161, 18, 56, 253, 76,
    66, 114, 100, 19, 55, 36, 106, 117, 119, 67, 255, 230, 180, 75, 54, 92,
    228, 216, 53, 61, 69, 185, 44, 236, 183, 49, 43, 41, 7, 104, 163, 14,
    105, 123, 24, 158, 33, 57, 190, 40, 26, 91, 120, 245, 35, 202, 42, 176,
    175, 62, 254, 4, 140, 231, 229, 152, 50, 149, 211, 246, 74, 232, 166, 234,
    233, 243, 213, 47, 112, 32, 242, 31, 5, 103, 173, 85, 16, 206, 205, 227,
    39, 59, 218, 186, 215, 194, 38, 212, 145, 29, 210, 28, 34, 51, 248, 250,
    241, 90, 239, 207, 144, 182, 139, 181, 189, 192, 191, 8, 151, 30, 108, 226,
    97, 224, 198, 193, 89, 171, 187, 88, 222, 95, 223, 96, 121, 126, 178, 138,
    71, 241, 180, 230, 11, 106, 114, 72, 133, 78, 158, 235, 226, 248, 148, 83,
    224, 187, 160, 2, 232, 90, 9, 171, 219, 227, 186, 198, 124, 195, 16, 221,
    57, 5, 150, 48, 245, 55, 96, 130, 140, 201, 19, 74, 107, 29, 243, 251,
    143, 38, 151, 202, 145, 23, 1, 196, 50, 45, 110, 49, 149, 255, 217, 35,
    209, 0, 94, 121, 220, 68, 59, 26, 40, 197, 97, 87, 32, 144, 61, 131,
    185, 67, 190, 103, 210, 70, 66, 118, 192, 109, 91, 126, 178, 15, 22, 41,
    60, 169, 3, 84, 13, 218, 93, 223, 246, 183, 199, 98, 205, 141, 6, 211,
    105, 92, 134, 214, 20, 247, 165, 102, 117, 172, 177, 233, 69, 33, 112, 12,
    135, 159, 116, 164, 34, 76, 111, 191, 31, 86, 170, 46, 179, 120, 51, 80,
    176, 163, 146, 188, 207, 25, 28, 167, 99, 203, 30, 77, 62, 75, 27, 155,
    79, 231, 240, 238, 173, 58, 181, 89, 4, 234, 64, 85, 37, 81, 229, 122,
    137, 56, 104, 82, 123, 252, 39, 174, 215, 189, 250, 7, 244, 204, 142, 95,
    239, 53, 156, 132, 43, 21, 213, 119, 52, 73, 182, 18, 10, 127, 113, 136,
    253, 157, 24, 65, 125, 147, 216, 88, 44, 206, 254, 36, 175, 222, 184, 54,
    200, 161, 128, 166, 153, 152, 168, 47, 14, 129, 101, 115, 228, 194, 162, 138,
    212, 225, 17, 208, 8, 139, 42, 242, 237, 154, 100, 63, 193, 108, 249, 236,
])
R, S, I = MPBB_CRYPT[0:256], MPBB_CRYPT[256:512], MPBB_CRYPT[512:768]
assert sorted(R) == list(range(256)) and all(I[R[x]] == x for x in range(256))
assert all(S[S[x]] == x for x in range(256))

NDB_CRYPT_NONE, NDB_CRYPT_PERMUTE, NDB_CRYPT_CYCLIC = 0, 1, 2

# Property types ([MS-OXCDATA] 2.11.1).
PT_SHORT, PT_LONG, PT_BOOLEAN = 0x0002, 0x0003, 0x000B
PT_I8, PT_SYSTIME = 0x0014, 0x0040
PT_STRING8, PT_UNICODE, PT_BINARY = 0x001E, 0x001F, 0x0102
FIXED_SIZE = {0x0002: 2, 0x0003: 4, 0x0004: 4, 0x0005: 8, 0x0006: 8, 0x0007: 8, 0x000A: 4,
              0x000B: 1, 0x0014: 8, 0x0040: 8, 0x0048: 16}

# NID types ([MS-PST] 2.2.2.1).
NID_TYPE_NORMAL_FOLDER = 0x02
NID_TYPE_NORMAL_MESSAGE = 0x04
NID_TYPE_ATTACHMENT = 0x05
NID_TYPE_HIERARCHY_TABLE = 0x0D
NID_TYPE_CONTENTS_TABLE = 0x0E
NID_TYPE_ASSOC_CONTENTS_TABLE = 0x0F
NID_TYPE_LTP = 0x1F
NID_MESSAGE_STORE = 0x21
NID_NAME_TO_ID_MAP = 0x61
NID_ROOT_FOLDER = 0x122
NID_ATTACHMENT_TABLE = 0x671
NID_RECIPIENT_TABLE = 0x692

PROVIDER_UID = bytes(range(0x10, 0x20))


def ms_crc(data):
    """The CRC of [MS-PST] 5.3: the reflected CRC-32 table, from 0, not inverted."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def compute_sig(ib, bid):
    """[MS-PST] 5.5."""
    ib ^= bid
    return ((ib >> 16) ^ ib) & 0xFFFF


def crypt_permute(data, encode):
    return bytes(data).translate(R if encode else I)


def crypt_cyclic(data, key):
    """[MS-PST] 5.2: its own inverse."""
    w = (key ^ (key >> 16)) & 0xFFFF
    out = bytearray(data)
    for i, b in enumerate(out):
        b = (b + w) & 0xFF
        b = R[b]
        b = (b + (w >> 8)) & 0xFF
        b = S[b]
        b = (b - (w >> 8)) & 0xFF
        b = I[b]
        b = (b - w) & 0xFF
        out[i] = b
        w = (w + 1) & 0xFFFF
    return bytes(out)


def nid(index, nid_type):
    return (index << 5) | nid_type


def utf16(s):
    return s.encode('utf-16-le')


class Heap:
    """A heap-on-node held in one block ([MS-PST] 2.3.1)."""

    MAX_ITEM = 3580

    def __init__(self, client_sig):
        self.client_sig = client_sig
        self.items = []
        self.user_root = 0

    def alloc(self, data):
        self.items.append(bytes(data))
        return len(self.items) << 5  # hidType 0, hidIndex, block 0

    def set(self, hid, data):
        self.items[(hid >> 5) - 1] = bytes(data)

    def build(self):
        body = bytearray(12)
        offsets = []
        for it in self.items:
            offsets.append(len(body))
            body += it
        offsets.append(len(body))
        if len(body) % 2:
            body += b'\0'
        ibhnpm = len(body)
        body += struct.pack('<HH', len(self.items), 0)
        for o in offsets:
            body += struct.pack('<H', o)
        struct.pack_into('<HBBII', body, 0, ibhnpm, 0xEC, self.client_sig, self.user_root, 0)
        return bytes(body)


def bth(heap, cb_key, cb_ent, records, leaf_cap=None, idx_levels_override=None):
    """A BTH ([MS-PST] 2.3.2) of (key bytes, data bytes) sorted by key; answers its header HID."""
    rec = cb_key + cb_ent
    per_leaf = leaf_cap or max(1, Heap.MAX_ITEM // rec)
    level = []  # (first key, hid)
    if records:
        for i in range(0, len(records), per_leaf):
            chunk = records[i:i + per_leaf]
            level.append((chunk[0][0], heap.alloc(b''.join(k + d for k, d in chunk))))
    levels = 0
    per_idx = max(1, Heap.MAX_ITEM // (cb_key + 4))
    while len(level) > 1:
        up = []
        for i in range(0, len(level), per_idx):
            chunk = level[i:i + per_idx]
            up.append((chunk[0][0], heap.alloc(b''.join(k + struct.pack('<I', h) for k, h in chunk))))
        level = up
        levels += 1
    root = level[0][1] if level else 0
    if idx_levels_override is not None:
        levels = idx_levels_override
    return heap.alloc(struct.pack('<BBBBI', 0xB5, cb_key, cb_ent, levels, root))


class Node:
    def __init__(self, nid_, parent=0):
        self.nid = nid_
        self.parent = parent
        self.data = b''
        self.subnodes = []  # Node
        self.force_xblock = False
        self.bid_data = None  # a BID to use as it is (hostile stores)
        self.bid_sub = None


class Store:
    def __init__(self, unicode=True, crypt=NDB_CRYPT_PERMUTE, wver=None, ost=False, zlib_blocks=False):
        self.ost = ost
        self.unicode = unicode or ost
        self.crypt = NDB_CRYPT_NONE if ost else crypt
        self.wver = wver if wver is not None else (36 if ost else (23 if unicode else 14))
        self.page = 4096 if ost else 512
        self.zlib_blocks = zlib_blocks
        self.block_max = 8176 if self.unicode else 8180
        self.bid_size = 8 if self.unicode else 4
        self.nodes = []
        self.blocks = {}  # bid -> raw (decoded) bytes
        self.block_order = []
        self.next_bid = 4
        self.next_page_bid = 4
        self.extra_bbt = []  # (bid, offset, cb) entries added by hostile stores
        self.raw_blocks = {}  # bid -> bytes stored as they are (hostile stores)
        self.xx_cap = None  # lower the BIDs per XBLOCK to make XXBLOCKs from smaller data
        self.sl_cap = None  # lower the entries per SLBLOCK to make SIBLOCKs
        self.nbt_leaf_cap = None
        self.bbt_leaf_cap = None
        self.block_at = {}  # bid -> (offset, stored size), once built
        self.page_offsets = []

    # -- blocks ------------------------------------------------------------
    def new_bid(self, internal):
        bid = self.next_bid | (2 if internal else 0)
        self.next_bid += 4
        return bid

    def add_block(self, data, internal=False):
        bid = self.new_bid(internal)
        self.blocks[bid] = bytes(data)
        self.block_order.append(bid)
        return bid

    def add_data(self, data, force_tree=False):
        """Data of any size: one block, an XBLOCK or an XXBLOCK. Answers the BID."""
        if len(data) <= self.block_max and not force_tree:
            return self.add_block(data)
        bids = [self.add_block(data[i:i + self.block_max]) for i in range(0, max(len(data), 1), self.block_max)]
        cap = self.xx_cap or (self.block_max - 8) // self.bid_size
        if len(bids) <= cap:
            return self.add_xblock(1, len(data), bids)
        xs = []
        for i in range(0, len(bids), cap):
            part = bids[i:i + cap]
            size = min(len(data) - i * self.block_max, len(part) * self.block_max)
            xs.append(self.add_xblock(1, size, part))
        return self.add_xblock(2, len(data), xs)

    def add_xblock(self, level, total, bids):
        fmt = '<Q' if self.unicode else '<I'
        body = struct.pack('<BBHI', 1, level, len(bids), total) + b''.join(struct.pack(fmt, b) for b in bids)
        return self.add_block(body, internal=True)

    def add_subnode_tree(self, entries):
        """entries: (nid, bid data, bid sub); answers the BID of an SLBLOCK or an SIBLOCK."""
        entries = sorted(entries)
        cap = self.sl_cap or ((self.block_max - 8) // 24 if self.unicode else (self.block_max - 4) // 12)
        if len(entries) <= cap:
            return self.add_slblock(entries)
        sis = []
        for i in range(0, len(entries), cap):
            part = entries[i:i + cap]
            sis.append((part[0][0], self.add_slblock(part)))
        return self.add_siblock(sis)

    def add_slblock(self, entries):
        if self.unicode:
            body = struct.pack('<BBHI', 2, 0, len(entries), 0)
            body += b''.join(struct.pack('<QQQ', *e) for e in entries)
        else:
            body = struct.pack('<BBH', 2, 0, len(entries))
            body += b''.join(struct.pack('<III', *e) for e in entries)
        return self.add_block(body, internal=True)

    def add_siblock(self, entries):
        if self.unicode:
            body = struct.pack('<BBHI', 2, 1, len(entries), 0)
            body += b''.join(struct.pack('<QQ', *e) for e in entries)
        else:
            body = struct.pack('<BBH', 2, 1, len(entries))
            body += b''.join(struct.pack('<II', *e) for e in entries)
        return self.add_block(body, internal=True)

    def commit_node(self, node, top=True):
        """Writes a node's data and subnodes; answers (bid data, bid sub)."""
        bid_data = node.bid_data if node.bid_data is not None else self.add_data(node.data, node.force_xblock)
        bid_sub = 0
        if node.bid_sub is not None:
            bid_sub = node.bid_sub
        elif node.subnodes:
            entries = [(s.nid,) + self.commit_node(s, top=False) for s in node.subnodes]
            bid_sub = self.add_subnode_tree(entries)
        if top:
            self.nodes.append((node.nid, bid_data, bid_sub, node.parent))
        return bid_data, bid_sub

    # -- file --------------------------------------------------------------
    def encode(self, bid, data):
        if bid & 2:
            return data
        if self.crypt == NDB_CRYPT_PERMUTE:
            return crypt_permute(data, True)
        if self.crypt == NDB_CRYPT_CYCLIC:
            return crypt_cyclic(data, bid & 0xFFFFFFFF)
        if self.zlib_blocks and len(data) > 64:
            z = zlib.compress(data, 6)  # a zlib stream beginning 78 9C
            if len(z) < len(data):
                return z
        assert data[:2] != b'\x78\x9c', 'a plain block would read as a zlib stream'
        return data

    def block_bytes(self, bid, ib, stored, raw_len):
        cb = len(stored)
        tsize = 16 if self.unicode else 12
        align = 64
        if self.ost:
            tsize, align = 24, 512  # 4 KiB-page stores align blocks to 512 bytes
        total = (cb + tsize + align - 1) // align * align
        out = bytearray(total)
        out[:cb] = stored
        sig = compute_sig(ib, bid)
        if self.ost:
            struct.pack_into('<HHIQHHI', out, total - tsize, cb, sig, ms_crc(stored), bid, 0, raw_len, 0)
        elif self.unicode:
            struct.pack_into('<HHIQ', out, total - tsize, cb, sig, ms_crc(stored), bid)
        else:
            struct.pack_into('<HHII', out, total - tsize, cb, sig, bid, ms_crc(stored))
        return bytes(out)

    def build(self, mutate_pages=None):
        hsize = 564 if self.unicode else 512
        f = bytearray(max(hsize, 0x4400 if not self.ost else 0x4400))
        bbt = []
        for bid in self.block_order:
            raw = self.blocks[bid]
            ib = len(f)
            stored = self.raw_blocks[bid] if bid in self.raw_blocks else self.encode(bid, raw)
            raw = raw or b''
            f += self.block_bytes(bid, ib, stored, len(raw))
            self.block_at[bid] = (ib, len(stored))
            bbt.append((bid, ib, len(stored), 2, len(raw)))
        bbt += self.extra_bbt
        # Pages: aligned to their size.
        pad = (-len(f)) % self.page
        f += bytes(pad)
        nbt_entries = sorted(self.nodes)
        bbt_entries = sorted(bbt)
        pages = {}
        nbt_ref = self.write_btree(f, 0x81, nbt_entries, self.nbt_leaf_cap)
        bbt_ref = self.write_btree(f, 0x80, bbt_entries, self.bbt_leaf_cap)
        if mutate_pages:
            mutate_pages(self, f)
        self.write_header(f, nbt_ref, bbt_ref)
        return bytes(f)

    def entry_sizes(self):
        if self.ost:
            return {'nbt': 32, 'bbt': 24, 'bt': 24, 'area': 4056}
        if self.unicode:
            return {'nbt': 32, 'bbt': 24, 'bt': 24, 'area': 488}
        return {'nbt': 16, 'bbt': 12, 'bt': 12, 'area': 496}

    def pack_leaf(self, ptype, e):
        if ptype == 0x81:
            n, bd, bs, par = e
            if self.unicode:
                return struct.pack('<QQQII', n, bd, bs, par, 0)
            return struct.pack('<IIII', n, bd, bs, par)
        bid, ib, cb, cref = e[:4]
        if self.ost:
            return struct.pack('<QQHHI', bid, ib, cb, cref, e[4] if len(e) > 4 else cb)
        if self.unicode:
            return struct.pack('<QQHHI', bid, ib, cb, cref, 0)
        return struct.pack('<IIHH', bid, ib, cb, cref)

    def pack_bt(self, key, bid, ib):
        if self.unicode:
            return struct.pack('<QQQ', key, bid, ib)
        return struct.pack('<III', key, bid, ib)

    def write_page(self, f, ptype, entries_bytes, c_ent, cb_ent, c_level, c_ent_max=None):
        sz = self.entry_sizes()
        ib = len(f)
        bid = self.next_page_bid
        self.next_page_bid += 4
        self.page_offsets.append(ib)
        page = bytearray(self.page)
        body = b''.join(entries_bytes)
        page[:len(body)] = body
        a = sz['area']
        cmax = c_ent_max if c_ent_max is not None else a // cb_ent
        if self.ost:
            struct.pack_into('<HHBB', page, a, c_ent, cmax, cb_ent, c_level)
            t = self.page - 24
            struct.pack_into('<BBHIQ', page, t, ptype, ptype, compute_sig(ib, bid), ms_crc(bytes(page[:t])), bid)
        elif self.unicode:
            struct.pack_into('<BBBB', page, a, c_ent, cmax, cb_ent, c_level)
            struct.pack_into('<BBHIQ', page, 496, ptype, ptype, compute_sig(ib, bid), ms_crc(bytes(page[:496])), bid)
        else:
            struct.pack_into('<BBBB', page, a, c_ent, cmax, cb_ent, c_level)
            struct.pack_into('<BBHII', page, 500, ptype, ptype, compute_sig(ib, bid), bid, ms_crc(bytes(page[:500])))
        f += page
        return (bid, ib)

    def write_btree(self, f, ptype, entries, leaf_cap=None):
        sz = self.entry_sizes()
        cb = sz['nbt'] if ptype == 0x81 else sz['bbt']
        per_leaf = leaf_cap or sz['area'] // cb
        level = []  # (key, bid, ib)
        for i in range(0, max(len(entries), 1), per_leaf):
            chunk = entries[i:i + per_leaf]
            bid, ib = self.write_page(f, ptype, [self.pack_leaf(ptype, e) for e in chunk], len(chunk), cb, 0)
            level.append((chunk[0][0] if chunk else 0, bid, ib))
        depth = 0
        per_idx = sz['area'] // sz['bt']
        while len(level) > 1:
            depth += 1
            up = []
            for i in range(0, len(level), per_idx):
                chunk = level[i:i + per_idx]
                bid, ib = self.write_page(f, ptype, [self.pack_bt(*c) for c in chunk], len(chunk), sz['bt'], depth)
                up.append((chunk[0][0], bid, ib))
            level = up
        return level[0][1], level[0][2]

    def write_header(self, f, nbt_ref, bbt_ref):
        h = bytearray(564 if self.unicode else 512)
        client = b'SO' if self.ost else b'SM'
        struct.pack_into('<II2sHHBBII', h, 0, 0x4E444221, 0, client, self.wver, 19, 1, 1, 0, 0)
        if self.unicode:
            struct.pack_into('<QQI', h, 24, 0, self.next_page_bid, 0x100)
            # ROOT at 180
            struct.pack_into('<IQQQQ', h, 180, 0, len(f), 0, 0, 0)
            struct.pack_into('<QQ', h, 216, *nbt_ref)
            struct.pack_into('<QQ', h, 232, *bbt_ref)
            h[248] = 0  # fAMapValid
            h[512] = 0x80
            h[513] = self.crypt
            struct.pack_into('<Q', h, 516, self.next_bid)
            struct.pack_into('<I', h, 4, ms_crc(bytes(h[8:8 + 471])))
            struct.pack_into('<I', h, 524, ms_crc(bytes(h[8:8 + 516])))
        else:
            struct.pack_into('<III', h, 24, self.next_bid, self.next_page_bid, 0x100)
            struct.pack_into('<IIIII', h, 164, 0, len(f), 0, 0, 0)
            struct.pack_into('<II', h, 184, *nbt_ref)
            struct.pack_into('<II', h, 192, *bbt_ref)
            h[200] = 0
            h[460] = 0x80
            h[461] = self.crypt
            struct.pack_into('<I', h, 4, ms_crc(bytes(h[8:8 + 471])))
        f[:len(h)] = h

    def reseal(self, f):
        """Sets every CRC the built file f (a bytearray) stores to match its
        bytes again: of the header, of each B-tree page and of each block. A
        hostile store changed after building keeps only the fault it was
        changed for."""
        tsize, align = (24, 512) if self.ost else (16, 64) if self.unicode else (12, 64)
        for ib, cb in self.block_at.values():
            t = ib + (cb + tsize + align - 1) // align * align - tsize
            struct.pack_into('<I', f, t + (4 if self.unicode else 8), ms_crc(bytes(f[ib:ib + cb])))
        for ib in self.page_offsets:
            if self.ost:
                covered, at = self.page - 24, self.page - 20
            else:
                covered, at = (496, 500) if self.unicode else (500, 508)
            struct.pack_into('<I', f, ib + at, ms_crc(bytes(f[ib:ib + covered])))
        struct.pack_into('<I', f, 4, ms_crc(bytes(f[8:8 + 471])))
        if self.unicode:
            struct.pack_into('<I', f, 524, ms_crc(bytes(f[8:8 + 516])))


# -- the lists, tables and properties layer -----------------------------------

def prop_value_bytes(store, ptype, value):
    if isinstance(value, str):
        return utf16(value) if ptype == PT_UNICODE else value.encode('cp1252')
    return bytes(value)


class PC:
    """A property context: answers the node's heap block and its subnodes."""

    def __init__(self, store):
        self.store = store
        self.props = {}  # id -> (type, value)
        self.subnode_index = 1

    def set(self, pid, ptype, value):
        self.props[pid] = (ptype, value)

    def build(self, node, heap_value_max=Heap.MAX_ITEM):
        heap = Heap(0xBC)
        records = []
        for pid in sorted(self.props):
            ptype, value = self.props[pid]
            if ptype in (PT_SHORT, PT_LONG, PT_BOOLEAN, 0x0004, 0x000A):
                v = struct.pack('<I', value & 0xFFFFFFFF)
            elif ptype in FIXED_SIZE:
                v = struct.pack('<I', heap.alloc(value if isinstance(value, bytes) else struct.pack('<Q', value)))
            else:
                data = prop_value_bytes(self.store, ptype, value)
                if len(data) == 0:
                    v = struct.pack('<I', 0)
                elif len(data) <= heap_value_max:
                    v = struct.pack('<I', heap.alloc(data))
                else:
                    sub = Node(nid(0x100 + self.subnode_index, NID_TYPE_LTP))
                    self.subnode_index += 1
                    sub.data = data
                    node.subnodes.append(sub)
                    v = struct.pack('<I', sub.nid)
            records.append((struct.pack('<H', pid), struct.pack('<H', ptype) + v))
        heap.user_root = bth(heap, 2, 6, records)
        node.data = heap.build()
        return node


class TC:
    """A table context ([MS-PST] 2.3.4) of fixed 4-byte and 1-byte columns and HNID columns."""

    def __init__(self, store, columns):
        # columns: (pid, ptype); PidTagLtpRowId and PidTagLtpRowVer come first.
        self.store = store
        self.columns = [(0x67F2, PT_LONG), (0x67F3, PT_LONG)] + [c for c in columns]
        self.rows = []  # dicts pid -> value
        self.force_subnode_rows = False

    def build(self, node):
        heap = Heap(0x7C)
        # Cells: 4-byte (and HNID) columns first, then 2-byte, then 1-byte.
        groups = {4: [], 2: [], 1: []}
        for pid, ptype in self.columns:
            size = FIXED_SIZE.get(ptype, 4)
            if size > 4:
                size = 4  # 8-byte values live in the heap, the cell holds a HID
            groups[size].append((pid, ptype))
        off = 0
        placed = []
        for size in (4, 2, 1):
            for pid, ptype in groups[size]:
                placed.append((pid, ptype, off, size))
                off += size
            if size == 4:
                tci_4b = off
            elif size == 2:
                tci_2b = off
            else:
                tci_1b = off
        ceb = (len(self.columns) + 7) // 8
        tci_bm = off + ceb
        order = {pid: i for i, (pid, _) in enumerate(self.columns)}
        rows = []
        row_hnids = []
        for r in self.rows:
            row = bytearray(tci_bm)
            for pid, ptype, o, size in placed:
                if r.get(pid) is None:
                    continue
                val = r[pid]
                if ptype in (PT_LONG, PT_SHORT, PT_BOOLEAN, 0x0004, 0x000A):
                    row[o:o + size] = struct.pack('<I', val & 0xFFFFFFFF)[:size]
                else:
                    data = prop_value_bytes(self.store, ptype, val) if not isinstance(val, int) else struct.pack('<Q', val)
                    hid = heap.alloc(data) if data else 0
                    row[o:o + 4] = struct.pack('<I', hid)
                i = order[pid]
                row[off + i // 8] |= 0x80 >> (i % 8)
            rows.append(bytes(row))
        # Row index: dwRowID -> row index.
        cb_ent = 4 if self.store.unicode else 2
        idx = sorted((struct.pack('<I', r[0x67F2]), struct.pack('<I' if cb_ent == 4 else '<H', i))
                     for i, r in enumerate(self.rows))
        hid_row_index = bth(heap, 4, cb_ent, idx)
        matrix = b''.join(rows)
        if not matrix:
            hnid_rows = 0
        elif len(matrix) <= Heap.MAX_ITEM and not self.force_subnode_rows:
            hnid_rows = heap.alloc(matrix)
        else:
            per_block = self.store.block_max // tci_bm
            chunks = [b''.join(rows[i:i + per_block]) for i in range(0, len(rows), per_block)]
            sub = Node(nid(0x3F0, NID_TYPE_LTP))
            if len(chunks) == 1:
                sub.data = chunks[0]
            else:
                # Each block holds whole rows: a tree of blocks of unequal fill.
                sub.bid_data = self.store.add_xblock(
                    1, len(matrix), [self.store.add_block(c) for c in chunks])
            node.subnodes.append(sub)
            hnid_rows = sub.nid
        tcinfo = struct.pack('<BBHHHHIII', 0x7C, len(self.columns), tci_4b, tci_2b, tci_1b, tci_bm,
                             hid_row_index, hnid_rows, 0)
        for pid, ptype, o, size in sorted(placed, key=lambda p: order[p[0]]):
            tcinfo += struct.pack('<IHBB', (pid << 16) | ptype, o, size, order[pid])
        heap.user_root = heap.alloc(tcinfo)
        node.data = heap.build()
        return node


# -- messaging layer ------------------------------------------------------------

class Attachment:
    def __init__(self, filename, data, method=1):
        self.filename = filename
        self.data = data
        self.method = method


class Message:
    def __init__(self, subject, sender, body=None, html=None, rtf=None, cls='IPM.Note', attachments=()):
        self.subject = subject
        self.sender = sender
        self.body = body
        self.html = html
        self.rtf = rtf
        self.cls = cls
        self.attachments = list(attachments)
        self.nid = None
        self.raw_subject = None  # bytes used as they are (a 0x01 marker)
        self.extra_props = {}


class Folder:
    def __init__(self, name, parent=None):
        self.name = name
        self.parent = parent
        self.children = []
        self.messages = []
        self.nid = None
        if parent:
            parent.children.append(self)


class Mailbox:
    """Folders and messages turned into a Store."""

    def __init__(self, store):
        self.store = store
        self.root = Folder(None)
        self.next_folder = 0x400
        self.next_message = 0x10000
        self.root.nid = NID_ROOT_FOLDER
        self.fixups = []  # callables (mailbox) run before building

    def str_type(self):
        return PT_UNICODE if self.store.unicode else PT_STRING8

    def folder(self, name, parent=None):
        f = Folder(name, parent or self.root)
        f.nid = nid(self.next_folder, NID_TYPE_NORMAL_FOLDER)
        self.next_folder += 1
        return f

    def message(self, folder, msg):
        msg.nid = nid(self.next_message, NID_TYPE_NORMAL_MESSAGE)
        self.next_message += 1
        folder.messages.append(msg)
        return msg

    def all_folders(self):
        out = []
        stack = [self.root]
        while stack:
            f = stack.pop(0)
            out.append(f)
            stack.extend(f.children)
        return out

    def build(self, **kw):
        st = self.store
        s = self.str_type()
        # Message store.
        top = self.root.children[0] if self.root.children else self.root
        pc = PC(st)
        pc.set(0x0FF9, PT_BINARY, PROVIDER_UID)
        pc.set(0x3001, s, 'Personal Folders')
        entry = lambda n: b'\0\0\0\0' + PROVIDER_UID + struct.pack('<I', n)
        pc.set(0x35E0, PT_BINARY, entry(top.nid))
        pc.set(0x35E3, PT_BINARY, entry(top.nid))
        pc.set(0x35E7, PT_BINARY, entry(top.nid))
        pc.set(0x340D, PT_LONG, 0)
        st.commit_node(pc.build(Node(NID_MESSAGE_STORE)))
        # Name-to-id map.
        pc = PC(st)
        pc.set(0x0001, PT_LONG, 251)
        pc.set(0x0002, PT_BINARY, bytes(range(0x40, 0x50)))
        # One NAMEID: a numeric name in the first GUID stream entry, property 0x8000.
        pc.set(0x0003, PT_BINARY, struct.pack('<IHH', 0x8233, 3 << 1, 0))
        pc.set(0x0004, PT_BINARY, struct.pack('<I', 8) + utf16('Keywords'))
        st.commit_node(pc.build(Node(NID_NAME_TO_ID_MAP)))
        for f in self.all_folders():
            self.build_folder(f)
            for m in f.messages:
                self.build_message(f, m)
        for fix in self.fixups:
            fix(self)

    def build_folder(self, f):
        st = self.store
        s = self.str_type()
        parent = f.parent.nid if f.parent else f.nid
        pc = PC(st)
        pc.set(0x3001, s, f.name if f.name is not None else '')
        pc.set(0x3602, PT_LONG, len(f.messages))
        pc.set(0x3603, PT_LONG, 0)
        pc.set(0x360A, PT_BOOLEAN, 1 if f.children else 0)
        pc.set(0x3613, s, 'IPF.Note')
        st.commit_node(pc.build(Node(f.nid, parent)))
        index = f.nid >> 5
        h = TC(st, [(0x3001, s), (0x3602, PT_LONG), (0x3603, PT_LONG), (0x360A, PT_BOOLEAN)])
        for c in f.children:
            h.rows.append({0x67F2: c.nid, 0x67F3: 0, 0x3001: c.name, 0x3602: len(c.messages), 0x3603: 0,
                           0x360A: 1 if c.children else 0})
        st.commit_node(h.build(Node(nid(index, NID_TYPE_HIERARCHY_TABLE), 0)))
        c = TC(st, [(0x0037, s), (0x0042, s), (0x001A, s), (0x0E07, PT_LONG)])
        for m in f.messages:
            c.rows.append({0x67F2: m.nid, 0x67F3: 0, 0x0037: m.raw_subject if m.raw_subject is not None else m.subject,
                           0x0042: m.sender, 0x001A: m.cls,
                           0x0E07: 0x10 if m.attachments else 0})
        if getattr(f, 'contents_in_subnode', False):
            c.force_subnode_rows = True
        st.commit_node(c.build(Node(nid(index, NID_TYPE_CONTENTS_TABLE), 0)))
        a = TC(st, [(0x001A, s)])
        st.commit_node(a.build(Node(nid(index, NID_TYPE_ASSOC_CONTENTS_TABLE), 0)))

    def build_message(self, f, m):
        st = self.store
        s = self.str_type()
        node = Node(m.nid, f.nid)
        pc = PC(st)
        pc.set(0x001A, s, m.cls)
        pc.set(0x0E07, PT_LONG, 0x10 if m.attachments else 0)
        if m.raw_subject is not None:
            pc.set(0x0037, PT_BINARY if False else s, m.raw_subject)
        elif m.subject is not None:
            pc.set(0x0037, s, m.subject)
        if m.sender is not None:
            pc.set(0x0042, s, m.sender)
        if m.body is not None:
            pc.set(0x1000, s, m.body)
        if m.html is not None:
            pc.set(0x1013, PT_BINARY, m.html)
        if m.rtf is not None:
            pc.set(0x1009, PT_BINARY, m.rtf)
        for pid, (t, v) in m.extra_props.items():
            pc.set(pid, t, v)
        pc.build(node)
        if m.attachments:
            t = TC(st, [(0x0E20, PT_LONG), (0x3704, s), (0x3705, PT_LONG), (0x370B, PT_LONG)])
            for i, a in enumerate(m.attachments):
                anid = nid(0x200 + i, NID_TYPE_ATTACHMENT)
                t.rows.append({0x67F2: anid, 0x67F3: 0, 0x0E20: len(a.data or b''), 0x3704: a.filename[:8],
                               0x3705: a.method, 0x370B: 0xFFFFFFFF})
                an = Node(anid)
                apc = PC(st)
                apc.set(0x0E20, PT_LONG, len(a.data or b'') + 200)
                apc.set(0x3705, PT_LONG, a.method)
                apc.set(0x0E21, PT_LONG, i)
                apc.set(0x3704, s, a.filename[:8])
                apc.set(0x3707, s, a.filename)
                apc.set(0x370B, PT_LONG, 0xFFFFFFFF)
                if a.data is not None:
                    apc.set(0x3701, PT_BINARY, a.data)
                apc.build(an)
                node.subnodes.append(an)
            tn = Node(NID_ATTACHMENT_TABLE)
            t.build(tn)
            node.subnodes.append(tn)
        st.commit_node(node)


# -- what a lister of these stores is expected to produce ------------------------

def expected_members(mb):
    """The members in listing order: (kind, size, name bytes, data bytes).

    Folders but the root become directories named by their path; messages of
    the classes IPM.Note and IPM.Post give their plain, HTML and RTF bodies
    (one empty member without any) and their by-value attachments. Names:
    the folder path, "[Subject:...][From:...]" and the 1-based member count,
    in the store's text (UTF-16LE or cp1252).
    """
    st = mb.store
    enc = (lambda t: t.encode('utf-16-le')) if st.unicode else (lambda t: t.encode('cp1252'))
    folders = {f.nid: f for f in mb.all_folders()}
    msgs = {}
    for f in mb.all_folders():
        for m in f.messages:
            msgs[m.nid] = (f, m)

    def path(f):
        # A folder's name joins its path only while the path stays short.
        if f.parent is None:
            return b''
        p = path(f.parent)
        name = enc(f.name)
        return p + name + enc('/') if len(p) + len(name) < 1022 else p

    def cut(name):
        # Names end at 1022 bytes (an even count), room for a terminating pair.
        return name[:1022]

    out = []
    for n in sorted(list(folders) + list(msgs)):
        if n in folders:
            if n != NID_ROOT_FOLDER:
                out.append((2, 0, cut(path(folders[n])), b''))
            continue
        f, m = msgs[n]
        ok = ('IPM.Note', 'IPM.NOTE', 'IPM.Post') + (() if st.unicode else ('IPM.POST',))
        if not any(m.cls.startswith(p) for p in ok):
            continue
        subject = m.raw_subject if m.raw_subject is not None else enc(m.subject or '')
        marker = 4 if st.unicode else 2
        if len(subject) > marker and subject[0] == 1:
            subject = subject[marker:]
        sender = enc(m.sender or '')
        body = enc(m.body) if m.body is not None else b''
        items = [(v, d) for v, d in ((0, body), (1, m.html or b''), (2, m.rtf or b'')) if d]
        if not items:
            items = [(0, b'')]
        items = [(None, d) for _, d in items]
        for a in m.attachments:
            if a.method == 1 and a.data is not None:
                items.append((enc('/') + enc(a.filename), a.data))
        raw_subject_len = len(m.raw_subject if m.raw_subject is not None else enc(m.subject or ''))
        for suffix, data in items:
            count = len(out) + 1
            name = path(f)
            if len(name) + raw_subject_len + len(sender) + 36 < 1024:
                name += enc('[Subject:') + subject + enc(']') + enc('[From:') + sender + enc(']')
            if len(name) < 1008:
                name += enc(str(count)[:8] if st.unicode else str(count))
            if suffix:
                name += suffix
            out.append((1, len(data), cut(name), data))
    return out


def write_manifest(path, members, status=0):
    with open(path, 'w') as f:
        f.write('status %d\n' % status)
        for kind, size, name, data in members:
            f.write('%d %d %s %08x\n' % (kind, size, name.hex(), zlib.crc32(data)))


def expected_ost_members(mb):
    """The members of an offline store in listing order:
    (kind, size, packed, name bytes, data bytes).

    Every folder, the root named "Top of Outlook data file/", paths of 16
    levels at most; every message's non-empty plain, HTML and RTF bodies (the
    RTF with size 0) and every attachment that has data. Names in UTF-16LE,
    fields of 200 units at most, a counter of message members from 0; a unit
    is written only while the name is shorter than 1021 bytes.
    """
    folders = {f.nid: f for f in mb.all_folders()}
    msgs = {}
    for f in mb.all_folders():
        for m in f.messages:
            msgs[m.nid] = (f, m)

    def path(f, depth=0):
        if f is None or depth > 15:
            return b''
        if f.parent is None:
            return utf16('Top of Outlook data file/')
        name = utf16(f.name)
        return path(f.parent, depth + 1) + (name[:400] if len(name) >= 2 else b'') + utf16('/')

    def cap(b):
        out = b''
        for i in range(0, len(b), 2):
            if len(out) < 1021:
                out += b[i:i + 2]
        return out

    out = []
    counter = 0
    for n in sorted(list(folders) + list(msgs)):
        if n in folders:
            out.append((2, 0, 0, cap(path(folders[n])), b''))
            continue
        f, m = msgs[n]
        subject = m.raw_subject if m.raw_subject is not None else utf16(m.subject or '')
        subject = subject[:400][4:] if subject[:1] == b'\x01' else subject[:400]
        sender = utf16(m.sender or '')
        items = []
        body = utf16(m.body) if m.body is not None else b''
        if body:
            items.append((len(body), body, None))
        if m.html:
            items.append((len(m.html), m.html, None))
        if m.rtf:
            items.append((0, m.rtf, None))
        for a in m.attachments:
            if a.data:
                items.append((len(a.data), a.data, a.filename))
        for size, data, fname in items:
            name = path(f) + utf16('[Subject:') + subject[:len(subject) // 2 * 2] + utf16(']') + utf16('[From:')
            name += (sender[:400] if len(sender) >= 2 else b'') + utf16(']') + utf16(str(counter))
            counter += 1
            if fname is not None:
                fn = utf16(fname)
                name += utf16('/') + (fn[:400] if len(fn) >= 2 else b'')
            out.append((1, size, len(data), cap(name), data))
    return out


def write_ost_manifest(path, members, status=0):
    with open(path, 'w') as f:
        f.write('status %d\n' % status)
        for kind, size, packed, name, data in members:
            f.write('%d %d %d %s %08x\n' % (kind, size, packed, name.hex(), zlib.crc32(data)))
