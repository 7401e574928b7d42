// The header database of 7-Zip archives: numbers, streams-info blocks
// (pack info, folders with their coders and bind pairs, substreams), files
// info and names. Every count is checked against the bytes left in its
// buffer before anything is allocated from it, so a few header bytes can
// never claim gigabytes.
#include <cstring>

#include "archives/sevenz/sevenz.h"
#include "util/unix_mode.h"
#include "util/utf8.h"

namespace {

constexpr uint64_t k2G = 1ull << 31;
constexpr uint64_t kMaxPackStreams = 0x80000;
constexpr uint64_t kMaxFolders = 0x10000;
constexpr uint64_t kMaxCoders = 0x10000;
constexpr uint64_t kMaxProps = 0x10000;
constexpr uint64_t kMaxBindPairs = 32;

uint64_t remaining(const ByteCursor* b) { return b->remaining(); }

bool read_byte(ByteCursor* b, uint8_t* v) {
    if (!remaining(b)) return false;
    *v = static_cast<uint8_t>(b->u8());
    return true;
}

template <class T>
T* alloc_array(uint64_t n, host_ctx_t* ctx) {
    return static_cast<T*>(host_calloc(n ? n : 1, sizeof(T), ctx));
}

// A bit vector of n bits, most significant bit first, one byte per bit out.
bool read_bits(ByteCursor* b, uint64_t n, uint8_t* out) {
    uint64_t bytes = n / 8 + (n % 8 != 0);
    const uint8_t* p = bytes <= remaining(b) ? b->view(bytes) : nullptr;
    if (!p) return false;
    for (uint64_t i = 0; i < n; ++i) out[i] = (p[i / 8] >> (7 - i % 8)) & 1;
    return true;
}

void free_digests(sevenz_digests_t* d, host_ctx_t* ctx) {
    host_free(d->crcs, ctx);
    host_free(d->defined, ctx);
    *d = sevenz_digests_t{};
}

// "10, digests" of n streams: a byte telling whether all n are stored, else
// a bit vector of those that are, then a CRC-32 of four bytes for each one
// stored. Kept in *out when given, else passed over.
[[nodiscard]] int read_digests(host_ctx_t* ctx, ByteCursor* b, uint64_t n, sevenz_digests_t* out) {
    uint8_t all;
    if (!read_byte(b, &all)) return ARCERR_BAD_HEADER;
    // Each stream takes four bytes, or a bit when its digest is absent.
    if (all ? n > remaining(b) / 4 : n / 8 > remaining(b)) return ARCERR_BAD_HEADER;
    sevenz_digests_t d{};
    d.defined = alloc_array<uint8_t>(n, ctx);
    if (!d.defined) return ARCERR_NO_MEMORY;
    int rc = ARCERR_OK;
    if (all)
        std::memset(d.defined, 1, n);
    else if (!read_bits(b, n, d.defined))
        rc = ARCERR_BAD_HEADER;
    uint64_t stored = 0;
    for (uint64_t i = 0; rc == ARCERR_OK && i < n; ++i) stored += d.defined[i];
    if (rc == ARCERR_OK && stored > remaining(b) / 4) rc = ARCERR_BAD_HEADER;
    if (rc == ARCERR_OK && out) {
        d.crcs = alloc_array<uint32_t>(n, ctx);
        if (!d.crcs) rc = ARCERR_NO_MEMORY;
    }
    for (uint64_t i = 0; rc == ARCERR_OK && i < n; ++i) {
        if (!d.defined[i]) continue;
        const uint32_t crc = b->u32le();
        if (d.crcs) d.crcs[i] = crc;
    }
    if (rc != ARCERR_OK || !out) {
        free_digests(&d, ctx);
        return rc;
    }
    free_digests(out, ctx);
    *out = d;
    return ARCERR_OK;
}

[[nodiscard]] int read_pack_info(host_ctx_t* ctx, ByteCursor* b, sevenz_streams_info_t* si) {
    uint64_t count, id;
    if (const int rc = sevenz_read_number(b, &si->pack_pos)) return rc;
    if (const int rc = sevenz_read_number(b, &count)) return rc;
    if (count >= k2G) return ARCERR_UNSUPPORTED_VERSION;
    if (count >= kMaxPackStreams) return ARCERR_MEMORY_LIMIT;
    if (const int rc = sevenz_read_number(b, &id)) return rc;
    if (id != SEVENZ_ID_SIZE) return ARCERR_BAD_HEADER;
    if (count > remaining(b)) return ARCERR_BAD_HEADER;  // one byte per size at least
    si->pack_sizes = alloc_array<uint64_t>(count, ctx);
    if (!si->pack_sizes) return ARCERR_NO_MEMORY;
    si->pack_count = count;
    for (uint64_t i = 0; i < count; ++i)
        if (const int rc = sevenz_read_number(b, &si->pack_sizes[i])) return rc;
    // Then the digests, if stored, and the End: nothing else may stand here.
    if (const int rc = sevenz_read_number(b, &id)) return rc;
    if (id == SEVENZ_ID_CRC) {
        if (const int rc = read_digests(ctx, b, count, nullptr)) return rc;
        if (const int rc = sevenz_read_number(b, &id)) return rc;
    }
    return id == SEVENZ_ID_END ? ARCERR_OK : ARCERR_BAD_HEADER;
}

bool is_bound_in(const sevenz_folder_t* f, uint64_t in_index) {
    for (uint64_t i = 0; i < f->bind_count; ++i)
        if (f->binds[i].in_index == in_index) return true;
    return false;
}

[[nodiscard]] int read_coder(host_ctx_t* ctx, ByteCursor* b, sevenz_coder_info_t* c) {
    if (!read_byte(b, &c->flags)) return ARCERR_BAD_HEADER;
    uint32_t id_size = c->flags & 0x0F;
    if (id_size == 0) return ARCERR_BAD_HEADER;
    if (id_size > 8) return ARCERR_UNSUPPORTED_VERSION;
    if (id_size > remaining(b)) return ARCERR_BAD_HEADER;
    for (uint32_t i = 0; i < id_size; ++i) c->method = c->method << 8 | b->u8();
    if (c->flags & 0x10) {
        if (const int rc = sevenz_read_number(b, &c->in_count)) return rc;
        if (const int rc = sevenz_read_number(b, &c->out_count)) return rc;
        if (c->in_count >= k2G || c->out_count >= k2G) return ARCERR_UNSUPPORTED_VERSION;
    } else {
        c->in_count = c->out_count = 1;
    }
    if (c->flags & 0x20) {
        if (const int rc = sevenz_read_number(b, &c->props_size)) return rc;
        if (c->props_size >= kMaxProps) return ARCERR_MEMORY_LIMIT;
        if (c->props_size > remaining(b)) return ARCERR_BAD_HEADER;
        c->props = static_cast<uint8_t*>(host_malloc(c->props_size ? c->props_size : 1, ctx));
        if (!c->props) return ARCERR_NO_MEMORY;
        b->bytes(c->props, c->props_size);
    }
    if (c->flags & 0x80) return ARCERR_UNSUPPORTED_VERSION;
    return ARCERR_OK;
}

// A folder is the graph of its coders: every out stream but one feeds
// exactly one in stream through a bind pair, and every in stream is either
// bound or fed from a pack stream. Anything else is refused here, so the
// decoder never meets two consumers of one output or an index out of range.
[[nodiscard]] int read_folder(host_ctx_t* ctx, ByteCursor* b, sevenz_folder_t* f) {
    uint64_t count;
    if (const int rc = sevenz_read_number(b, &count)) return rc;
    if (count >= k2G) return ARCERR_UNSUPPORTED_VERSION;
    if (count >= kMaxCoders) return ARCERR_MEMORY_LIMIT;
    if (count == 0) return ARCERR_BAD_HEADER;
    if (count > remaining(b)) return ARCERR_BAD_HEADER;
    f->coders = alloc_array<sevenz_coder_info_t>(count, ctx);
    if (!f->coders) return ARCERR_NO_MEMORY;
    f->coder_count = count;
    for (uint64_t i = 0; i < count; ++i) {
        if (const int rc = read_coder(ctx, b, &f->coders[i])) return rc;
        f->total_in += f->coders[i].in_count;
        f->total_out += f->coders[i].out_count;
    }
    if (f->total_out == 0) return ARCERR_BAD_HEADER;
    uint64_t binds = f->total_out - 1;
    if (binds > kMaxBindPairs) return ARCERR_BAD_HEADER;
    if (f->total_in < binds) return ARCERR_BAD_HEADER;
    f->binds = alloc_array<sevenz_bind_pair_t>(binds, ctx);
    if (!f->binds) return ARCERR_NO_MEMORY;
    for (uint64_t i = 0; i < binds; ++i) {
        sevenz_bind_pair_t* p = &f->binds[i];
        if (const int rc = sevenz_read_number(b, &p->in_index)) return rc;
        if (const int rc = sevenz_read_number(b, &p->out_index)) return rc;
        if (p->in_index >= k2G || p->out_index >= k2G) return ARCERR_UNSUPPORTED_VERSION;
        if (p->in_index >= f->total_in || p->out_index >= f->total_out) return ARCERR_BAD_HEADER;
        for (uint64_t j = 0; j < i; ++j)
            if (f->binds[j].in_index == p->in_index || f->binds[j].out_index == p->out_index) return ARCERR_BAD_HEADER;
        f->bind_count = i + 1;
    }
    uint64_t packed = f->total_in - binds;
    if (packed > 1 && packed > remaining(b)) return ARCERR_BAD_HEADER;
    f->packed = alloc_array<uint64_t>(packed, ctx);
    if (!f->packed) return ARCERR_NO_MEMORY;
    if (packed == 1) {
        uint64_t in = 0;
        while (in < f->total_in && is_bound_in(f, in)) ++in;
        f->packed[0] = in < f->total_in ? in : 0;
        f->packed_count = 1;
        return ARCERR_OK;
    }
    if (packed == 0) return ARCERR_OK;
    // Each unbound in stream exactly once.
    auto* seen = static_cast<uint8_t*>(host_calloc(f->total_in, 1, ctx));
    if (!seen) return ARCERR_NO_MEMORY;
    for (uint64_t i = 0; i < f->bind_count; ++i) seen[f->binds[i].in_index] = 1;
    int rc = ARCERR_OK;
    for (uint64_t i = 0; i < packed && rc == ARCERR_OK; ++i) {
        uint64_t v;
        rc = sevenz_read_number(b, &v);
        if (rc != ARCERR_OK) break;
        if (v >= k2G)
            rc = ARCERR_UNSUPPORTED_VERSION;
        else if (v >= f->total_in || seen[v])
            rc = ARCERR_BAD_HEADER;
        else {
            seen[v] = 1;
            f->packed[i] = v;
            f->packed_count = i + 1;
        }
    }
    host_free(seen, ctx);
    return rc;
}

[[nodiscard]] int read_unpack_info(host_ctx_t* ctx, ByteCursor* b, const sevenz_additional_t* additional,
                                   sevenz_streams_info_t* si) {
    uint64_t id, count;
    if (const int rc = sevenz_read_number(b, &id)) return rc;
    if (id != SEVENZ_ID_FOLDER) return ARCERR_BAD_HEADER;
    if (const int rc = sevenz_read_number(b, &count)) return rc;
    if (count >= k2G) return ARCERR_UNSUPPORTED_VERSION;
    if (count >= kMaxFolders) return ARCERR_MEMORY_LIMIT;
    uint8_t external;
    if (!read_byte(b, &external)) return ARCERR_BAD_HEADER;
    ByteCursor ext(nullptr, 0);
    ByteCursor* fb = b;
    if (external) {
        uint8_t index;
        if (!read_byte(b, &index)) return ARCERR_BAD_HEADER;
        if (!additional) return ARCERR_UNSUPPORTED_VERSION;
        if (index >= additional->count) return ARCERR_BAD_HEADER;
        const sevenz_buf_t* src = additional->bufs[index];
        if (!src) return additional->codes[index] ? additional->codes[index] : ARCERR_BAD_HEADER;
        ext = ByteCursor(src->data, src->size);
        fb = &ext;
    }
    if (count > remaining(fb)) return ARCERR_BAD_HEADER;  // a folder takes a byte at least
    si->folders = alloc_array<sevenz_folder_t>(count, ctx);
    si->unpack = alloc_array<sevenz_unpack_sizes_t>(count, ctx);
    if (!si->folders || !si->unpack) return ARCERR_NO_MEMORY;
    si->folder_count = count;
    for (uint64_t i = 0; i < count; ++i)
        if (const int rc = read_folder(ctx, fb, &si->folders[i])) return rc;
    if (const int rc = sevenz_read_number(b, &id)) return rc;
    if (id != SEVENZ_ID_UNPACK_SIZE) return ARCERR_BAD_HEADER;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t n = si->folders[i].total_out;
        if (n > remaining(b)) return ARCERR_BAD_HEADER;
        si->unpack[i].sizes = alloc_array<uint64_t>(n, ctx);
        if (!si->unpack[i].sizes) return ARCERR_NO_MEMORY;
        si->unpack[i].count = n;
        for (uint64_t j = 0; j < n; ++j)
            if (const int rc = sevenz_read_number(b, &si->unpack[i].sizes[j])) return rc;
    }
    // Then the folders' digests, if stored, and the End.
    if (const int rc = sevenz_read_number(b, &id)) return rc;
    if (id == SEVENZ_ID_CRC) {
        if (const int rc = read_digests(ctx, b, count, &si->folder_digests)) return rc;
        if (const int rc = sevenz_read_number(b, &id)) return rc;
    }
    return id == SEVENZ_ID_END ? ARCERR_OK : ARCERR_BAD_HEADER;
}

