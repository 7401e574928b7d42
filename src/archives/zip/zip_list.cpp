// Listing: members from the central directory, from a forward scan for local
// headers when the directory is missing or unusable, and the bytes in front
// of an archive as one nameless member.
#include <cstring>

#include "archives/zip/zip.h"
#include "abi.h"
#include "util/host_mem.h"
#include "util/byte_view.h"
#include "util/pe_image.h"


namespace {

// The listing goes on at pos on the next call. The file is left there too:
// never at 0 after a member, so a rewind by the frame is told apart (see
// zip_format.cpp).
bool continue_at(zip_state_t* st, uint64_t pos, host_file_t* f, host_ctx_t* ctx) {
    if (!arc_seek_at(f, pos, ctx)) return false;
    st->list_at = pos;
    return true;
}

// The scan's start: 0, or past the image of a program file.
uint64_t scan_start(const zip_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    uint8_t b[2];
    if (!arc_read_exact(f, 0, b, 2, ctx)) return 0;
    if (!pe_program_mark_at(b, sizeof b)) return 0;
    return pe_overlay_offset(f, st->size, st->size_known, ctx);
}

// Lists from the local scan: 100 with a member, 27 without.
int fall_back_to_scan(zip_state_t* st, arc_member_t* m, host_file_t* f, host_ctx_t* ctx, int* status,
                      bool jfif = false) {
    if (!continue_at(st, scan_start(st, f, ctx), f, ctx)) {
        *status = ARCERR_NO_FILES;
        return 0;
    }
    const bool found = zip_scan_local_headers(st, m, f, ctx);
    *status = (found || jfif) ? ARCERR_MALFORMED_HEADER : ARCERR_NO_FILES;
    return found ? 1 : 0;
}

// An Android package names both of these in its directory.
bool is_apk(zip_state_t* st, host_file_t* f, host_ctx_t* ctx) {
    const zip_eocd_t& e = st->eocd;
    if (st->mode != ZIP_MODE_CENTRAL || st->zip64 || st->prefix != 0) return false;
    if (st->cd_start == 0 || st->cd_start != e.cd_offset || e.cd_size == 0) return false;
    if (st->cd_start + e.cd_size > st->eocd_pos) return false;
    if (e.entries_total < 2 || e.cd_size > ZIP_APK_DIR_MAX) return false;
    HostBuf dir(ctx);
    if (!dir.alloc(e.cd_size)) return false;
    if (!arc_read_exact(f, st->cd_start, dir.data(), e.cd_size, ctx)) return false;
    bool manifest = false, dex = false;
    ByteCursor entries(dir.data(), e.cd_size);
    while (entries.remaining() >= 46) {
        ByteCursor c(entries.peek(46), 46);
        const uint32_t sig = c.u32le();
        c.skip(24);
        const uint64_t nl = c.u16le(), total = 46 + nl + c.u16le() + c.u16le();
        if (!c.ok() || sig != ZIP_SIG_CENTRAL || total > entries.remaining()) break;
        const uint8_t* name = entries.view(total) + 46;
        if (nl == 19 && std::memcmp(name, "AndroidManifest.xml", 19) == 0) manifest = true;
        if (nl == 11 && std::memcmp(name, "classes.dex", 11) == 0) dex = true;
    }
    return manifest && dex;
}

// Whether one of the entries after the first (a few are tried) finds its
// local header where it says. Then the directory is sound and its first
// entry, whose local header is damaged, is listed from it like any later
// entry (its extraction tells the damage): a scan of the local headers
// would never mention it. A directory none of whose next entries hold is
// taken as unusable, and the scan reads what the file holds.
bool later_entry_finds_its_local_header(zip_state_t* st, uint64_t cpos, const zip_central_t& first, host_file_t* f,
                                        host_ctx_t* ctx) {
    uint64_t pos = cpos + 46 + first.name_len + first.extra_len + first.comment_len;
    for (uint32_t i = 0; i < ZIP_DIRECTORY_PROBE_ENTRIES; ++i) {
        zip_central_t c{};
        if (!zip_read_central_entry(&c, pos, f, st, ctx)) return false;
        uint64_t lpos = 0;
        zip_local_t l{};
        if (zip_disk_matches(st, &c) && zip_local_header_pos(st, &c, &lpos) && zip_read_local_header(&l, lpos, f, st, ctx))
            return true;
        pos += 46 + c.name_len + c.extra_len + c.comment_len;
    }
    return false;
}

// Where the data of the member whose local header (at lpos) was just read
// ends, by the directory's compressed size; the header's end when the file
// is shorter (or its size is not known).
uint64_t data_end_of(const zip_state_t* st, uint64_t lpos, const zip_member_rec_t* rec) {
    const uint64_t header = lpos + 30 + rec->local.name_len + rec->local.extra_len;
    const uint64_t csize = rec->central.csize;
    if (!st->size_known || header > st->size || csize > st->size - header) return header;
    return header + csize;
}

// How the directory's walk, ended at pos, stands against the end record.
enum class WalkEnd {
    Whole,       // where the end record says the directory ends
    Short,       // before its count of entries or its size
    Past,        // past its size or count, or on one disk with two counts
    RecordCut,   // the file ends inside the end record's comment
};

// Without Zip64 records writers let the count and the size wrap (at 2^16
// entries, at 4 GiB), and a field of all ones says the value is in Zip64
// records (not found, for one): then they tell nothing. A directory that
// starts on another disk is not all in this file, and a digital signature
// record may close the directory within its size.
WalkEnd walk_end(const zip_state_t* st, uint64_t pos, host_file_t* f, host_ctx_t* ctx) {
    const bool wide = st->zip64;
    const uint32_t disk = wide ? st->eocd64.disk : st->eocd.disk;
    const uint32_t cd_disk = wide ? st->eocd64.cd_disk : st->eocd.cd_disk;
    if (disk != 0 || cd_disk != 0) return WalkEnd::Whole;
    const uint64_t entries = wide ? st->eocd64.entries_total : st->eocd.entries_total;
    const uint64_t on_disk = wide ? st->eocd64.entries_disk : st->eocd.entries_disk;
    const uint64_t size = wide ? st->eocd64.cd_size : st->eocd.cd_size;
    const uint64_t walked = pos > st->cd_start ? pos - st->cd_start : 0;
    const bool entries_tell = wide || (entries != 0xFFFF && st->walked <= 0xFFFF);
    const bool size_tells = wide || (size != 0xFFFFFFFF && walked <= 0xFFFFFFFF);
    if (entries_tell && st->walked < entries) return WalkEnd::Short;
    if (size_tells && walked < size) {
        uint8_t b[4];
        ByteCursor sig(b, arc_read_at(f, pos, b, sizeof b, ctx));
        if (sig.u32le() != ZIP_SIG_SIGNATURE || !sig.ok()) return WalkEnd::Short;
    }
    if (entries_tell && st->walked > entries) return WalkEnd::Past;
    if (entries_tell && on_disk != entries && (wide || on_disk != 0xFFFF)) return WalkEnd::Past;
    if (size_tells && walked > size) return WalkEnd::Past;
    // The end record's comment: what it says it holds must be in the file.
    const uint64_t record_end = st->eocd_pos + 22 + st->eocd.comment_len;
    return !st->size_known || record_end > st->size ? WalkEnd::RecordCut : WalkEnd::Whole;
}

// The walk stopped at an entry it cannot read, short of what the end record
// says the directory holds: the members behind the farthest one found come
// from their local headers, up to the directory, as unzip finds them, and
// the listing ends with the damage.
int list_behind_broken_entry(zip_state_t* st, arc_member_t* m, host_file_t* f, host_ctx_t* ctx, int* status) {
    st->walk_error = ARCERR_BAD_HEADER;
    st->scan_bounded = 1;
    st->scan_bound = st->cd_start;
    st->list_at = st->recover_from;
    if (zip_scan_local_headers(st, m, f, ctx)) {
        *status = ARCERR_MALFORMED_HEADER;
        return 1;
    }
    *status = st->walk_error;
    return 0;
}

// What the extraction of a member whose local header is not where its entry
// says will answer: the first local header that carries its name stands in
// (the member is told as malformed), and without one the member's header is
// damaged. The record's local part is left clear: the extraction looks the
// name up itself, in the index this built.
int local_header_elsewhere(zip_state_t* st, zip_member_rec_t* rec, host_file_t* f, host_ctx_t* ctx) {
    const zip_central_t& c = rec->central;
    if (c.name_read <= 0 || !c.raw_name[0]) return ARCERR_BAD_HEADER;
    uint64_t at = 0;
    const bool found = zip_find_local_by_name(st, rec, f, ctx, &at);
    rec->local = zip_local_t{};
    return found ? ARCERR_MALFORMED_HEADER : ARCERR_BAD_HEADER;
}

// The member of the central entry just read at cpos (rec->central). It is
// listed with what its extraction will answer of its headers: another
// disk's member, a local header found elsewhere or nowhere, two headers
// that disagree.
int member_of_central(zip_state_t* st, zip_member_rec_t* rec, arc_member_t* m, uint64_t cpos, int first,
                      int scan_allowed, host_file_t* f, host_ctx_t* ctx, int* status) {
    zip_central_t* c = &rec->central;
    uint64_t data_end = 0;  // of the member, when its local header is found (local_in_place)
    const bool on_this_disk = zip_disk_matches(st, c);
    bool local_in_place = false;
    if (on_this_disk) {
        uint64_t lpos = 0;
        local_in_place = zip_local_header_pos(st, c, &lpos) && zip_read_local_header(&rec->local, lpos, f, st, ctx);
        if (local_in_place) {
            // A name that cannot be read keeps a length of -1, which no
            // central name agrees with: the headers are told to disagree.
            (void)zip_read_local_name(rec, lpos + 30, f, ctx);
            const zip_local_t& l = rec->local;
            const bool deferred = (l.flags & ZIP_FLAG_DESCRIPTOR) && l.crc == 0 && l.csize == 0;
            zip_apply_descriptor_sizes(c, &rec->local);
            data_end = data_end_of(st, lpos, rec);
            if (deferred && !zip_descriptor_agrees(c, data_end, f, ctx)) rec->descriptor_disagrees = 1;
        } else {
            rec->local = zip_local_t{};
            if (first && !later_entry_finds_its_local_header(st, cpos, rec->central, f, ctx)) {
                if (!scan_allowed) {
                    *status = ARCERR_UNSUPPORTED_TYPE;
                    return 0;
                }
                uint8_t head[10];
                if (!arc_read_exact(f, 0, head, 10, ctx)) {
                    *status = ARCERR_READ;
                    return 0;
                }
                static const uint8_t kJfif[10] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
                return fall_back_to_scan(st, m, f, ctx, status, std::memcmp(head, kJfif, 10) == 0);
            }
        }
    }
    int rc = zip_fill_member(m, c, cpos, nullptr, 0, st, f, ctx);
    if (rc != ARCERR_OK) {
        *status = rc;
        return 0;
    }
    if (!on_this_disk)
        *status = ARCERR_MULTI_VOLUME;
    else if (!local_in_place)
        *status = local_header_elsewhere(st, rec, f, ctx);
    else if (zip_headers_disagree(st, rec))
        *status = ARCERR_MALFORMED_HEADER;
    if (!continue_at(st, m->offset, f, ctx)) {
        *status = ARCERR_READ;
        return 0;
    }
    ++st->walked;
    if (local_in_place && data_end > st->recover_from) st->recover_from = data_end;
    return 1;
}

int first_entry(zip_state_t* st, zip_member_rec_t* rec, arc_member_t* m, int scan_allowed, host_file_t* f,
                host_ctx_t* ctx, int* status) {
    zip_member_rec_clear(rec);
    *status = ARCERR_OK;
    uint64_t eocd = 0, cd = 0, locator = 0;
    int64_t prefix = 0;
    const int found = zip_find_eocd(f, 0, &eocd, &cd, &prefix, &locator, st->size, st->size_known, 0, ctx);
    zip_set_layout(st, 0, 0, 0);
    st->mode = ZIP_MODE_CENTRAL;
    st->method = 0;
    st->zip64 = locator != 0;
    st->apk = 0;
    st->listing = 1;
    st->walked = 0;
    st->recover_from = 0;
    st->scan_bounded = 0;
    st->scan_bound = 0;
    st->walk_error = ARCERR_OK;
    zip_range_list_clear(&st->ranges, ctx);
    st->range_max_index = 0;
    st->range_any = 0;
    zip_local_index_clear(&st->local_index, ctx);

    if (found < 0) {
        // What the host refused may have hidden the end record.
        *status = host_read_failed(ctx) ? ARCERR_READ : ARCERR_NO_MEMORY;
        return 0;
    }
    if (!found) {
        // A split archive's first part: the split mark, then the first local header.
        uint8_t head[8];
        ByteCursor c(head, arc_read_at(f, 0, head, sizeof head, ctx));
        const uint32_t mark = c.u32le(), next = c.u32le();
        if (c.ok() && mark == ZIP_SIG_DESCRIPTOR && next == ZIP_SIG_LOCAL) {
            *status = ARCERR_MULTI_VOLUME;
            return 0;
        }
        if (!scan_allowed) {
            *status = ARCERR_UNSUPPORTED_TYPE;
            return 0;
        }
        return fall_back_to_scan(st, m, f, ctx, status);
    }
    zip_set_layout(st, prefix, cd, eocd);
    if (!zip_read_eocd(eocd, st, f, ctx) || (locator && !zip_read_zip64_eocd(st, locator, f, ctx)) ||
        !zip_read_central_entry(&rec->central, cd, f, st, ctx)) {
        if (!scan_allowed) {
            *status = ARCERR_UNSUPPORTED_TYPE;
            return 0;
        }
        zip_member_rec_clear(rec);
        return fall_back_to_scan(st, m, f, ctx, status);
    }
    st->apk = is_apk(st, f, ctx) ? 1 : 0;
    return member_of_central(st, rec, m, cd, 1, scan_allowed, f, ctx, status);
}

}  // namespace

