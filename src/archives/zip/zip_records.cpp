// Reading central entries, local headers, their extra fields and names, and
// filling the member record from them.
#include <cstring>
#include <initializer_list>

#include "archives/zip/zip.h"
#include "abi.h"
#include "util/byte_view.h"
#include "util/unix_mode.h"
#include "util/utf8.h"

namespace {

// Reads up to ZIP_NAME_KEEP bytes of a name of `len` bytes at pos into out
// (NUL-terminated); the rest of a longer name is not read. Answers the bytes
// kept, or -1 when the read came back short.
int32_t read_name(char* out, uint32_t len, uint64_t pos, host_file_t* f, host_ctx_t* ctx) {
    uint32_t keep = len < ZIP_NAME_KEEP ? len : ZIP_NAME_KEEP;
    uint64_t got = keep ? arc_read_at(f, pos, out, keep, ctx) : 0;
    out[got] = 0;
    if (got != keep) return -1;
    return static_cast<int32_t>(keep);
}

// The last Unicode path field (id 0x7075: version 1, crc(4), UTF-8 name) of
// the extra data at p (n bytes there) into out (NUL-terminated, at most
// ZIP_NAME_KEEP bytes): answers its length, or -1 without one. A field
// shorter than its fixed part ends the walk; one that claims more bytes than
// are there gives the bytes that are.
int32_t unicode_name_in(const uint8_t* p, uint64_t n, char* out) {
    int32_t taken = -1;
    ByteCursor fields(p, n);
    while (fields.remaining() >= 4) {
        const uint32_t id = fields.u16le(), size = fields.u16le();
        const uint64_t there = size < fields.remaining() ? size : fields.remaining();
        ByteCursor field(fields.peek(there), there);
        if (id == 0x7075 && field.u8() == 1) {
            if (size < 9) break;
            field.skip(4);
            if (!field.ok()) break;
            uint64_t len = field.remaining();
            if (len > ZIP_NAME_KEEP) len = ZIP_NAME_KEEP;
            field.bytes(out, len);
            out[len] = 0;
            taken = static_cast<int32_t>(len);
        }
        fields.skip(size);
    }
    return taken;
}

// The charset of a name without a Unicode path field: UTF-8 where the
// header's flag says so, and where the bytes beyond ASCII are well-formed
// UTF-8 (Info-ZIP's zip 3.0 writes such names without the flag, and unzip,
// 7-Zip and bsdtar read them so); IBM437, the format's own, otherwise.
// cut: the name is longer than the bytes kept.
const char* name_charset(uint16_t flags, const char* name, int32_t n, bool cut) {
    if (flags & ZIP_FLAG_UTF8) return "UTF-8";
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    bool beyond_ascii = false;
    for (int32_t i = 0; i < n && !beyond_ascii; ++i) beyond_ascii = p[i] >= 0x80;
    return beyond_ascii && utf8_valid(p, static_cast<uint64_t>(n), cut) ? "UTF-8" : "IBM437";
}

// Extra data this long or longer is not searched for a Unicode path field.
constexpr uint32_t kUnicodeExtraMax = 2048;

// Names that are the same bytes. A name that differs in any byte, in letter
// case or in a separator too, names another file: unzip tells it
// ("mismatching local filename"), and readers that go by the local header
// would extract the member under the other name.
bool same_name(const char* a, int32_t a_len, const char* b, int32_t b_len) {
    return a_len >= 0 && a_len == b_len && std::memcmp(a, b, static_cast<size_t>(a_len)) == 0;
}

// The raw names agree, both read whole; or a header's Unicode path field
// names what the other header names (a name kept in another encoding).
bool names_agree(const zip_member_rec_t* rec) {
    const zip_central_t& c = rec->central;
    const bool local_whole = rec->local.name_len > ZIP_NAME_KEEP || rec->local.name_len == rec->local_name_read;
    const bool central_whole = c.name_len > ZIP_NAME_KEEP || c.name_len == c.name_read;
    if (local_whole && central_whole && same_name(rec->local_name, rec->local_name_read, c.raw_name, c.name_read))
        return true;
    const int32_t lu = rec->local_unicode_len, cu = rec->central_unicode_len;
    if (lu > 0 && cu > 0) return same_name(rec->local_unicode, lu, rec->central_unicode, cu);
    if (lu > 0) return same_name(rec->local_unicode, lu, c.raw_name, c.name_read);
    if (cu > 0) return same_name(rec->local_name, rec->local_name_read, rec->central_unicode, cu);
    return false;
}

// The flags that say how the member is read agree: all of them but
// deflate's level hint, which a writer may set apart, and the UTF-8 flag
// where both names are ASCII, which then changes nothing.
bool flags_agree(const zip_member_rec_t* rec) {
    const zip_central_t& c = rec->central;
    uint16_t differ = static_cast<uint16_t>(c.flags ^ rec->local.flags);
    if (c.method == ZIP_METHOD_DEFLATE || c.method == ZIP_METHOD_DEFLATE64) differ &= ~ZIP_FLAG_LEVEL;
    const auto ascii = [](const char* s, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            if (static_cast<uint8_t>(s[i]) >= 0x80) return false;
        return true;
    };
    if ((differ & ZIP_FLAG_UTF8) && ascii(c.raw_name, c.name_read) && ascii(rec->local_name, rec->local_name_read))
        differ &= ~ZIP_FLAG_UTF8;
    return differ == 0;
}

// A 32-bit size of all ones that no Zip64 field replaced: the value is kept
// elsewhere.
constexpr uint64_t kSizeElsewhere = 0xFFFFFFFF;

// The largest size a member is listed with: the host counts sizes in signed
// 64-bit numbers.
constexpr uint64_t kLargestSize = INT64_MAX;

}  // namespace