// Each substream's digest: a folder of one substream whose output's digest
// the unpack info holds has it from there, and the substreams of every other
// folder take theirs in turn from the digests stored here (d, or none).
[[nodiscard]] int assign_substream_digests(host_ctx_t* ctx, sevenz_streams_info_t* si, const sevenz_digests_t* d) {
    bool any = d->defined != nullptr;
    for (uint64_t i = 0; i < si->folder_count && !any; ++i) any = sevenz_folder_digest_stored(si, i);
    if (!any) return ARCERR_OK;
    sevenz_digests_t* out = &si->substream_digests;
    free_digests(out, ctx);
    out->crcs = alloc_array<uint32_t>(si->substream_total, ctx);
    out->defined = alloc_array<uint8_t>(si->substream_total, ctx);
    if (!out->crcs || !out->defined) return ARCERR_NO_MEMORY;
    uint64_t k = 0, from = 0;
    for (uint64_t i = 0; i < si->folder_count; ++i) {
        const uint64_t c = si->substream_counts ? si->substream_counts[i] : 1;
        if (c == 1 && sevenz_folder_digest_stored(si, i)) {
            out->defined[k] = 1;
            out->crcs[k++] = si->folder_digests.crcs[i];
            continue;
        }
        for (uint64_t j = 0; j < c; ++j, ++k, ++from) {
            if (!d->defined || !d->defined[from]) continue;
            out->defined[k] = 1;
            out->crcs[k] = d->crcs[from];
        }
    }
    return ARCERR_OK;
}