bool zip_scan_local_headers(zip_state_t* st, arc_member_t* m, host_file_t* f, host_ctx_t* ctx) {
    st->mode = ZIP_MODE_LOCAL_SCAN;
    auto* rec = static_cast<zip_member_rec_t*>(m->prestate);
    zip_local_t scratch{};
    zip_local_t* l = rec ? &rec->local : &scratch;
    if (!st->size_known) return false;
    const uint64_t size = st->size;
    uint64_t pos = st->list_at;
    while (pos < size) {
        uint64_t hit = 0;
        if (!zip_find_sig(f, pos, ZIP_SIG_LOCAL, ctx, &hit) || (st->scan_bounded && hit >= st->scan_bound) ||
            !zip_read_local_header(l, hit, f, st, ctx))
            return false;
        const uint64_t data = hit + 30 + l->name_len + l->extra_len;
        bool skip = l->method >= ZIP_METHOD_BEYOND;
        if (!skip && (l->flags & ZIP_FLAG_DESCRIPTOR) && l->crc == 0 && l->csize == 0) {
            // Sizes come from the descriptor whose distance from the data
            // equals the compressed size it states. Streaming writers may
            // fill in the uncompressed size (they know the input's), so only
            // the CRC and the compressed size have to be blank.
            skip = data >= size;
            for (uint64_t from = data; !skip;) {
                uint64_t d = 0;
                zip_local_t desc{};
                if (!zip_find_sig(f, from, ZIP_SIG_DESCRIPTOR, ctx, &d) ||
                    !zip_read_data_descriptor(&desc, l->zip64_seen & 1, d, f, ctx))
                    return false;
                const uint64_t dist = d - data;
                if (desc.csize > dist) return false;
                if (desc.csize == dist) {
                    l->crc = desc.crc;
                    l->csize = desc.csize;
                    l->usize = desc.usize;
                    break;
                }
                from = d + 1;
                skip = from >= size;
            }
        }
        if (!skip && zip_fill_member(m, nullptr, 0, l, hit, st, f, ctx) == ARCERR_OK) {
            uint64_t end = m->offset + l->csize;
            if (end < m->offset || end > size) end = size;
            return continue_at(st, end, f, ctx);
        }
        pos = hit + 4 < size ? hit + 4 : size;
    }
    return false;
}