bool zip_headers_disagree(const zip_state_t* st, const zip_member_rec_t* rec) {
    const zip_central_t& c = rec->central;
    const zip_local_t& l = rec->local;
    if (c.sig != ZIP_SIG_CENTRAL || l.sig != ZIP_SIG_LOCAL) return false;
    if (!names_agree(rec)) return true;
    // An Android package may hide its method and flags from the local
    // header: the directory's are used.
    const bool apk = st->apk && st->mode == ZIP_MODE_CENTRAL;
    if (l.method != c.method && !apk) return true;
    if (!flags_agree(rec) && !apk) return true;
    if (l.flags & ZIP_FLAG_DESCRIPTOR) return rec->descriptor_disagrees != 0;
    if (l.crc != c.crc) return true;
    if (l.csize != kSizeElsewhere && l.csize != c.csize) return true;
    return l.usize != kSizeElsewhere && l.usize != c.usize;
}

bool zip_read_extra_fields(uint64_t pos, zip_central_t* c, zip_local_t* l, zip_state_t* st, host_file_t* f,
                           host_ctx_t* ctx) {
    uint32_t len = c ? c->extra_len : l->extra_len;
    if (len == 0) return true;
    if (!arc_read_exact(f, pos, st->work, len, ctx)) return false;
    ByteCursor fields(st->work, len);
    while (fields.remaining() >= 4) {
        const uint32_t id = fields.u16le(), size = fields.u16le();
        if (size > fields.remaining()) break;
        if (id == 1) {
            // Each widened value is read where the previous one ended, up to
            // the end of the extra data (not of the field); one that runs past
            // it fails the whole entry, the values before it taken.
            ByteCursor wide(st->work + fields.pos(), fields.remaining());
            auto take64 = [&](uint64_t* field) {
                const uint64_t v = wide.u64le();
                if (!wide.ok()) return false;
                *field = v;
                return true;
            };
            if (c) {
                if (c->usize == 0xFFFFFFFF && !take64(&c->usize)) return false;
                if (c->csize == 0xFFFFFFFF && !take64(&c->csize)) return false;
                if (c->local_offset == 0xFFFFFFFF && !take64(&c->local_offset)) return false;
                if (c->disk_start == 0xFFFF) {
                    const uint32_t disk = wide.u32le();
                    if (!wide.ok()) return false;
                    c->disk_start = disk;
                }
            } else {
                if (l->usize == 0xFFFFFFFF && !take64(&l->usize)) return false;
                if (l->csize == 0xFFFFFFFF && !take64(&l->csize)) return false;
                l->zip64_seen |= 1;
            }
        }
        fields.skip(size);
    }
    return true;
}