[[nodiscard]] int read_substreams(host_ctx_t* ctx, ByteCursor* b, sevenz_streams_info_t* si) {
    uint64_t folders = si->folder_count;
    si->substream_folders = folders;
    uint64_t id, total = folders;
    // The counts per folder, if stored; then the sizes, the digests and the
    // End, each in its turn.
    if (const int rc = sevenz_read_number(b, &id)) return rc;
    if (id == SEVENZ_ID_UNPACK_STREAM_COUNT) {
        si->substream_counts = alloc_array<uint64_t>(folders, ctx);
        if (!si->substream_counts) return ARCERR_NO_MEMORY;
        total = 0;
        for (uint64_t i = 0; i < folders; ++i) {
            if (const int rc = sevenz_read_number(b, &si->substream_counts[i])) return rc;
            if (si->substream_counts[i] > UINT64_MAX - total) return ARCERR_BAD_HEADER;
            total += si->substream_counts[i];
        }
        if (const int rc = sevenz_read_number(b, &id)) return rc;
    }
    if (id != SEVENZ_ID_SIZE && id != SEVENZ_ID_CRC && id != SEVENZ_ID_END) return ARCERR_BAD_HEADER;
    if (total > SEVENZ_MAX_SUBSTREAMS) return ARCERR_MEMORY_LIMIT;
    // The sizes but each folder's last are numbers of a byte at least.
    uint64_t listed = 0;
    for (uint64_t i = 0; i < folders; ++i) {
        uint64_t c = si->substream_counts ? si->substream_counts[i] : 1;
        if (c > 1) listed += c - 1;
    }
    if (listed > remaining(b)) return ARCERR_BAD_HEADER;
    si->substream_sizes = alloc_array<uint64_t>(total, ctx);
    if (!si->substream_sizes) return ARCERR_NO_MEMORY;
    si->substream_total = total;
    uint64_t k = 0;
    for (uint64_t i = 0; i < folders; ++i) {
        uint64_t c = si->substream_counts ? si->substream_counts[i] : 1;
        if (c == 0) continue;
        uint64_t folder_size = sevenz_folder_final_size(si, i), sum = 0;
        for (uint64_t j = 1; j < c; ++j) {
            uint64_t size;
            if (const int rc = sevenz_read_number(b, &size)) return rc;
            if (size > UINT64_MAX - sum) return ARCERR_BAD_HEADER;
            sum += size;
            si->substream_sizes[k++] = size;
        }
        // The last file takes what is left of the folder; sizes that add up
        // to more than the folder are a bad header, not a wrapped size.
        if (sum > folder_size) return ARCERR_BAD_HEADER;
        si->substream_sizes[k++] = folder_size - sum;
    }
    if (id == SEVENZ_ID_SIZE) {
        if (const int rc = sevenz_read_number(b, &id)) return rc;
    }
    // Stored here: the digests of every substream that does not take its
    // folder's (see assign_substream_digests).
    uint64_t stored = 0;
    for (uint64_t i = 0; i < folders; ++i) {
        uint64_t c = si->substream_counts ? si->substream_counts[i] : 1;
        if (!(c == 1 && sevenz_folder_digest_stored(si, i))) stored += c;
    }
    sevenz_digests_t d{};
    int rc = ARCERR_OK;
    if (id == SEVENZ_ID_CRC) {
        rc = read_digests(ctx, b, stored, &d);
        if (rc == ARCERR_OK) rc = sevenz_read_number(b, &id);
    }
    if (rc == ARCERR_OK && id != SEVENZ_ID_END) rc = ARCERR_BAD_HEADER;
    if (rc == ARCERR_OK) rc = assign_substream_digests(ctx, si, &d);
    free_digests(&d, ctx);
    return rc;
}

}  // namespace

