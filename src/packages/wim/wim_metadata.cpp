// One image's metadata resource: the security block, then the tree of
// directory entries. Every entry and stream is filed in the image's
// references with its hash, where its name is and the folder that holds it
// (its path is made when it is listed); one whose hash is zero has no data
// (an empty file, or a folder). The resource is held until the next image.
//
// Directory entry: u64 length (0 ends a directory's list), u32 attributes at
// 8, u64 child offset at 16, hash at 64, u16 stream count at 96, u16 short
// name length at 98, u16 name length at 100, name at 102. Stream entries
// follow it: u64 length, hash at 16, u16 name length at 36, name at 38.
#include <cstring>

#include "core/fuzz_mode.h"
#include "packages/wim/wim.h"
#include "util/byte_view.h"

namespace {

constexpr uint64_t kEntryMin = 104, kStreamMin = 40;

// A signed field whose value is below 0.
bool negative(uint64_t v) { return v > WIM_FIELD_MAX; }
bool zero_hash(const uint8_t* h) {
    for (uint32_t i = 0; i < WIM_HASH_LEN; ++i)
        if (h[i]) return false;
    return true;
}

constexpr uint32_t kNoRef = UINT32_MAX;

// The folders whose lists are being read, one per level.
struct Walk {
    uint16_t path_len[WIM_MAX_DEPTH];  // of the folder's path, '/' included
    uint64_t resume[WIM_MAX_DEPTH];
    uint32_t dir_ref[WIM_MAX_DEPTH];  // the folder's reference, or kNoRef
    uint32_t folder[WIM_MAX_DEPTH];   // its record in refs.folders
};

template <class T>
struct Owned {
    T* p = nullptr;
    host_ctx_t* ctx;
    explicit Owned(host_ctx_t* c) : ctx(c) {}
    ~Owned() {
        if (p) host_free(p, ctx);
    }
};

class TreeParser {
public:
    TreeParser(wim_state_t* s, const uint8_t* m, uint64_t len, host_ctx_t* ctx) : s_(s), m_(m), L_(len), ctx_(ctx) {}

    int run() {
        if (L_ <= 7) return ARCERR_BAD_FORMAT;
        int rc = security_block();
        if (rc) return rc;
        Owned<Walk> walk(ctx_);
        walk.p = static_cast<Walk*>(host_calloc(1, sizeof(Walk), ctx_));
        // Directories whose child lists have been entered: a list reached a
        // second time would repeat its whole subtree.
        Owned<uint8_t> seen(ctx_);
        seen.p = static_cast<uint8_t*>(host_calloc(L_ / 32 + 1, 1, ctx_));
        if (!walk.p || !seen.p) return ARCERR_NO_MEMORY;
        w_ = walk.p;
        seen_ = seen.p;
        return tree();
    }

private:
    // A cursor over the n bytes of the metadata at p (callers have checked
    // that they are there; a cursor that has none fails its reads).
    ByteCursor span(uint64_t p, uint64_t n) const {
        ByteCursor all(m_, L_);
        all.seek(p);
        const uint8_t* v = all.view(n);
        return v ? ByteCursor(v, n) : ByteCursor(m_, 0);
    }

    // Security block: u32 total length, u32 entry count, a u64 size per
    // entry, then the descriptors; the tree starts at the next 8-byte boundary.
    int security_block() {
        ByteCursor c(m_, L_);
        uint64_t T = c.u32le(), N = c.u32le();
        if (T < 8 || (T == 8 && N != 0) || (T >= 9 && N == 0) || T >= L_) return ARCERR_BAD_HEADER;
        if (8 * N + 8 >= L_) return ARCERR_BAD_HEADER;
        uint64_t sum = 0;
        for (uint64_t i = 0; i < N; ++i) {
            uint64_t v = c.u64le();
            if (v > UINT64_MAX - sum) return ARCERR_BAD_HEADER;
            sum += v;
        }
        if (sum > UINT64_MAX - (8 + 8 * N) || sum + 8 + 8 * N > T) return ARCERR_BAD_HEADER;
        first_ = (T + 7) & ~uint64_t{7};
        return ARCERR_OK;
    }