int zip_next_entry(host_file_t* f, arc_member_t* m, int first, int scan_allowed, int prefix_allowed,
                   host_ctx_t* ctx, int* status) {
    *status = ARCERR_OK;
    auto* st = static_cast<zip_state_t*>(m->owner->state);
    auto* rec = static_cast<zip_member_rec_t*>(m->prestate);
    if (!st) {
        *status = ARCERR_BAD_HANDLE;
        return 0;
    }
    if (first) return first_entry(st, rec, m, scan_allowed, f, ctx, status);

    if (st->mode == ZIP_MODE_LOCAL_SCAN) {
        zip_member_rec_clear(rec);
        const bool found = zip_scan_local_headers(st, m, f, ctx);
        *status = found ? int{ARCERR_MALFORMED_HEADER} : int{st->walk_error};
        return found ? 1 : 0;
    }
    zip_member_rec_clear(rec);
    const uint64_t pos = st->list_at;
    if (zip_read_central_entry(&rec->central, pos, f, st, ctx))
        return member_of_central(st, rec, m, pos, 0, scan_allowed, f, ctx, status);
    if (st->mode == ZIP_MODE_CENTRAL) {
        switch (walk_end(st, pos, f, ctx)) {
            case WalkEnd::Whole: break;
            case WalkEnd::Short: return list_behind_broken_entry(st, m, f, ctx, status);
            case WalkEnd::Past:
                // Every entry was listed, and more bytes or entries than the
                // end record counts: the two disagree.
                *status = ARCERR_BAD_HEADER;
                return 0;
            case WalkEnd::RecordCut:
                *status = ARCERR_UNEXPECTED_EOF;
                return 0;
        }
    }

    // After the last entry: the bytes in front of the archive, when they hold
    // an archive of their own.
    zip_member_rec_clear(rec);
    if (prefix_allowed && st->prefix >= 99 &&
        zip_find_eocd(f, 1, nullptr, nullptr, nullptr, nullptr, static_cast<uint64_t>(st->prefix), true, 0, ctx) == 1) {
        m->kind = ARCKIND_FILE;
        m->offset = 0;
        m->size = m->packed = static_cast<uint64_t>(st->prefix);
        m->name[0] = 0;
        m->converted = {m->name, 0, "IBM437"};
        // Go on past the prefix: a listing never continues at 0.
        (void)continue_at(st, m->size, f, ctx);
        st->prefix = 0;
        st->mode = ZIP_MODE_PREFIX;
        st->method = 0;
        return 1;
    }
    return 0;
}