bool zip_read_central_entry(zip_central_t* c, uint64_t pos, host_file_t* f, zip_state_t* st, host_ctx_t* ctx) {
    if (pos >= st->eocd_pos) return false;
    uint8_t b[46];
    if (!arc_read_exact(f, pos, b, sizeof b, ctx)) return false;
    ByteCursor r(b, sizeof b);
    c->sig = r.u32le();
    if (c->sig != ZIP_SIG_CENTRAL) return false;
    c->made_by = static_cast<uint16_t>(r.u16le());
    c->needed = static_cast<uint16_t>(r.u16le());
    c->flags = static_cast<uint16_t>(r.u16le());
    c->method = static_cast<uint16_t>(r.u16le());
    c->time = static_cast<uint16_t>(r.u16le());
    c->date = static_cast<uint16_t>(r.u16le());
    c->crc = r.u32le();
    c->csize = r.u32le();
    c->usize = r.u32le();
    c->name_len = static_cast<uint16_t>(r.u16le());
    c->extra_len = static_cast<uint16_t>(r.u16le());
    c->comment_len = static_cast<uint16_t>(r.u16le());
    c->disk_start = r.u16le();
    c->int_attr = static_cast<uint16_t>(r.u16le());
    c->ext_attr = r.u32le();
    c->local_offset = r.u32le();
    if (!r.ok()) return false;
    return zip_read_extra_fields(pos + 46 + c->name_len, c, nullptr, st, f, ctx);
}

bool zip_read_local_header(zip_local_t* l, uint64_t pos, host_file_t* f, zip_state_t* st, host_ctx_t* ctx) {
    uint8_t b[30];
    if (!arc_read_exact(f, pos, b, sizeof b, ctx)) return false;
    ByteCursor r(b, sizeof b);
    l->sig = r.u32le();
    if (l->sig != ZIP_SIG_LOCAL) return false;
    l->version = static_cast<uint16_t>(r.u16le());
    l->flags = static_cast<uint16_t>(r.u16le());
    l->method = static_cast<uint16_t>(r.u16le());
    l->time = static_cast<uint16_t>(r.u16le());
    l->date = static_cast<uint16_t>(r.u16le());
    l->crc = r.u32le();
    l->csize = r.u32le();
    l->usize = r.u32le();
    l->name_len = static_cast<uint16_t>(r.u16le());
    l->extra_len = static_cast<uint16_t>(r.u16le());
    l->zip64_seen = 0;
    if (!r.ok()) return false;
    return zip_read_extra_fields(pos + 30 + l->name_len, nullptr, l, st, f, ctx);
}

bool zip_read_local_name(zip_member_rec_t* rec, uint64_t pos, host_file_t* f, host_ctx_t* ctx) {
    rec->local_unicode_len = -1;
    rec->local_name_read = read_name(rec->local_name, rec->local.name_len, pos, f, ctx);
    if (rec->local_name_read < 0) return false;
    const uint32_t extra_len = rec->local.extra_len;
    if (extra_len >= 5 && extra_len < kUnicodeExtraMax) {
        uint8_t extra[kUnicodeExtraMax];
        const uint64_t got = arc_read_at(f, pos + rec->local.name_len, extra, extra_len, ctx);
        rec->local_unicode_len = unicode_name_in(extra, got, rec->local_unicode);
    }
    return true;
}

int32_t zip_read_unicode_path(arc_member_t* m, uint64_t pos, uint32_t extra_len, zip_state_t* st, host_file_t* f,
                              host_ctx_t* ctx) {
    if (extra_len < 5 || extra_len >= kUnicodeExtraMax) return -1;
    const uint64_t got = arc_read_at(f, pos, st->work, extra_len, ctx);
    if (got < 4) return -1;
    const int32_t n = unicode_name_in(st->work, got, m->name);
    if (n >= 0) m->converted = {m->name, static_cast<uint32_t>(n), "UTF-8"};
    return n;
}