    // Every name is kept: content named by many entries (hard links, or
    // files wimlib stores once) is listed under each of them. The entry at
    // p (and the named stream at `stream`) sits in the folder of level d - 1.
    int add_ref(const uint8_t* hash, uint32_t attributes, uint64_t p, uint32_t d, uint64_t stream = 0,
                uint32_t* index = nullptr) {
        wim_ref_t r{};
        std::memcpy(r.hash, hash, WIM_HASH_LEN);
        r.attributes = attributes;
        r.entry = static_cast<uint32_t>(p);
        r.stream = static_cast<uint32_t>(stream);
        r.folder = d ? w_->folder[d - 1] : WIM_NO_FOLDER;
        return wim_refs_add(&s_->refs, &r, index, ctx_);
    }

    // The length of the path of an entry named by name_len bytes at level d
    // (the root's is its image number), which must fit WIM_PATH_MAX.
    int entry_path_len(uint32_t d, bool dir, uint32_t name_len, uint32_t* len) const {
        uint32_t n = 0;
        if (d == 0) {
            for (uint32_t v = s_->image; n == 0 || v; v /= 10) n += 2;
        } else {
            n = w_->path_len[d - 1];
            if (n + name_len > WIM_PATH_MAX) return ARCERR_MEMORY_LIMIT;
            n += name_len;
            if (!dir) {
                *len = n;
                return ARCERR_OK;
            }
        }
        if (n > WIM_PATH_MAX - 2) return ARCERR_MEMORY_LIMIT;
        *len = n + 2;
        return ARCERR_OK;
    }

    int streams(uint64_t p, uint32_t d, uint32_t attrs, uint32_t count, uint32_t name_len, const uint8_t* own_hash,
                uint32_t path_len, uint64_t* next) {
        bool reparse = attrs & WIM_ATTR_REPARSE;
        if (reparse) {
            if (name_len == 0 || !zero_hash(own_hash)) return ARCERR_BAD_FORMAT;
        } else {
            if (!(attrs & WIM_ATTR_ARCHIVE)) return ARCERR_UNSUPPORTED_TYPE;
            if (name_len == 0 || !zero_hash(own_hash) || count < 2) return ARCERR_BAD_FORMAT;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t q = *next;
            if (q > L_ || L_ - q < kStreamMin) return ARCERR_BAD_HEADER;
            ByteCursor c = span(q, L_ - q);
            const uint64_t slen = c.u64le();
            const uint64_t unused = c.u64le();
            const uint8_t* hash = c.view(WIM_HASH_LEN);
            const uint32_t sname = c.u16le();
            // The stream must end inside the metadata, not only be shorter than it.
            if (negative(slen) || slen < kStreamMin || slen > L_ - q) return ARCERR_BAD_HEADER;
            if (negative(unused)) return ARCERR_BAD_HEADER;
            if ((sname & 1) || kStreamMin + sname > slen) return ARCERR_BAD_HEADER;
            c.skip(sname);
            if (!c.ok()) return ARCERR_BAD_HEADER;
            bool hashed = !zero_hash(hash);
            if (reparse) {
                if (i >= 2 || sname != 0 || (i == 0) != hashed) return ARCERR_BAD_FORMAT;
            } else if (i == 0 ? (sname != 0 || !hashed) : (sname == 0 || !hashed)) {
                return ARCERR_BAD_FORMAT;
            }
            int rc = ARCERR_OK;
            if (i == 0) {
                rc = add_ref(hash, reparse ? attrs : WIM_ATTR_NORMAL, p, d);
            } else if (!reparse) {
                // Listed as the entry's path, '_' and the stream's name.
                if (uint64_t{path_len} + 2 + sname > WIM_PATH_MAX) return ARCERR_MEMORY_LIMIT;
                rc = add_ref(hash, attrs, p, d, q);
            }
            if (rc) return rc;
            *next = q + slen;
        }
        return ARCERR_OK;
    }

