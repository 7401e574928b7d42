// Test-side helpers for HFS volumes: names in UTF-8, and a builder of small
// HFS+ volumes from bytes for the cases no tool makes (compressed files,
// overflow extents, startup files, wrappers, damaged trees).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hfstest {

// A member name as the module hands it: UTF-16LE (HFS+) to UTF-8.
inline std::string utf8_of(const std::string& u16) {
    std::string s;
    // Each 16-bit unit is converted on its own, and an odd last byte is ignored. The bytes 01 03
    // give the unit 0x0301, which falls in the two-byte branch and becomes CC 81.
    for (size_t i = 0; i + 1 < u16.size(); i += 2) {
        uint32_t c = static_cast<uint8_t>(u16[i]) | static_cast<uint8_t>(u16[i + 1]) << 8;
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            s.push_back(static_cast<char>(0xC0 | c >> 6));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xE0 | c >> 12));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return s;
}


using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits of v, high byte first. Like the other writers here it overwrites bytes in
// place, so the buffer must already be large enough.
inline void be16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void be32(Bytes& b, size_t at, uint32_t v) {
    be16(b, at, v >> 16);
    be16(b, at + 2, v & 0xFFFF);
}
inline void be64(Bytes& b, size_t at, uint64_t v) {
    be32(b, at, static_cast<uint32_t>(v >> 32));
    be32(b, at + 4, static_cast<uint32_t>(v));
}
// Little-endian, for the compression header and the chunk table; the volume's own structures go
// through the big-endian writers above.
inline void le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A run of allocation blocks. The start is counted from the beginning of the volume, not of the
// fork.
struct Extent {
    uint32_t start, count;
};

// A small HFS+ volume of 4 KiB blocks: volume header, extents, catalog and
// attributes B-trees, file data, and the alternate header at the end.
class PlusBuilder {
public:
    static constexpr uint32_t kBlock = 4096;

    struct Item {
        uint32_t id, parent;
        std::string name;
        bool folder;
        Bytes data, rsrc;
        uint8_t owner_flags = 0;
        uint32_t file_type = 0;
        // Keep this at eight or below: put_fork writes no more than eight extents, while the
        // overflow records begin at this number, so extents between the two would be recorded
        // nowhere.
        uint32_t inline_extents = 8;  // more pieces than this go to the extents tree
        // Must be at least 1 for a file with data, as place divides by it. A number above the
        // fork's block count is lowered to that count.
        uint32_t pieces = 1;          // extents the data fork is cut into
    };
    struct Attr {
        uint32_t file_id;
        std::string name;
        Bytes data;
    };

    // Applies to the catalog; build() uses 4096 for the extents and attributes trees.
    uint32_t node_size = 4096;
    uint32_t leaf_records = 0;       // records per catalog leaf (0: as many as fit)
    uint32_t catalog_pieces = 1;     // extents the catalog is cut into; past eight, the extents tree holds them
    Bytes startup;
    std::vector<Item> items;
    std::vector<Attr> attrs;