bool sevenz_folder_digest_stored(const sevenz_streams_info_t* si, uint64_t folder) {
    return si->folder_digests.defined && si->folder_digests.defined[folder];
}

int sevenz_read_number(ByteCursor* b, uint64_t* v) {
    if (!remaining(b)) return ARCERR_BAD_HEADER;
    uint32_t first = b->u8();
    uint32_t n = 0;
    while (n < 8 && (first & (0x80u >> n))) ++n;
    const uint8_t* p = b->view(n);
    if (!p) return ARCERR_BAD_HEADER;
    uint64_t value = 0;
    for (uint32_t i = 0; i < n; ++i) value |= uint64_t(p[i]) << (8 * i);
    if (n < 8) value |= uint64_t(first & (0x7Fu >> n)) << (8 * n);
    *v = value;
    return ARCERR_OK;
}

int sevenz_read_streams_info(host_ctx_t* ctx, ByteCursor* b, const sevenz_additional_t* additional,
                             sevenz_streams_info_t* si) {
    bool seen_pack = false, seen_unpack = false, seen_sub = false;
    // Pack, unpack and substreams info, each at most once, up to the End. An
    // id the block does not hold, or a header that ends before the End, is
    // damage: read on, it would take what follows for the block's end and
    // list an archive of fewer files, or none, as whole.
    for (;;) {
        uint64_t id;
        if (const int rc = sevenz_read_number(b, &id)) return rc;
        if (id == SEVENZ_ID_END) return ARCERR_OK;
        if (id == SEVENZ_ID_PACK_INFO) {
            if (seen_pack) return ARCERR_BAD_HEADER;
            seen_pack = true;
            if (const int rc = read_pack_info(ctx, b, si)) return rc;
        } else if (id == SEVENZ_ID_UNPACK_INFO) {
            if (seen_unpack) return ARCERR_BAD_HEADER;
            seen_unpack = true;
            if (const int rc = read_unpack_info(ctx, b, additional, si)) return rc;
        } else if (id == SEVENZ_ID_SUBSTREAMS_INFO) {
            if (seen_sub) return ARCERR_BAD_HEADER;
            seen_sub = true;
            if (const int rc = read_substreams(ctx, b, si)) return rc;
        } else {
            return ARCERR_BAD_HEADER;
        }
    }
}