    int tree() {
        uint64_t p = first_;
        uint32_t d = 0;
        bool root_seen = false;
        for (;;) {
            if (p >= (1ull << 62) || p > L_ || L_ - p < 8) return ARCERR_BAD_FORMAT;
            uint64_t len = span(p, 8).u64le();
            if (len == 0) {
                if (d == 0) return ARCERR_OK;
                --d;
                p = w_->resume[d];
                continue;
            }
            if (d == 0 && root_seen) return ARCERR_BAD_FORMAT;
            if (L_ - p < kEntryMin || p % 4) return ARCERR_BAD_FORMAT;
            if (negative(len) || len < kEntryMin || len >= L_ - p) return ARCERR_BAD_HEADER;
            ByteCursor e = span(p, len);
            e.skip(8);
            const uint32_t attrs = e.u32le();
            e.skip(4);
            // Child offset, then five more fields that must not be negative.
            uint64_t fields[6];
            for (uint64_t& v : fields) v = e.u64le();
            const uint8_t* hash = e.view(WIM_HASH_LEN);
            const uint64_t reparse_field = e.u64le();
            e.skip(4);
            const uint32_t count = e.u16le(), short_len = e.u16le(), name_len = e.u16le();
            if (!e.ok()) return ARCERR_BAD_HEADER;
            if ((attrs & WIM_ATTR_NORMAL) && (attrs & WIM_ATTR_DIRECTORY)) return ARCERR_BAD_HEADER;
            for (uint64_t v : fields)
                if (negative(v)) return ARCERR_BAD_HEADER;
            const uint64_t child = fields[0];
            if (child && !(attrs & WIM_ATTR_DIRECTORY)) return ARCERR_BAD_HEADER;
            if (!(attrs & WIM_ATTR_REPARSE) && negative(reparse_field)) return ARCERR_BAD_HEADER;
            bool dir = attrs & WIM_ATTR_DIRECTORY;
            if (name_len > WIM_PATH_MAX) return ARCERR_MEMORY_LIMIT;
            if (name_len & 1) return ARCERR_BAD_HEADER;
            if (name_len == 0 && !(d == 0 && dir)) return ARCERR_BAD_HEADER;
            if (kEntryMin + name_len > len) return ARCERR_BAD_HEADER;
            if (short_len > 24 || (short_len & 1)) return ARCERR_BAD_HEADER;
            if (short_len && 106 + name_len + short_len > len) return ARCERR_BAD_HEADER;
            if (d == 0 && (!dir || !zero_hash(hash) || short_len || name_len || count)) return ARCERR_BAD_HEADER;
            root_seen = true;
            if (d > 0 && w_->dir_ref[d - 1] != kNoRef) s_->refs.items[w_->dir_ref[d - 1]].has_children = 1;

            uint32_t path_len = 0;
            int rc = entry_path_len(d, dir, name_len, &path_len);
            if (rc) return rc;
            // An entry with streams is filed by them; any other by its own
            // hash, zero for an empty file or a folder.
            uint32_t ref = kNoRef;
            if (!zero_hash(hash) || !count) {
                rc = add_ref(hash, attrs, p, d, 0, &ref);
                if (rc) return rc;
            }
            uint64_t next = p + len;
            if (count) {
                rc = streams(p, d, attrs, count, name_len, hash, path_len, &next);
                if (rc) return rc;
            }
            if (child) {
                if (d == WIM_MAX_DEPTH) return ARCERR_MEMORY_LIMIT;
                if (child <= p || child >= L_) return ARCERR_BAD_FORMAT;
                uint64_t bit = child / 4;
                if (seen_[bit / 8] & (1u << (bit % 8))) return ARCERR_BAD_FORMAT;
                seen_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
                const wim_folder_t folder{static_cast<uint32_t>(p), d ? w_->folder[d - 1] : WIM_NO_FOLDER};
                rc = wim_folders_add(&s_->refs, folder, &w_->folder[d], ctx_);
                if (rc) return rc;
                w_->resume[d] = next;
                w_->path_len[d] = static_cast<uint16_t>(path_len);
                w_->dir_ref[d] = ref;
                ++d;
                p = child;
            } else {
                p = next;
            }
        }
    }

