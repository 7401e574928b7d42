// TAR extraction: a range copy for plain members; sparse members are rebuilt
// from their map of (offset, byte count) runs, holes left to the output's
// seek and charged with progress_skip. The runs' offsets are positions in the
// member's output, which starts at 0 and ends at the expanded size. Old GNU
// members keep the map in their header and extension blocks; GNU's pax forms
// in the pax header (0.0, 0.1) or at the start of the data (1.0).
#include <cstring>

#include "core/progress.h"
#include "abi.h"
#include "core/input.h"
#include "core/output.h"
#include "packages/tar/tar.h"
#include "util/host_mem.h"

namespace {

// The map of old GNU sparse members is kept in nodes of this many pairs; a
// pair at offset 0 with nothing left to copy ends its node.
constexpr uint64_t kNodePairs = 10;

uint64_t pair_number(const uint8_t* field) {
    uint64_t v = 0;
    bool too_big = false;
    return tar_parse_number(field, TAR_NUMBER_LEN, &v, &too_big) == TarNumber::Ok ? v : 0;
}

// Appends up to n pairs at p to the map, stopping at a (0, 0) pair.
int read_pairs(const uint8_t* p, uint32_t n, TarSparseMap* map) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* pair = p + TAR_PAIR_LEN * i;
        uint64_t off = pair_number(pair), count = pair_number(pair + TAR_NUMBER_LEN);
        if (off == 0 && count == 0) break;
        if (int rc = map->add(off, count)) return rc;
    }
    return 0;
}

// Writes the expanded member from its map, the stored runs read on from the
// archive's position (at, already sought), stored bytes of them in all. The
// output ends at the expanded size, zeros after the last run. A map whose
// runs do not ascend or reach past the expanded size stops there with
// ARCERR_BAD_DATA; one whose counts do not add up to what is stored writes
// everything and answers ARCERR_BAD_DATA after it.
int write_sparse(arc_handle_t* h, arc_member_t* m, host_file_t* out, const TarSparseMap& map, uint64_t stored) {
    host_ctx_t* ctx = &h->ctx;
    uint64_t expanded = m->size;
    uint64_t position = 0;  // the output's position
    bool short_run = false;
    auto end_at = [&](uint64_t offset, uint64_t hole) -> int {
        // Nothing stored here: end the output at the offset with one zero
        // byte, charged as written; the hole before it as skipped.
        if (!arc_seek_at(out, offset - 1, ctx)) return ARCERR_WRITE;
        if (hole > 1) {
            int s = progress_skip(&h->ctx.progress, hole - 1, 0, 0);
            if (s) return progress_result_to_arcerr(s);
        }
        if (int rc = arc_write_charged(out, "", 1, &h->ctx.progress, 0, ctx)) return rc;
        position = offset;
        return 0;
    };
    for (uint64_t i = 0; i < map.size(); ++i) {
        TarSparsePair pr = map.pairs()[i];
        if (pr.offset < position) return ARCERR_BAD_DATA;  // pairs must ascend
        // A map reaching past the expanded size is damaged: refuse it rather
        // than seek the output to wherever the file says.
        if (pr.offset > m->size) return ARCERR_BAD_DATA;
        uint64_t hole = pr.offset - position;
        uint64_t copy = pr.count < stored ? pr.count : stored;
        uint64_t room = expanded > hole ? expanded - hole : 0;
        if (copy > room) copy = room;
        if (copy < pr.count) short_run = true;
        stored -= copy;
        expanded = expanded > hole + copy ? expanded - hole - copy : 0;
        if (copy) {
            if (!arc_seek_at(out, pr.offset, ctx)) return ARCERR_WRITE;
            if (hole) {
                int s = progress_skip(&h->ctx.progress, hole, 0, 0);
                if (s) return progress_result_to_arcerr(s);
            }
            int rc = file_copy_range(out, h->file, copy, &h->ctx.progress, ctx);
            if (rc) return rc;
            position = pr.offset + copy;
        } else if (pr.offset == 0) {
            i = (i / kNodePairs + 1) * kNodePairs - 1;  // the rest of this node
        } else if (pr.offset - 1 >= position) {
            if (int rc = end_at(pr.offset, hole)) return rc;
        }
    }
    // A map without a closing run still describes a member of its expanded
    // size: the hole runs to the end.
    if (position < m->size) {
        if (int rc = end_at(m->size, m->size - position)) return rc;
    }
    return short_run || stored ? ARCERR_BAD_DATA : 0;
}