int zip_fill_member(arc_member_t* m, zip_central_t* c, uint64_t cpos, zip_local_t* l, uint64_t lpos, zip_state_t* st,
                    host_file_t* f, host_ctx_t* ctx) {
    auto* rec = static_cast<zip_member_rec_t*>(m->prestate);
    const bool central = c != nullptr;
    const uint64_t pos = central ? cpos : lpos;
    const uint32_t fixed = central ? 46 : 30;
    const uint64_t usize = central ? c->usize : l->usize;
    const uint64_t csize = central ? c->csize : l->csize;
    const uint16_t flags = central ? c->flags : l->flags;
    const uint32_t name_len = central ? c->name_len : l->name_len;
    const uint32_t extra_len = central ? c->extra_len : l->extra_len;

    // Sizes past the signed range the host counts in are listed as 0.
    m->size = usize > kLargestSize ? 0 : usize;
    m->packed = csize > kLargestSize ? 0 : csize;
    m->crc = central ? c->crc : l->crc;
    if (rec) {
        rec->listed_usize = m->size;
        rec->listed_csize = m->packed;
    }
    if ((flags & ZIP_FLAG_ENCRYPTED) && !(central && st->apk && st->mode == ZIP_MODE_CENTRAL))
        m->flags |= ARCFLAG_ENCRYPTED;
    m->offset = pos + fixed + name_len + extra_len + (central ? c->comment_len : 0);

    int32_t kept = read_name(m->name, name_len, pos + fixed, f, ctx);
    if (kept < 0) {
        if (central) c->name_read = -1;
        return ARCERR_BAD_HEADER;
    }
    if (central) {
        std::memcpy(c->raw_name, m->name, static_cast<size_t>(kept) + 1);
        c->name_read = kept;
        uint32_t host = c->made_by >> 8;
        if (host == 0 || host == 10)
            for (int32_t i = 0; i < kept; ++i)
                if (m->name[i] == '\\') m->name[i] = '/';
    }
    m->kind = (kept > 0 && m->name[kept - 1] == '/') ? ARCKIND_DIR : ARCKIND_FILE;
    // A symbolic link (zip -y) keeps the file's kind too: it is read as one.
    const uint32_t made_on = central ? c->made_by >> 8 : 0;
    if ((made_on == ZIP_HOST_UNIX || made_on == ZIP_HOST_DARWIN) && m->kind == ARCKIND_FILE &&
        unix_mode_is_link(c->ext_attr >> 16))
        m->kind |= ARCKIND_LINK;
    const bool cut = name_len > static_cast<uint32_t>(kept);
    m->converted = {m->name, static_cast<uint32_t>(kept), name_charset(flags, m->name, kept, cut)};
    const int32_t unicode = extra_len ? zip_read_unicode_path(m, pos + fixed + name_len, extra_len, st, f, ctx) : -1;
    if (central && rec) {
        rec->central_unicode_len = unicode;
        if (unicode >= 0) std::memcpy(rec->central_unicode, m->name, static_cast<size_t>(unicode) + 1);
    }
    return ARCERR_OK;
}

bool zip_descriptor_agrees(const zip_central_t* c, uint64_t pos, host_file_t* f, host_ctx_t* ctx) {
    uint8_t b[24];
    const uint64_t got = arc_read_at(f, pos, b, sizeof b, ctx);
    for (const uint64_t skip : {4, 0}) {  // with the signature, then without
        ByteCursor sig(b, got);
        if (skip && (sig.u32le() != ZIP_SIG_DESCRIPTOR || !sig.ok())) continue;
        for (const bool wide : {false, true}) {
            ByteCursor r(b, got);
            r.skip(skip);
            const uint32_t crc = r.u32le();
            const uint64_t csize = wide ? r.u64le() : r.u32le();
            const uint64_t usize = wide ? r.u64le() : r.u32le();
            if (r.ok() && crc == c->crc && csize == c->csize && usize == c->usize) return true;
        }
    }
    return false;
}

bool zip_read_data_descriptor(zip_local_t* out, int is64, uint64_t pos, host_file_t* f, host_ctx_t* ctx) {
    uint8_t b[24];
    const uint64_t n = is64 ? 24 : 16;
    ByteCursor r(b, arc_read_at(f, pos, b, n, ctx));
    const uint32_t sig = r.u32le(), crc = r.u32le();
    const uint64_t csize = is64 ? r.u64le() : r.u32le();
    const uint64_t usize = is64 ? r.u64le() : r.u32le();
    if (!r.ok() || sig != ZIP_SIG_DESCRIPTOR) return false;
    out->crc = crc;
    out->csize = csize;
    out->usize = usize;
    return true;
}