const uint8_t crx_magic[CRX_MAGIC_LEN] = {'C', 'r', '2', '4'};

ProbeAnswer crx_probe_at(const uint8_t* p, uint64_t rem) {
    const ProbeAnswer magic = probe_bytes(p, rem, 0, crx_magic, CRX_MAGIC_LEN);
    if (magic != ProbeAnswer::Yes) return magic;
    ByteCursor c(p, rem);
    c.skip(CRX_MAGIC_LEN);
    const uint32_t version = c.u32le();
    return c.ok() ? probe_answer(version == CRX_VERSION) : ProbeAnswer::NeedMore;
}

int crx_next_entry(host_file_t* f, arc_member_t* m, int first, host_ctx_t* ctx, int* status) {
    if (first) {
        // The extension's header, its key and signature, then the archive.
        uint8_t h[16];
        ByteCursor c(h, arc_read_at(f, 0, h, sizeof h, ctx));
        c.skip(CRX_MAGIC_LEN + 4);  // "Cr24", version
        const uint32_t key_len = c.u32le(), sig_len = c.u32le();
        if (!c.ok()) {
            *status = ARCERR_READ;
            return 0;
        }
        const uint32_t skip = key_len + sig_len;  // taken as 32 bits
        uint8_t sig[4];
        if (!zip_local_signature_at(sig, arc_read_at(f, 16 + uint64_t{skip}, sig, sizeof sig, ctx))) {
            *status = ARCERR_UNSUPPORTED_TYPE;
            return 0;
        }
    }
    return zip_next_entry(f, m, first, 0, 0, ctx, status);
}