    uint32_t folder(uint32_t parent, const std::string& name) {
        items.push_back({next_id_, parent, name, true, {}, {}});
        return next_id_++;
    }
    uint32_t file(uint32_t parent, const std::string& name, const Bytes& data) {
        items.push_back({next_id_, parent, name, false, data, {}});
        return next_id_++;
    }
    // The ID must belong to an item already added. The reference is good until the next item is
    // added, which may move the vector's storage.
    Item& item(uint32_t id) { return *std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; }); }

    // A file kept compressed: type 1 or 3 carry the data in the attribute,
    // type 4 in the resource fork as zlib chunks of 64 KiB.
    uint32_t compressed(uint32_t parent, const std::string& name, const Bytes& data, uint32_t type,
                        bool stored_inline = false) {
        // The data fork stays empty, so the contents can be reached through the attribute or the
        // resource fork alone.
        uint32_t id = file(parent, name, {});
        item(id).owner_flags = 0x20;
        // The 16-byte header holds the signature, the type and the uncompressed size. Types other
        // than 1, 3 and 4 get this header and no data at all, which gives tests a file whose
        // method is not decoded.
        Bytes attr(16);
        attr[0] = 'f', attr[1] = 'p', attr[2] = 'm', attr[3] = 'c';
        le32(attr, 4, type);
        le32(attr, 8, static_cast<uint32_t>(data.size()));
        if (type == 1) {
            attr.insert(attr.end(), data.begin(), data.end());
        } else if (type == 3) {
            if (stored_inline) {
                // The 0xFF byte marks the bytes after it as stored rather than as a zlib stream.
                attr.push_back(0xFF);
                attr.insert(attr.end(), data.begin(), data.end());
            } else {
                Bytes z = deflate(data);
                attr.insert(attr.end(), z.begin(), z.end());
            }
        } else if (type == 4) {
            item(id).rsrc = resource_fork(data, stored_inline);
        }
        attrs.push_back({id, "com.apple.decmpfs", attr});
        return id;
    }

    static Bytes deflate(const Bytes& in) {
        // compressBound gives the worst-case size. compress2 then sets n to the length really
        // written, and the buffer is cut to it.
        uLongf n = compressBound(in.size());
        Bytes out(n);
        compress2(out.data(), &n, in.data(), in.size(), 9);
        out.resize(n);
        return out;
    }

    // A resource fork of zlib chunks (or chunks stored after 0xFF).
    static Bytes resource_fork(const Bytes& data, bool stored) {
        std::vector<Bytes> chunks;
        // Empty data still gives one chunk: chunks.empty() lets the loop start and the break below
        // ends it. 150000 bytes give pieces of 65536, 65536 and 18928.
        for (size_t at = 0; at < data.size() || chunks.empty(); at += 65536) {
            Bytes piece(data.begin() + std::min(at, data.size()), data.begin() + std::min(at + 65536, data.size()));
            if (stored) {
                piece.insert(piece.begin(), 0xFF);
                chunks.push_back(piece);
            } else {
                chunks.push_back(deflate(piece));
            }
            if (data.empty()) break;
        }
        // The table is a chunk count, then an offset and a size for each chunk, with offsets
        // counted from the table's start. For 70000 stored bytes the table takes 20 bytes, and the
        // chunks, each with its marker byte, are 65537 and 4465 long at offsets 20 and 65557.
        Bytes table(4 + 8 * chunks.size());
        le32(table, 0, static_cast<uint32_t>(chunks.size()));
        uint32_t off = static_cast<uint32_t>(table.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            le32(table, 4 + 8 * i, off);
            le32(table, 8 + 8 * i, static_cast<uint32_t>(chunks[i].size()));
            off += static_cast<uint32_t>(chunks[i].size());
        }
        Bytes res = table;
        for (auto& c : chunks) res.insert(res.end(), c.begin(), c.end());
        // The fork's first field points to 0x100, where the length of the resource stands, and the
        // table follows at 0x104. These two fields are big-endian, unlike the table.
        Bytes fork(0x104);
        be32(fork, 0, 0x100);
        be32(fork, 0x100, static_cast<uint32_t>(res.size()));
        fork.insert(fork.end(), res.begin(), res.end());
        return fork;
    }

    Bytes build();

    // Where build() put things, for tests that damage them.
    uint32_t catalog_start = 0, catalog_nodes = 0;