uint64_t sevenz_folder_final_size(const sevenz_streams_info_t* si, uint64_t folder) {
    if (!si->folders || !si->unpack || folder >= si->folder_count) return 0;
    const sevenz_folder_t* f = &si->folders[folder];
    const sevenz_unpack_sizes_t* u = &si->unpack[folder];
    for (uint64_t o = f->total_out; o-- > 0;) {
        bool bound = false;
        for (uint64_t i = 0; i < f->bind_count; ++i)
            if (f->binds[i].out_index == o) bound = true;
        if (!bound) return o < u->count ? u->sizes[o] : 0;
    }
    return 0;
}

uint64_t sevenz_substreams_of(const sevenz_streams_info_t* si, uint64_t folder) {
    if (folder >= si->folder_count) return 0;
    return si->substream_counts && folder < si->substream_folders ? si->substream_counts[folder] : 1;
}

int sevenz_streams_info_index(sevenz_streams_info_t* si, host_ctx_t* ctx) {
    si->pack_offsets = alloc_array<uint64_t>(si->pack_count + 1, ctx);
    si->folder_first_pack = alloc_array<uint64_t>(si->folder_count + 1, ctx);
    si->folder_starts = alloc_array<uint64_t>(si->folder_count + 1, ctx);
    if (!si->pack_offsets || !si->folder_first_pack || !si->folder_starts) return ARCERR_NO_MEMORY;
    uint64_t at = si->pack_pos;
    for (uint64_t i = 0; i < si->pack_count; ++i) {
        si->pack_offsets[i] = at;
        if (si->pack_sizes[i] > UINT64_MAX - at) return ARCERR_BAD_HEADER;
        at += si->pack_sizes[i];
    }
    si->pack_offsets[si->pack_count] = at;
    uint64_t first = 0, start = 0;
    for (uint64_t k = 0; k < si->folder_count; ++k) {
        si->folder_first_pack[k] = first;
        si->folder_starts[k] = start;
        first += si->folders[k].packed_count;  // bounded by the header's size
        uint64_t size = sevenz_folder_final_size(si, k);
        if (size > UINT64_MAX - start) return ARCERR_BAD_HEADER;
        start += size;
    }
    si->folder_first_pack[si->folder_count] = first;
    si->folder_starts[si->folder_count] = start;
    return ARCERR_OK;
}