int extract_old_gnu(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    uint8_t b[TAR_BLOCK];
    uint64_t at = m->offset;  // the header, then its extension blocks, then the data
    TarHeader f;
    if (!arc_read_exact(h->file, at, b, TAR_BLOCK, ctx) ||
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

    TarSparseMap map(ctx);
    int rc = read_pairs(f.pairs, TAR_HEADER_PAIRS, &map);
    if (rc) return rc;
    bool more = f.is_extended == 1;
    while (more) {
        TarExtension e;
        if (!arc_read_exact(h->file, at, b, TAR_BLOCK, ctx) ||
            !tar_extension_fields(ByteCursor(b, TAR_BLOCK), &e))
            return ARCERR_UNEXPECTED_EOF;
        at += TAR_BLOCK;
        rc = read_pairs(e.pairs, TAR_EXTENSION_PAIRS, &map);
        if (rc) return rc;
        more = e.is_extended != 0;
    }

    // The stored runs follow one another: the copies read on from here.
    if (!arc_seek_at(h->file, at, ctx)) return ARCERR_READ;
    return write_sparse(h, m, out, map, m->packed);
}

// GNU's pax sparse members: m->offset is the pax header; the member's own
// header follows its records (behind any long name or global record).
int extract_pax_sparse(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    host_ctx_t* ctx = &h->ctx;
    uint8_t b[TAR_BLOCK];
    uint64_t at = m->offset;
    TarHeader f;
    TarPax pax;
    TarSparseMap map(ctx);
    uint64_t size = 0;
    bool too_big = false;
    for (bool first = true;; first = false) {
        if (!arc_read_exact(h->file, at, b, TAR_BLOCK, ctx) ||
            !tar_header_fields(ByteCursor(b, TAR_BLOCK), &f))
            return ARCERR_UNEXPECTED_EOF;
        at += TAR_BLOCK;
        if (tar_parse_number(f.size, TAR_NUMBER_LEN, &size, &too_big) != TarNumber::Ok || too_big ||
            size > TAR_SIZE_MAX - at)
            return ARCERR_BAD_HEADER;
        if (first) {
            if (f.type != 'x') return ARCERR_BAD_HEADER;
            if (int rc = tar_pax_read(h->file, at, size, ctx, &pax, &map)) return rc;
        } else if (f.type != 'L' && f.type != 'K' && f.type != 'g') {
            break;
        }
        at += (size + (TAR_BLOCK - 1)) / TAR_BLOCK * TAR_BLOCK;
    }
    const TarSparseKind kind = tar_pax_sparse(pax);
    if (kind == TarSparseKind::None) return ARCERR_BAD_HEADER;
    if (pax.map_bad) return ARCERR_BAD_DATA;
    uint64_t stored = pax.size.set && pax.size.value ? pax.size.value : size;
    if (kind == TarSparseKind::Data) {
        uint64_t map_len = 0;
        if (int rc = tar_sparse_data_map(h->file, at, stored, ctx, &map, &map_len)) return rc;
        at += map_len;
        stored -= map_len;
    }
    if (!arc_seek_at(h->file, at, ctx)) return ARCERR_READ;
    const int rc = write_sparse(h, m, out, map, stored);
    // Records that do not parse may have left the map short: the bytes are
    // kept, and the member is damaged.
    return rc == ARCERR_OK && pax.damaged ? ARCERR_BAD_DATA : rc;
}

}  // namespace

int tar_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!arc_seek_at(h->file, m->offset, &h->ctx)) return ARCERR_READ;
    if (m->kind != ARCKIND_FILE) return 0;
    const uint8_t type = tar_member_type(m);
    if (type == 'S') return extract_old_gnu(h, m, out);
    if (type == 'x') return extract_pax_sparse(h, m, out);
    const int rc = file_copy_range(out, h->file, m->size, &h->ctx.progress, &h->ctx);
    if (rc != ARCERR_OK) return rc;
    // A continued file's bytes are its rest only: the file begins in the
    // volume before this one.
    if (type == 'M') return ARCERR_MULTI_VOLUME;
    // Its pax header's records did not parse, as the listing told.
    return m->fmt_value & TAR_PAX_DAMAGED ? ARCERR_BAD_DATA : ARCERR_OK;
}