private:
    // The parent and name are the sort key, kept apart from the encoded body so that tree() can
    // order records of all three trees with one comparison.
    struct Rec {
        uint32_t parent;
        std::vector<uint16_t> name;
        Bytes body;  // key and data
    };
    // Widens each char to one unit without decoding UTF-8, so names have to be ASCII.
    static std::vector<uint16_t> units(const std::string& s) { return std::vector<uint16_t>(s.begin(), s.end()); }
    // The length field does not count its own two bytes: "vol" gives 12 (parent 4, name length 2,
    // name 6) in a key of 14 bytes.
    static Bytes cat_key(uint32_t parent, const std::vector<uint16_t>& name) {
        Bytes k(8 + 2 * name.size());
        be16(k, 0, static_cast<uint32_t>(6 + 2 * name.size()));
        be32(k, 2, parent);
        be16(k, 6, static_cast<uint32_t>(name.size()));
        for (size_t i = 0; i < name.size(); ++i) be16(k, 8 + 2 * i, name[i]);
        return k;
    }
    // Names compare by code unit, so "B" sorts before "a". A thread's empty name puts it ahead of
    // the records of its folder's children, which have the same parent ID.
    static bool before(const Rec& a, const Rec& b) {
        if (a.parent != b.parent) return a.parent < b.parent;
        return a.name < b.name;
    }
    // Packs records into nodes of the tree (leaves, then one index level when
    // there are several leaves); node 0 is the header.
    std::vector<Bytes> tree(std::vector<Rec> recs, uint32_t max_key, uint32_t per_leaf, uint32_t* depth,
                            uint32_t* root) const;
    // Fills an 80-byte fork record: the size, the block total at 12, and eight extent slots from
    // 16. The total counts every extent, including those left to the extents tree.
    void put_fork(Bytes& b, size_t at, uint64_t size, const std::vector<Extent>& ext, uint32_t inline_n) const {
        be64(b, at, size);
        uint32_t total = 0;
        for (auto& e : ext) total += e.count;
        be32(b, at + 12, total);
        for (uint32_t i = 0; i < ext.size() && i < inline_n && i < 8; ++i) {
            be32(b, at + 16 + 8 * i, ext[i].start);
            be32(b, at + 20 + 8 * i, ext[i].count);
        }
    }
    // The first ID for items. Lower ones are reserved by HFS+; build() uses 2 for the root folder
    // and 4 for the catalog file.
    uint32_t next_id_ = 16;
};

// Sorts the records, fills leaves from node 1 on, links them, and appends an index node if there
// are two or more. Node 0 is filled in last, when the root and the counts are known. Returns no
// nodes if a record does not fit even an empty leaf.
inline std::vector<Bytes> PlusBuilder::tree(std::vector<Rec> recs, uint32_t max_key, uint32_t per_leaf,
                                            uint32_t* depth, uint32_t* root) const {
    std::stable_sort(recs.begin(), recs.end(), before);
    const uint32_t ns = node_size;
    std::vector<Bytes> nodes(1, Bytes(ns));
    std::vector<std::pair<Rec, uint32_t>> firsts;  // first record of each leaf and its node
    // Returns a node number rather than a reference, because adding a node may move the others.
    auto start_node = [&](int8_t kind, uint8_t height) {
        nodes.emplace_back(ns);
        nodes.back()[8] = static_cast<uint8_t>(kind);
        nodes.back()[9] = height;
        return static_cast<uint32_t>(nodes.size() - 1);
    };
    // Records grow up from byte 14, while their two-byte offsets grow down from the node's end,
    // followed by the offset of the free space. A first record of 100 bytes in a 4096-byte node
    // writes 14 at 4094 and 114 at 4092; the next add reads 114 as its place.
    auto add = [&](uint32_t n, const Bytes& body) {
        Bytes& node = nodes[n];
        uint32_t count = node[10] << 8 | node[11];
        uint32_t at = count ? (node[ns - 2 - 2 * count] << 8 | node[ns - 1 - 2 * count]) : 14;
        // Room is needed for the offsets of the old records, the new one and the free space: count
        // + 2 entries.
        if (at + body.size() + 2 * (count + 2) > ns) return false;
        std::memcpy(node.data() + at, body.data(), body.size());
        be16(node, ns - 2 - 2 * count, at);
        be16(node, ns - 4 - 2 * count, static_cast<uint32_t>(at + body.size()));
        be16(node, 10, count + 1);
        return true;
    };
    uint32_t leaf = 0, in_leaf = 0;
    for (const Rec& r : recs) {
        // Node 0 is the header, so leaf 0 means that no leaf is open. The add comes last because
        // it stores the record when it succeeds; the body runs only if the record still needs a
        // new leaf.
        if (!leaf || (per_leaf && in_leaf == per_leaf) || !add(leaf, r.body)) {
            leaf = start_node(-1, 1);
            firsts.push_back({r, leaf});
            in_leaf = 0;
            // With 4096-byte nodes the longest record is 4078 bytes: 14 for the node's descriptor
            // and 4 for two offsets are taken off.
            if (!add(leaf, r.body)) return {};
        }
        ++in_leaf;
    }
    // Links neighbouring leaves both ways; the first leaf's back link and the last one's forward
    // link stay 0.
    for (size_t i = 0; i + 1 < firsts.size(); ++i) {
        be32(nodes[firsts[i].second], 0, firsts[i + 1].second);
        be32(nodes[firsts[i + 1].second], 4, firsts[i].second);
    }
    *depth = firsts.empty() ? 0 : 1;
    *root = firsts.empty() ? 0 : firsts[0].second;
    if (firsts.size() > 1) {
        uint32_t index = start_node(0, 2);
        for (auto& f : firsts) {
            // Adds the length field's own two bytes. An index record is the leaf's first key
            // followed by the leaf's node number, so a 14-byte key makes an 18-byte record.
            uint32_t key_len = (f.first.body[0] << 8 | f.first.body[1]) + 2;
            Bytes rec(f.first.body.begin(), f.first.body.begin() + key_len);
            rec.resize(rec.size() + 4);
            be32(rec, key_len, f.second);
            add(index, rec);
        }
        *depth = 2;
        *root = index;
    }
    // Taken after the last start_node call, as a reference to node 0 would not survive the
    // vector's growth.
    Bytes& h = nodes[0];
    h[8] = 1;
    be16(h, 10, 3);
    be16(h, 14, *depth);
    be32(h, 16, *root);
    // Counts leaf records; the index node's are left out.
    be32(h, 20, static_cast<uint32_t>(recs.size()));
    be32(h, 24, firsts.empty() ? 0 : firsts.front().second);
    be32(h, 28, firsts.empty() ? 0 : firsts.back().second);
    be16(h, 32, ns);
    be16(h, 34, max_key);
    be32(h, 36, static_cast<uint32_t>(nodes.size()));
    h[14 + 37] = 0xCF;
    be32(h, 14 + 38, 6);  // big keys, variable-length index keys
    return nodes;
}