bool sevenz_folder_of(const sevenz_streams_info_t* si, uint64_t offset, uint64_t* folder) {
    if (!si->folder_starts || si->folder_count == 0) return false;
    // The first folder whose end lies beyond the offset.
    uint64_t lo = 0, hi = si->folder_count;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (si->folder_starts[mid + 1] > offset)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo == si->folder_count) return false;
    *folder = lo;
    return true;
}

void sevenz_streams_info_free(sevenz_streams_info_t* si, host_ctx_t* ctx) {
    if (!si) return;
    if (si->folders) {
        for (uint64_t i = 0; i < si->folder_count; ++i) {
            sevenz_folder_t* f = &si->folders[i];
            if (f->coders)
                for (uint64_t j = 0; j < f->coder_count; ++j) host_free(f->coders[j].props, ctx);
            host_free(f->coders, ctx);
            host_free(f->binds, ctx);
            host_free(f->packed, ctx);
        }
    }
    if (si->unpack)
        for (uint64_t i = 0; i < si->folder_count; ++i) host_free(si->unpack[i].sizes, ctx);
    host_free(si->folders, ctx);
    host_free(si->unpack, ctx);
    host_free(si->pack_sizes, ctx);
    host_free(si->substream_counts, ctx);
    host_free(si->substream_sizes, ctx);
    host_free(si->pack_offsets, ctx);
    host_free(si->folder_first_pack, ctx);
    host_free(si->folder_starts, ctx);
    free_digests(&si->folder_digests, ctx);
    free_digests(&si->substream_digests, ctx);
    *si = sevenz_streams_info_t{};
}

