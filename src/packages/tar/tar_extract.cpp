// TAR extraction: a range copy for plain members; old GNU sparse members are
// rebuilt from their map of (offset, byte count) pairs, holes left to the
// output's seek and charged with progress_skip. The pairs' offsets are
// positions in the member's output, which starts at 0.
#include <cstring>

#include "core/progress.h"
#include "abi.h"
#include "core/input.h"
#include "core/output.h"
#include "packages/tar/tar.h"
#include "util/host_mem.h"

namespace {

// The map is kept as a chain of nodes of this many pairs; a pair at offset 0
// with nothing left to copy ends its node.
constexpr uint64_t kNodePairs = 10;

struct SparsePair {
    uint64_t offset, count;
};

// The sparse map, grown as pairs arrive.
class SparseMap {
public:
    explicit SparseMap(host_ctx_t* ctx) : buf_(ctx) {}
    // An ARCERR_ code: 1 without memory, 32 past the memory cap (a map of
    // millions of extension blocks is no sparse file worth expanding).
    [[nodiscard]] int add(uint64_t offset, uint64_t count) {
        if (n_ * sizeof(SparsePair) == buf_.size()) {
            uint64_t cap = buf_.size() ? buf_.size() * 2 : kNodePairs * sizeof(SparsePair);
            if (cap > ARC_DEFAULT_MEMORY_CAP) return ARCERR_MEMORY_LIMIT;
            if (!buf_.resize(cap)) return ARCERR_NO_MEMORY;
        }
        pairs()[n_++] = {offset, count};
        return 0;
    }
    SparsePair* pairs() { return reinterpret_cast<SparsePair*>(buf_.data()); }
    uint64_t size() const { return n_; }

private:
    HostBuf buf_;
    uint64_t n_ = 0;
};

uint64_t pair_number(const uint8_t* field) {
    uint64_t v = 0;
    bool too_big = false;
    return tar_parse_number(field, TAR_NUMBER_LEN, &v, &too_big) == TarNumber::Ok ? v : 0;
}

// Appends up to n pairs at p to the map, stopping at a (0, 0) pair.
int read_pairs(const uint8_t* p, uint32_t n, SparseMap* map) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* pair = p + TAR_PAIR_LEN * i;
        uint64_t off = pair_number(pair), count = pair_number(pair + TAR_NUMBER_LEN);
        if (off == 0 && count == 0) break;
        if (int rc = map->add(off, count)) return rc;
    }
    return 0;
}

int skip_result(int rc) { return rc == -3 ? ARCERR_SIZE_LIMIT : ARCERR_ABORTED; }

int extract_sparse(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    uint8_t b[TAR_BLOCK];
    uint64_t at = m->offset;  // the header, then its extension blocks, then the data
    TarHeader f;
    if (arc_read_at(h->file, static_cast<int64_t>(at), b, TAR_BLOCK, ctx) != TAR_BLOCK ||
        !tar_header_fields(ByteCursor(b, TAR_BLOCK), &f))
        return ARCERR_NOT_FOUND;
    at += TAR_BLOCK;
    if (f.is_extended > 1) return ARCERR_BAD_FORMAT;
    uint64_t cont = 0;
    bool too_big = false;
    // GNU tar leaves the field zero-filled; a value other than 0 continues a
    // member from another volume.
    TarNumber r = tar_parse_number(f.volume_at, TAR_NUMBER_LEN, &cont, &too_big);
    if (r == TarNumber::Blank || r == TarNumber::BadDigit) return ARCERR_UNSUPPORTED_TYPE;
    if (r == TarNumber::Ok && cont != 0) return ARCERR_BAD_FORMAT;

    SparseMap map(ctx);
    int rc = read_pairs(f.pairs, TAR_HEADER_PAIRS, &map);
    if (rc) return rc;
    bool more = f.is_extended == 1;
    while (more) {
        TarExtension e;
        if (arc_read_at(h->file, static_cast<int64_t>(at), b, TAR_BLOCK, ctx) != TAR_BLOCK ||
            !tar_extension_fields(ByteCursor(b, TAR_BLOCK), &e))
            return ARCERR_UNEXPECTED_EOF;
        at += TAR_BLOCK;
        rc = read_pairs(e.pairs, TAR_EXTENSION_PAIRS, &map);
        if (rc) return rc;
        more = e.is_extended != 0;
    }

    // The stored runs follow one another: the copies below read on from here.
    if (!arc_seek_at(h->file, at, ctx)) return ARCERR_READ;
    uint64_t stored = m->packed, expanded = m->size;
    uint64_t position = 0;  // the output's position
    for (uint64_t i = 0; i < map.size(); ++i) {
        SparsePair pr = map.pairs()[i];
        if (pr.offset < position) return ARCERR_BAD_DATA;  // pairs must ascend
        // A map reaching past the expanded size is damaged: refuse it rather
        // than seek the output to wherever the file says.
        if (pr.offset > m->size) return ARCERR_BAD_DATA;
        uint64_t hole = pr.offset - position;
        uint64_t copy = pr.count < stored ? pr.count : stored;
        uint64_t room = expanded > hole ? expanded - hole : 0;
        if (copy > room) copy = room;
        stored -= copy;
        expanded = expanded > hole + copy ? expanded - hole - copy : 0;
        if (copy) {
            if (!arc_seek_at(out, pr.offset, ctx)) return ARCERR_WRITE;
            if (hole) {
                int s = progress_skip(&h->ctx.progress, static_cast<int64_t>(hole), 0, 0);
                if (s) return skip_result(s);
            }
            rc = file_copy_range(out, h->file, copy, &h->ctx.progress, ctx);
            if (rc) return rc;
            position = pr.offset + copy;
        } else if (pr.offset == 0) {
            i = (i / kNodePairs + 1) * kNodePairs - 1;  // the rest of this node
        } else if (pr.offset - 1 >= position) {
            // Nothing stored here: end the output at the offset with one
            // zero byte, charged as written; the hole before it as skipped.
            if (!arc_seek_at(out, pr.offset - 1, ctx)) return ARCERR_WRITE;
            if (hole > 1) {
                int s = progress_skip(&h->ctx.progress, static_cast<int64_t>(hole - 1), 0, 0);
                if (s) return skip_result(s);
            }
            rc = arc_write_charged(out, "", 1, &h->ctx.progress, 0, ctx);
            if (rc) return rc;
            position = pr.offset;
        }
    }
    return 0;
}

}  // namespace

int tar_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_READ;
    if (m->kind != ARCKIND_FILE) return 0;
    if (m->fmt_value != 'S') return file_copy_range(out, h->file, m->size, &h->ctx.progress, &h->ctx);
    return extract_sparse(h, m, out);
}