inline Bytes PlusBuilder::build() {
    // Data first, so every fork knows its blocks; metadata after it.
    std::vector<Bytes> blocks_data;
    uint32_t next_block = 1;  // block 0 holds the volume header
    Bytes area;
    // Writes a fork into area and returns its extents. area starts at block 1 and grows in step
    // with next_block, so that block numbers match offsets in the final volume.
    auto place = [&](const Bytes& data, uint32_t pieces) {
        std::vector<Extent> ext;
        uint32_t blocks = static_cast<uint32_t>((data.size() + kBlock - 1) / kBlock);
        if (!blocks) return ext;
        if (pieces > blocks) pieces = blocks;
        // The last piece takes the remainder: 61 blocks in 12 pieces make eleven of 5 and one of
        // 6.
        uint32_t per = blocks / pieces, done = 0;
        for (uint32_t i = 0; i < pieces; ++i) {
            uint32_t n = i + 1 == pieces ? blocks - done : per;
            ext.push_back({next_block + 1, n});  // a free block between pieces keeps them apart
            Bytes chunk(static_cast<size_t>(n + 1) * kBlock);
            size_t from = static_cast<size_t>(done) * kBlock;
            // The last piece may end inside a block; the rest of that block stays zero.
            size_t len = std::min<size_t>(static_cast<size_t>(n) * kBlock, data.size() - from);
            std::memcpy(chunk.data() + kBlock, data.data() + from, len);
            area.insert(area.end(), chunk.begin(), chunk.end());
            next_block += n + 1;
            done += n;
        }
        return ext;
    };
    struct Forks {
        std::vector<Extent> data, rsrc;
    };
    std::vector<Forks> forks(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        forks[i].data = place(items[i].data, items[i].pieces);
        forks[i].rsrc = place(items[i].rsrc, 1);
    }
    std::vector<Extent> startup_ext = place(startup, 1);

    // Catalog records: the root folder, then every item and its thread.
    std::vector<Rec> cat;
    auto folder_rec = [&](uint32_t parent, const std::string& name, uint32_t id) {
        Rec r{parent, units(name), cat_key(parent, units(name))};
        Bytes d(88);
        be16(d, 0, 1);
        be32(d, 8, id);
        r.body.insert(r.body.end(), d.begin(), d.end());
        return r;
    };
    // A thread is keyed by the item's own ID with an empty name, and its data holds the parent and
    // the name, so an ID leads back to its place in the tree.
    auto thread_rec = [&](uint32_t id, uint32_t parent, const std::string& name, bool folder) {
        Rec r{id, {}, cat_key(id, {})};
        auto u = units(name);
        Bytes d(10 + 2 * u.size());
        be16(d, 0, folder ? 3 : 4);
        be32(d, 4, parent);
        be16(d, 8, static_cast<uint32_t>(u.size()));
        for (size_t i = 0; i < u.size(); ++i) be16(d, 10 + 2 * i, u[i]);
        r.body.insert(r.body.end(), d.begin(), d.end());
        return r;
    };
    cat.push_back(folder_rec(1, "vol", 2));
    cat.push_back(thread_rec(2, 1, "vol", true));
    std::vector<Rec> ext_recs;
    // Overflow extents: records of up to eight extents keyed by the
    // fork-relative block they start at.
    auto overflow = [&](uint32_t id, const std::vector<Extent>& ext, uint32_t inline_n) {
        // Counts blocks over all extents, the inline ones too, since a record's key is a position
        // in the fork. With 61 blocks in 12 pieces and eight inline, the one overflow record is
        // keyed at block 40 and holds the last four extents.
        uint32_t block = 0;
        for (size_t e = 0; e < ext.size(); ++e) {
            if (e >= inline_n && (e - inline_n) % 8 == 0) {
                // The block number is split into two units, high half first, so that the common
                // comparison sorts one file's records by block.
                Rec x{id, {static_cast<uint16_t>(block >> 16), static_cast<uint16_t>(block)}, Bytes(12 + 64)};
                be16(x.body, 0, 10);
                // Marks the data fork. Resource forks are placed in one piece and need no overflow
                // record.
                x.body[2] = 0;
                be32(x.body, 4, id);
                be32(x.body, 8, block);
                ext_recs.push_back(x);
            }
            if (e >= inline_n) {
                size_t slot = (e - inline_n) % 8;
                be32(ext_recs.back().body, 12 + 8 * slot, ext[e].start);
                be32(ext_recs.back().body, 16 + 8 * slot, ext[e].count);
            }
            block += ext[e].count;
        }
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        cat.push_back(thread_rec(it.id, it.parent, it.name, it.folder));
        if (it.folder) {
            cat.push_back(folder_rec(it.parent, it.name, it.id));
            continue;
        }
        Rec r{it.parent, units(it.name), cat_key(it.parent, units(it.name))};
        Bytes d(248);
        be16(d, 0, 2);
        be32(d, 8, it.id);
        d[41] = it.owner_flags;
        be32(d, 48, it.file_type);
        // The two fork records fill bytes 88 to 167 and 168 to 247, the end of the 248-byte file
        // record.
        put_fork(d, 88, it.data.size(), forks[i].data, it.inline_extents);
        put_fork(d, 168, it.rsrc.size(), forks[i].rsrc, 8);
        r.body.insert(r.body.end(), d.begin(), d.end());
        cat.push_back(r);
        overflow(it.id, forks[i].data, it.inline_extents);
    }
    std::vector<Rec> attr_recs;
    for (const Attr& a : attrs) {
        auto u = units(a.name);
        // For "com.apple.decmpfs", 17 units, the key length is 46 and the key takes 48 bytes.
        Rec r{a.file_id, u, Bytes(14 + 2 * u.size())};
        be16(r.body, 0, static_cast<uint32_t>(12 + 2 * u.size()));
        be32(r.body, 4, a.file_id);
        be16(r.body, 12, static_cast<uint32_t>(u.size()));
        for (size_t i = 0; i < u.size(); ++i) be16(r.body, 14 + 2 * i, u[i]);
        // The value is kept inside the record, so key, this header and value together must fit one
        // 4096-byte node.
        Bytes d(16);
        be32(d, 0, 0x10);
        be32(d, 12, static_cast<uint32_t>(a.data.size()));
        d.insert(d.end(), a.data.begin(), a.data.end());
        // Padding keeps the next record at an even offset; the size written above is the unpadded
        // one.
        if (d.size() % 2) d.push_back(0);
        r.body.insert(r.body.end(), d.begin(), d.end());
        attr_recs.push_back(r);
    }
    uint32_t ext_depth = 0, ext_root = 0, cat_depth = 0, cat_root = 0, attr_depth = 0, attr_root = 0;
    // The catalog first, in its pieces: its extents past the eighth go to the
    // extents tree (file ID 4) like a file's.
    auto cat_nodes = tree(cat, 516, leaf_records, &cat_depth, &cat_root);
    Bytes cat_all;
    for (auto& n : cat_nodes) cat_all.insert(cat_all.end(), n.begin(), n.end());
    std::vector<Extent> cat_ext = place(cat_all, catalog_pieces);
    const uint64_t cat_size = cat_all.size();
    // Has to come before the extents tree is built, or the catalog's own overflow extents would be
    // missing from it.
    overflow(4, cat_ext, 8);
    // Node n lies at this block plus n nodes only while the catalog is in one piece.
    catalog_start = cat_ext[0].start;
    catalog_nodes = static_cast<uint32_t>(cat_nodes.size());
    uint32_t saved = node_size;
    // tree() reads the node size from the member, so it is changed for these two trees and then
    // put back for later calls.
    node_size = 4096;
    auto ext_nodes = tree(ext_recs, 10, 0, &ext_depth, &ext_root);
    auto attr_nodes = tree(attr_recs, 266, 0, &attr_depth, &attr_root);
    node_size = saved;

    // Places a tree as a single extent with no free block before it. The size returned counts
    // whole nodes, without the padding to a full block.
    auto put_tree = [&](const std::vector<Bytes>& nodes, uint32_t ns, std::vector<Extent>* ext) {
        Bytes all;
        for (auto& n : nodes) all.insert(all.end(), n.begin(), n.end());
        all.resize((all.size() + kBlock - 1) / kBlock * kBlock);
        ext->push_back({next_block, static_cast<uint32_t>(all.size() / kBlock)});
        next_block += ext->back().count;
        area.insert(area.end(), all.begin(), all.end());
        return static_cast<uint64_t>(nodes.size()) * ns;
    };
    std::vector<Extent> ext_ext, attr_ext;
    // Written even with no overflow records, as a header node alone; the attributes tree is left
    // out when there are no attributes.
    uint64_t ext_size = put_tree(ext_nodes, 4096, &ext_ext);
    uint64_t attr_size = attrs.empty() ? 0 : put_tree(attr_nodes, 4096, &attr_ext);

    const uint32_t total = next_block + 1;  // the last block holds the alternate header
    Bytes vol(static_cast<size_t>(total) * kBlock);
    std::memcpy(vol.data() + kBlock, area.data(), area.size());
    Bytes h(512);
    h[0] = 'H', h[1] = '+';
    be16(h, 2, 4);
    be32(h, 40, kBlock);
    be32(h, 44, total);
    put_fork(h, 192, ext_size, ext_ext, 8);
    put_fork(h, 272, cat_size, cat_ext, 8);
    if (!attrs.empty()) put_fork(h, 352, attr_size, attr_ext, 8);
    if (!startup.empty()) put_fork(h, 432, startup.size(), startup_ext, 8);
    // The header lies 1024 bytes into the volume, and the same 512 bytes start 1024 before its
    // end.
    std::memcpy(vol.data() + 1024, h.data(), 512);
    std::memcpy(vol.data() + vol.size() - 1024, h.data(), 512);
    return vol;
}

}  // namespace hfstest
