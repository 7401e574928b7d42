// The ZIP reader state and per-member record: made at open, reused for every
// member, freed at close.
#include <cstring>

#include "archives/zip/zip.h"
#include "codecs/inflate/inflate.h"
#include "abi.h"

zip_state_t* zip_create(host_ctx_t* ctx, int* err) {
    *err = ARCERR_OK;
    auto* st = static_cast<zip_state_t*>(host_calloc(1, sizeof(zip_state_t), ctx));
    if (!st) {
        *err = ARCERR_NO_MEMORY;
        return nullptr;
    }
    st->ctx = ctx;
    st->ranges.limit = ZIP_RANGE_LIMIT;
    st->inbuf = static_cast<uint8_t*>(host_calloc(1, ZIP_BUF_SIZE + 1, ctx));
    st->outbuf = static_cast<uint8_t*>(host_calloc(1, ZIP_BUF_SIZE + 1, ctx));
    st->work = static_cast<uint8_t*>(host_malloc(ZIP_WORK_SIZE, ctx));
    if (!st->inbuf || !st->outbuf || !st->work) {
        zip_free(st, ctx);
        *err = ARCERR_NO_MEMORY;
        return nullptr;
    }
    return st;
}

void zip_free(zip_state_t* st, host_ctx_t* ctx) {
    if (!st || !ctx) return;
    void* bufs[] = {st->inbuf, st->outbuf, st->work, st->zin};
    for (void* b : bufs)
        if (b) host_free(b, ctx);
    inflate_free(st->inflate, ctx);
    zip_range_list_clear(&st->ranges, ctx);
    zip_local_index_clear(&st->local_index, ctx);
    host_free(st, ctx);
}

zip_member_rec_t* zip_member_rec_create(host_ctx_t* ctx) {
    return static_cast<zip_member_rec_t*>(host_calloc(1, sizeof(zip_member_rec_t), ctx));
}

void zip_member_rec_free(zip_member_rec_t* rec, host_ctx_t* ctx) {
    if (rec) host_free(rec, ctx);
}

void zip_member_rec_clear(zip_member_rec_t* rec) {
    if (rec) std::memset(rec, 0, sizeof *rec);
}

// The disk rule: an entry on another disk than the one this file holds is
// listed from its central entry alone and cannot be extracted. That is so in
// an archive of one disk too: an entry there that names another is damaged
// (its local header may well be there, but the entry tells another story).
bool zip_disk_matches(const zip_state_t* st, const zip_central_t* c) {
    if (st->apk && st->mode == ZIP_MODE_CENTRAL) return true;
    uint32_t disk = (st->zip64 && st->eocd.disk == 0xFFFF) ? st->eocd64.disk : st->eocd.disk;
    return disk == c->disk_start;
}

bool zip_local_header_pos(const zip_state_t* st, const zip_central_t* c, uint64_t* pos) {
    // Both terms are held to half the range first, so that their sum is one:
    // a Zip64 offset may be anything, and so may a prefix found by counting.
    // The prefix is signed (zip.h), so the sum is taken in signed numbers.
    constexpr int64_t kHalf = INT64_MAX / 2;
    if (c->local_offset > uint64_t{kHalf} || st->prefix > kHalf || st->prefix < -kHalf) return false;
    const int64_t at = static_cast<int64_t>(c->local_offset) + st->prefix;
    if (at < 0) return false;
    *pos = static_cast<uint64_t>(at);
    return true;
}

void zip_set_layout(zip_state_t* st, int64_t prefix, uint64_t cd_start, uint64_t eocd_pos) {
    st->prefix = prefix;
    st->cd_start = cd_start;
    st->eocd_pos = eocd_pos;
}

void zip_apply_descriptor_sizes(const zip_central_t* c, zip_local_t* l) {
    if (!(l->flags & ZIP_FLAG_DESCRIPTOR)) return;
    l->crc = c->crc;
    l->csize = c->csize;
    l->usize = c->usize;
}

void zip_range_list_clear(zip_range_list_t* list, host_ctx_t* ctx) {
    if (!list) return;
    for (zip_range_t* r = list->first; r;) {
        zip_range_t* next = r->next;
        host_free(r, ctx);
        r = next;
    }
    list->first = list->last = nullptr;
    list->count = 0;
}

void zip_local_index_clear(zip_local_index_t* idx, host_ctx_t* ctx) {
    if (idx->entries) host_free(idx->entries, ctx);
    *idx = zip_local_index_t{};
}
