// Path lookup, storage iteration, and stream reads through the FAT or the
// mini-stream.
#include <cstring>
#include <iterator>

#include "abi.h"
#include "core/input.h"
#include "installers/cfb/cfb.h"
#include "util/byte_view.h"

namespace {

bool is_container(const cfb_node_t* n) { return n->type == CFB_TYPE_STORAGE || n->type == CFB_TYPE_ROOT; }

// Loads a storage's children on first need. Entry 0 is the root, so a child id below 1 counts as
// no children and returns ARCERR_OK with first_child still null; a list already linked is not
// loaded again.
int ensure_children(cfb_reader_t* r, cfb_node_t* n) {
    if (n->child >= 1 && !n->first_child) return cfb_load_children(r, n, n->child);
    return ARCERR_OK;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Compares lengths first, because p points into a longer path and its name ends at a '/' and not
// at a terminator. Only A to Z fold; other characters must match exactly.
bool same_name(const cfb_node_t* n, const char* p, uint32_t len) {
    if (n->name_len != len) return false;
    for (uint32_t i = 0; i < len; ++i)
        if (lower(n->name[i]) != lower(p[i])) return false;
    return true;
}

cfb_node_t* first_listed(cfb_node_t* n) {
    while (n && n->type == CFB_TYPE_EMPTY) n = n->next_sibling;
    return n;
}

// Overwrites the whole record, so one cfb_dirent_t serves every step of a listing and what it held
// for the previous entry is gone.
void fill(cfb_dirent_t* d, cfb_node_t* n) {
    d->node = n;
    d->name = n->name;
    d->clsid = n->clsid;
    d->type = n->type;
    d->size = n->size;
    d->flags = n->flags;
}

int open_node(cfb_reader_t* r, cfb_node_t* n, cfb_stream_t** out) {
    if (n->type != CFB_TYPE_STREAM) return ARCERR_BAD_DATA;
    // A chain that loops repeats sectors that belong to the stream once: the
    // stream ends before the first repeat, and the short read tells it.
    const uint32_t unit = n->uses_fat ? r->sector_size : CFB_MINI_SECTOR;
    int32_t units = 0;
    bool bad = false;
    // Judged before the allocation, so a failure here has nothing to free.
    if (int rc = cfb_judge_chain(r, n, &units, &bad)) return rc;
    auto* s = static_cast<cfb_stream_t*>(host_calloc(1, sizeof(cfb_stream_t), r->ctx));
    if (!s) return ARCERR_NO_MEMORY;
    s->node = n;
    s->reader = r;
    s->chain = {n->start, n->start, 0, static_cast<uint8_t>(n->uses_fat ? 0 : 1)};
    // Multiplied in 64 bits, since units times a sector size can pass 32. A 1,000-byte stream with
    // only 10 mini sectors of 64 bytes gets readable = 640; with 16 it gets its full 1,000.
    const uint64_t readable = uint64_t(units) * unit;
    s->readable = readable < n->size ? static_cast<uint32_t>(readable) : n->size;
    s->chain_bad = bad ? 1 : 0;
    *out = s;
    return ARCERR_OK;
}

// Needs count of at least 1 and a position below 2^31, both settled by cfb_stream_read. With
// 512-byte sectors, position 1,000 and count 100, it starts in the chain's sector 1 at offset 488,
// takes 24 bytes, then 76 from the start of the next sector.
uint32_t read_fat(cfb_stream_t* s, uint8_t* out, uint32_t count) {
    cfb_reader_t* r = s->reader;
    const uint32_t ss = r->sector_size;
    int32_t sector = cfb_chain_seek(r, &s->chain, static_cast<int32_t>(s->position / ss));
    if (sector < 0) return 0;
    uint32_t off = s->position % ss;
    uint32_t done = 0;
    // Bounded by count: a chain that loops only repeats sectors until the
    // stream's size is reached.
    while (done < count) {
        // Several small reads inside one sector reach the file once, since cfb_read_sector keeps
        // r->sector while it holds the same number.
        if (cfb_read_sector(r, sector, r->sector) != ARCERR_OK) break;
        uint32_t take = ss - off < count - done ? ss - off : count - done;
        std::memcpy(out + done, r->sector + off, take);
        done += take;
        off = 0;
        // Leaves before the link is followed, so a finished read needs no FAT lookup and cannot
        // fail on one.
        if (done == count) break;
        int32_t next = sector;
        cfb_next_sector(r, &next);
        if (next < 0 || next == sector || next >= r->sector_count) break;
        sector = next;
    }
    return done;
}

// Two chains are at work: the stream's own, through the mini-FAT, gives mini sector numbers, and
// the mini-stream's, through the FAT, gives the sector that holds each one.
uint32_t read_mini(cfb_stream_t* s, uint8_t* out, uint32_t count) {
    cfb_reader_t* r = s->reader;
    const uint32_t ss = r->sector_size;
    int32_t m = cfb_chain_seek(r, &s->chain, static_cast<int32_t>(s->position / CFB_MINI_SECTOR));
    if (m < 0) return 0;
    uint32_t off = s->position % CFB_MINI_SECTOR;
    uint32_t done = 0;
    const uint64_t file_bytes = uint64_t(uint32_t(r->sector_count)) << r->shift;
    while (done < count) {
        if (m < 0 || m >= CFB_MINI_LIMIT) break;
        // With 512-byte sectors, mini sector 21 and off 10: q is 1,344, j is 2 and o is 320 + 10 =
        // 330. A mini sector never straddles two sectors, as 64 divides both sector sizes.
        uint64_t q = uint64_t(m) * CFB_MINI_SECTOR;
        uint32_t j = static_cast<uint32_t>(q / ss);
        uint32_t o = static_cast<uint32_t>(q % ss) + off;
        uint32_t len = CFB_MINI_SECTOR - off < count - done ? CFB_MINI_SECTOR - off : count - done;
        if (uint64_t(m) > (uint64_t(INT32_MAX) - (o + len)) / CFB_MINI_SECTOR) break;
        if (o + len + q >= file_bytes) break;
        // Within the mini-stream's chain as walk_ministream found it.
        if (int64_t{j} >= r->ministream_units) break;
        // This chain position belongs to the reader and is shared by its streams. A mini sector in
        // an earlier part of the mini-stream makes the seek start over from the chain's first
        // sector.
        int32_t sector = cfb_chain_seek(r, &r->ministream_chain, static_cast<int32_t>(j));
        if (sector < 0 || cfb_read_sector(r, sector, r->sector) != ARCERR_OK) break;
        std::memcpy(out + done, r->sector + o, len);
        done += len;
        off = 0;
        if (done == count) break;
        int32_t next = m;
        cfb_next_mini_sector(r, &next);
        if (next < 0 || next >= CFB_MINI_LIMIT || next == m) break;
        m = next;
    }
    return done;
}

}  // namespace

// Walks one name per round from the root. "/" gives the root itself, and "/a/" gives the same node
// as "/a"; a path without a leading '/' gives null. Children are loaded only for the storages on
// the way.
cfb_node_t* cfb_find_path(cfb_reader_t* r, const char* path) {
    if (!r || !path || path[0] != '/' || r->node_count < 1) return nullptr;
    cfb_node_t* node = r->nodes[0];
    if (!node) return nullptr;
    const char* p = path;
    for (;;) {
        ++p;  // behind the '/'
        if (!*p) return node;
        if (!is_container(node)) return nullptr;
        const char* end = p;
        while (*end && *end != '/') ++end;
        if (ensure_children(r, node) != ARCERR_OK) return nullptr;
        cfb_node_t* found = nullptr;
        // The first match wins where siblings have names that differ only in case.
        for (cfb_node_t* c = node->first_child; c; c = c->next_sibling) {
            if (same_name(c, p, static_cast<uint32_t>(end - p))) {
                found = c;
                break;
            }
        }
        if (!found) return nullptr;
        if (*end != '/') return found;
        node = found;
        p = end;
    }
}

// On success *out already holds the first entry, so a caller uses it before the first cfb_readdir.
// An empty storage answers ARCERR_OK with *out null, which must be checked apart from the code.
int cfb_opendir(cfb_reader_t* r, const char* path, cfb_dirent_t** out) {
    if (!out) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    if (!r) return ARCERR_BAD_HANDLE;
    cfb_node_t* n = cfb_find_path(r, path);
    if (!n || !is_container(n)) return ARCERR_BAD_DATA;
    if (int rc = ensure_children(r, n)) return rc;
    cfb_node_t* first = first_listed(n->first_child);
    if (!first) return ARCERR_OK;  // no entry: no iterator
    auto* d = static_cast<cfb_dirent_t*>(host_calloc(1, sizeof(cfb_dirent_t), r->ctx));
    if (!d) return ARCERR_NO_MEMORY;
    fill(d, first);
    *out = d;
    return ARCERR_OK;
}

bool cfb_readdir(cfb_dirent_t* d) {
    if (!d || !d->node) return false;
    cfb_node_t* next = first_listed(d->node->next_sibling);
    // At the end d stays on the last entry, so a further call answers false again.
    if (!next) return false;
    fill(d, next);
    return true;
}

void cfb_closedir(cfb_reader_t* r, cfb_dirent_t* d) {
    if (r && d) host_free(d, r->ctx);
}

// The stream keeps the node and the reader but not d, so the listing may move on or be closed
// while the stream is open. A storage or the root is refused with ARCERR_BAD_DATA.
int cfb_stream_open_entry(cfb_reader_t* r, const cfb_dirent_t* d, cfb_stream_t** out) {
    if (!out) return ARCERR_BAD_HANDLE;
    *out = nullptr;
    if (!r || !d || !d->node) return ARCERR_BAD_HANDLE;
    return open_node(r, d->node, out);
}

// Takes the context from the reader, so streams must be closed before their reader goes.
void cfb_stream_close(cfb_stream_t* s) {
    if (s && s->reader) host_free(s, s->reader->ctx);
}

// Returns the bytes copied and no code: 0 can mean the end, a bad argument or a failed sector
// read, so a caller has to compare its total with the entry's size.
uint32_t cfb_stream_read(cfb_stream_t* s, void* buf, uint32_t n) {
    if (!s || !buf || !s->node || !s->reader) return 0;
    const uint32_t size = s->readable;
    // The limit of 2^31 keeps the sector index in range of the int32_t that cfb_chain_seek takes.
    if (s->position >= 0x80000000u || s->position >= size) return 0;
    // The sum is made in 64 bits so that a huge n cannot wrap: position 100, size 1,000 and n
    // 0xFFFFFFFF give 900.
    uint32_t count = uint64_t(s->position) + n > size ? size - s->position : n;
    if (count < 1) return 0;
    auto* out = static_cast<uint8_t*>(buf);
    uint32_t done = s->node->uses_fat ? read_fat(s, out, count) : read_mini(s, out, count);
    // Moves only by what was copied, so after a short read the next call tries again from the
    // first missing byte.
    s->position += done;
    return done;
}