int sevenz_read_names(host_ctx_t* ctx, ByteCursor* b, uint64_t count, sevenz_entry_t* entries) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = b->peek(2) ? b->peek(remaining(b)) : nullptr;
        if (!p) return ARCERR_BAD_HEADER;
        uint64_t avail = remaining(b) / 2, units = 0;
        while (units < avail && (p[2 * units] | p[2 * units + 1])) ++units;
        if (units == 0) return ARCERR_BAD_HEADER;
        // UTF-16LE, handed on in UTF-8, surrogate pairs joined: names that
        // differ only above U+00FF stay apart.
        auto* name = static_cast<char*>(host_malloc(utf16_to_utf8_room(units) + 1, ctx));
        if (!name) return ARCERR_NO_MEMORY;
        name[utf16_to_utf8(p, units, false, reinterpret_cast<uint8_t*>(name))] = 0;
        host_free(entries[i].name, ctx);
        entries[i].name = name;
        b->skip(units < avail ? 2 * units + 2 : 2 * units);
    }
    return ARCERR_OK;
}

namespace {

// The attributes property (its bytes in p): whether all files have
// attributes, else a bit vector of those that do, an "external" byte (0:
// they follow here), and four bytes for each. Only the symbolic links are
// taken from it; what does not fit the property is left unread.
void mark_links(ByteCursor p, uint64_t count, sevenz_entry_t* entries) {
    const uint32_t all = p.u8();
    const uint8_t* bits = all ? nullptr : p.view(count / 8 + (count % 8 != 0));
    if (p.u8() != 0 || !p.ok()) return;  // external, or cut short
    for (uint64_t i = 0; i < count; ++i) {
        if (!all && !((bits[i / 8] >> (7 - i % 8)) & 1)) continue;
        const uint32_t attr = p.u32le();
        if (!p.ok()) return;
        if ((attr & SEVENZ_ATTR_UNIX_EXTENSION) && unix_mode_is_link(attr >> 16))
            entries[i].is_link = 1;
    }
}

// The bit vectors of the files info: which files have no stream, and of
// those, which are empty files (not folders) and which are anti-items.
struct FileBits {
    host_ctx_t* ctx;
    uint8_t* empty_stream = nullptr;  // per file
    uint8_t* empty_file = nullptr;    // per empty stream
    uint8_t* anti = nullptr;          // per empty stream
    uint64_t empties = 0;