    wim_state_t* s_;
    const uint8_t* m_;
    uint64_t L_;
    host_ctx_t* ctx_;
    uint64_t first_ = 0;
    Walk* w_ = nullptr;
    uint8_t* seen_ = nullptr;
};

}  // namespace

int wim_load_image(wim_state_t* s, const wim_lookup_t* rec, host_file_t* f, host_ctx_t* ctx) {
    if (++s->image > WIM_MAX_IMAGES) return ARCERR_UNSUPPORTED_TYPE;
    wim_refs_reset(&s->refs);
    if (s->meta) host_free(s->meta, ctx);
    s->meta = nullptr;
    s->meta_len = 0;
    // A tree in a solid resource, or in LZMS chunks, cannot be read here.
    if (rec->solid) return ARCERR_UNSUPPORTED_METHOD;
    const wim_resource_t& r = rec->res;
    const uint64_t size = r.original, stored = r.stored;
    if (size == 0 || stored == 0) return ARCERR_BAD_HEADER;
    // Bytes kept as they are fill their stored size exactly.
    const bool compressed = (s->flags & WIM_FLAG_COMPRESSED) && (r.flags & WIM_RES_COMPRESSED);
    if (!compressed && size != stored) return ARCERR_BAD_HEADER;
    // The offset is no more than WIM_FIELD_MAX (read_lookup).
    if (r.offset < WIM_HEADER_SIZE || stored > WIM_FIELD_MAX - r.offset) return ARCERR_BAD_HEADER;
    if (size > WIM_MAX_METADATA) return ARCERR_MEMORY_LIMIT;
    // Held until the next image: the names of the entries listed are in it.
    s->meta = static_cast<uint8_t*>(host_malloc(size, ctx));
    if (!s->meta) return ARCERR_NO_MEMORY;
    s->meta_len = size;
    wim_sink_t sink{nullptr, nullptr, s->meta, size, nullptr, false};
    int rc;
    // The tree is walked only when its bytes are the ones the lookup table
    // names: a damaged one would list members that are not there.
    if (r.flags & WIM_RES_COMPRESSED) {
        sha1_ctx_t digest;
        sha1_init(&digest);
        sink.digest = &digest;
        rc = wim_read_chunks(s, r.offset, stored, size, f, &sink, true, ctx);
        if (rc == ARCERR_OK && sink.buf_left) rc = ARCERR_BAD_FORMAT;
        if (rc == ARCERR_OK && !wim_digest_matches(&digest, rec->hash)) {
            sink.digest_differs = true;
            rc = ARCERR_BAD_DATA;
        }
    } else {
        wim_prestate_t slot{0, size, stored, r.offset, WIM_CODEC_STORED, {}, WIM_DATA_HERE};
        std::memcpy(slot.hash, rec->hash, WIM_HASH_LEN);
        rc = wim_read_resource(s, &slot, f, &sink, ctx);
        if (rc == ARCERR_BAD_FORMAT || rc == ARCERR_BAD_HEADER) rc = ARCERR_READ;
    }
    if (rc == ARCERR_OK) rc = wim_pipable_head_check(s, f, r.offset, size, rec->hash, ctx);
    // The fuzz build walks a tree whose every byte was read and only whose
    // digest differs, and tells that when the listing ends.
    const bool unchecked = sink.digest_differs && arc_fuzz_past_checks;
    if (unchecked) rc = ARCERR_OK;
    if (rc) return rc;
    TreeParser parser(s, s->meta, size, ctx);
    rc = parser.run();
    if (rc == ARCERR_OK) rc = wim_refs_sort(&s->refs, ctx);
    if (rc == ARCERR_OK && unchecked) s->unchecked = 1;
    return rc;
}