    explicit FileBits(host_ctx_t* c) : ctx(c) {}
    ~FileBits() { clear(); }
    FileBits(const FileBits&) = delete;
    FileBits& operator=(const FileBits&) = delete;
    void clear() {
        host_free(empty_stream, ctx);
        host_free(empty_file, ctx);
        host_free(anti, ctx);
        empty_stream = empty_file = anti = nullptr;
        empties = 0;
    }
};

// "14, empty stream": a bit per file; the empty-file and anti vectors that
// may follow have a bit per file set here.
[[nodiscard]] int read_empty_streams(ByteCursor* b, uint64_t count, FileBits* bits) {
    bits->clear();
    bits->empty_stream = alloc_array<uint8_t>(count, bits->ctx);
    if (!bits->empty_stream) return ARCERR_NO_MEMORY;
    if (!read_bits(b, count, bits->empty_stream)) return ARCERR_BAD_HEADER;
    for (uint64_t i = 0; i < count; ++i) bits->empties += bits->empty_stream[i];
    bits->empty_file = alloc_array<uint8_t>(bits->empties, bits->ctx);
    bits->anti = alloc_array<uint8_t>(bits->empties, bits->ctx);
    if (!bits->empty_file || !bits->anti) return ARCERR_NO_MEMORY;
    return ARCERR_OK;
}

// "17, names": here, or in an additional stream the next byte points to.
[[nodiscard]] int read_names_property(host_ctx_t* ctx, ByteCursor* b, sevenz_archive_t* a) {
    uint8_t external;
    if (!read_byte(b, &external)) return ARCERR_BAD_HEADER;
    if (!external) return sevenz_read_names(ctx, b, a->file_count, a->entries);
    uint8_t index;
    if (!read_byte(b, &index)) return ARCERR_BAD_HEADER;
    if (index >= a->additional.count) return ARCERR_BAD_HEADER;
    // Names lost with their stream are listed without. (A stream decoded to
    // memory meets no limit, abort or write of the host's: every code it
    // kept is the archive's.)
    if (a->additional.codes[index] != ARCERR_OK) return ARCERR_OK;
    const sevenz_buf_t* src = a->additional.bufs[index];
    if (!src) return ARCERR_BAD_HEADER;
    ByteCursor ext(src->data, src->size);
    return sevenz_read_names(ctx, &ext, a->file_count, a->entries);
}

// The typed properties, each of a stated size, up to id 0 or the end of the
// buffer: the bit vectors into *bits, names and links into the entries.
[[nodiscard]] int read_file_properties(host_ctx_t* ctx, ByteCursor* b, sevenz_archive_t* a, FileBits* bits) {
    const uint64_t count = a->file_count;
    // The list ends with its End id: a header that ends before it was cut.
    for (;;) {
        uint64_t type, size;
        if (sevenz_read_number(b, &type) != ARCERR_OK) return ARCERR_BAD_HEADER;
        if (type == SEVENZ_ID_END) break;
        if (sevenz_read_number(b, &size) != ARCERR_OK) return ARCERR_BAD_HEADER;
        if (size >= remaining(b)) return ARCERR_BAD_HEADER;
        const uint64_t end = b->pos() + size;
        int rc = ARCERR_OK;
        switch (type) {
            case SEVENZ_ID_EMPTY_STREAM:
                rc = read_empty_streams(b, count, bits);
                break;
            case SEVENZ_ID_EMPTY_FILE:
            case SEVENZ_ID_ANTI:
                if (!bits->empty_stream ||
                    !read_bits(b, bits->empties, type == SEVENZ_ID_EMPTY_FILE ? bits->empty_file : bits->anti))
                    rc = ARCERR_BAD_HEADER;
                break;
            case SEVENZ_ID_NAME:
                rc = read_names_property(ctx, b, a);
                break;
            case SEVENZ_ID_ATTRIBUTES:
                mark_links(ByteCursor(b->view(size), size), count, a->entries);
                break;
            default:
                break;
        }
        if (rc != ARCERR_OK) return rc;
        b->seek(end);
        if (!b->ok()) return ARCERR_BAD_HEADER;
    }
    return ARCERR_OK;
}

// Each file with a stream takes the next substream's size, digest and place
// in the concatenation of the folders' outputs; each without one is an empty
// file, a folder or an anti-item.
[[nodiscard]] int place_entries(const sevenz_streams_info_t* si, const FileBits& bits, uint64_t count,
                                sevenz_entry_t* entries) {
    uint64_t k = 0, j = 0, sum = 0;
    for (uint64_t i = 0; i < count; ++i) {
        sevenz_entry_t* e = &entries[i];
        if (!bits.empty_stream || !bits.empty_stream[i]) {
            if (k >= si->substream_total) return ARCERR_BAD_HEADER;
            const sevenz_digests_t* d = &si->substream_digests;
            if (d->defined && d->defined[k]) e->crc = d->crcs[k];
            e->size = si->substream_sizes[k++];
            e->offset = sum;
            if (e->size > UINT64_MAX - sum) return ARCERR_BAD_HEADER;
            sum += e->size;
        } else {
            e->is_dir = !bits.empty_file[j];
            e->is_anti = bits.anti[j];
            ++j;
        }
    }
    // Every substream belongs to a file: one left over is a member the
    // files info does not name.
    return k == si->substream_total ? ARCERR_OK : ARCERR_BAD_HEADER;
}

}  // namespace

int sevenz_read_files_info(host_ctx_t* ctx, ByteCursor* b, sevenz_archive_t* a) {
    uint64_t count;
    if (sevenz_read_number(b, &count) != ARCERR_OK) return ARCERR_BAD_HEADER;
    if (count >= SEVENZ_MAX_FILES) return ARCERR_MEMORY_LIMIT;
    // A file takes a substream, or a bit of the empty-stream vector.
    const sevenz_streams_info_t* si = &a->main_si;
    if (count > si->substream_total && (count - si->substream_total) / 8 > remaining(b)) return ARCERR_BAD_HEADER;
    a->entries = alloc_array<sevenz_entry_t>(count, ctx);
    if (!a->entries) return ARCERR_NO_MEMORY;
    a->file_count = count;
    FileBits bits(ctx);
    if (const int rc = read_file_properties(ctx, b, a, &bits)) return rc;
    return place_entries(si, bits, count, a->entries);
}
