// The listing: the first tree whole, then, after a Joliet tree, what the
// primary tree holds that the Joliet tree did not list.
//
// Matching the two trees. Writers make a Joliet name from the same name as
// the Rock Ridge one, with * : ; ? \ turned into _ and cut to 64 UTF-16
// units, so paths are compared in that form (a name that is no UTF-8 read as
// Latin-1, as a writer converting from it would). A file of both trees also
// points at the same extent with the same length: a primary file is the
// Joliet file of its path and extent; failing that, of its extent alone,
// among the Joliet files no primary path matched (one Joliet file answers for
// one primary file: hard links and empty files share extents). Which Joliet
// files the primary paths match is known only after the whole primary tree,
// so it is walked once for its paths before the walk that lists. Directories
// have extents of their own in each tree and are matched by path alone; a
// primary tree without Rock Ridge names shares no path with a Joliet one, so
// from it only files are listed, under their ISO paths.
//
// Joliet has no links: a writer that keeps a symbolic link in the Joliet
// tree (genisoimage) writes it as an empty file. The walk of the primary
// tree's paths runs before the Joliet tree is listed, so a Joliet file whose
// path and extent are a Rock Ridge link's is listed as the link it is.
#include <algorithm>
#include <cstring>

#include "abi.h"
#include "core/input.h"
#include "packages/iso/iso.h"
#include "util/host_mem.h"

namespace {

constexpr uint32_t kJolietUnits = 64;  // UTF-16 units a writer keeps of a Joliet name

// A growing array of T in host memory.
template <class T>
class Array {
public:
    explicit Array(host_ctx_t* ctx) : buf_(ctx) {}
    [[nodiscard]] bool add(const T& v) {
        if ((count_ + 1) * sizeof(T) > buf_.size() && !buf_.resize(count_ ? 2 * buf_.size() : 64 * sizeof(T)))
            return false;
        data()[count_++] = v;
        return true;
    }
    T* data() { return reinterpret_cast<T*>(buf_.data()); }
    T* begin() { return data(); }
    T* end() { return data() + count_; }
    uint32_t size() const { return count_; }

private:
    HostBuf buf_;
    uint32_t count_ = 0;
};

// A Joliet file, as the primary tree's files look for it.
struct JolietFile {
    uint64_t extent;  // (extent, length) of its first record
    uint8_t free;     // its path matches no primary file's, and no file took it by extent
};

bool valid_utf8(const uint8_t* p) {
    while (*p) {
        const uint8_t c = *p++;
        const uint32_t more = c < 0x80 ? 0 : c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 4;
        if (more == 4) return false;
        for (uint32_t i = 0; i < more; ++i, ++p)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

// The next character of a path, UTF-8 or Latin-1; 0 at its end.
uint32_t next_char(const uint8_t** p, bool utf8) {
    const uint8_t c = *(*p)++;
    if (!utf8 || c < 0x80) return c;
    const uint32_t more = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    uint32_t cp = c & (0x3F >> more);
    for (uint32_t i = 0; i < more; ++i) cp = cp << 6 | (*(*p)++ & 0x3F);
    return cp;
}

uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

// The hash (FNV-1a over characters) of a path in the form both trees share.
uint64_t path_key(const char* path) {
    const auto* p = reinterpret_cast<const uint8_t*>(path);
    const bool utf8 = valid_utf8(p);
    uint64_t h = 0xcbf29ce484222325ull;
    uint32_t units = 0;
    while (*p) {
        uint32_t cp = next_char(&p, utf8);
        if (cp == '/') {
            units = 0;
        } else {
            units += cp >= 0x10000 ? 2 : 1;
            if (units > kJolietUnits) continue;
            if (cp == '*' || cp == ':' || cp == ';' || cp == '?' || cp == '\\') cp = '_';
        }
        h = mix(h, cp);
    }
    return h;
}

uint64_t file_key(uint32_t extent, uint32_t length) { return uint64_t{extent} << 32 | length; }
uint64_t pair_key(const char* path, uint64_t extent) { return mix(path_key(path), extent); }

}  // namespace

// The listing's state (h->state).
struct iso_listing_t {
    explicit iso_listing_t(host_ctx_t* ctx)
        : paths(ctx), extents(ctx), dirs(ctx), primary(ctx), primary_links(ctx) {}
    iso_walk_t* walk = nullptr;
    iso_trees_t trees{ISO_NO_TREE, ISO_NO_TREE, 0};
    bool second = false;     // walking the second tree
    int damage = ARCERR_OK;  // met before: the checksum tags, the first tree's walk
    // What the first tree listed, sorted once it is over: its files by
    // path and extent, and by extent; its directories by path.
    Array<uint64_t> paths;
    Array<JolietFile> extents;
    Array<uint64_t> dirs;
    // The second tree's files and links by path and extent, sorted, gathered
    // before the first is listed.
    Array<uint64_t> primary;
    Array<uint64_t> primary_links;
};

int iso_open_tree(host_file_t* f, host_ctx_t* ctx, uint64_t file_size, uint32_t which, iso_walk_t** out,
                  int* warning, iso_trees_t* trees_out, uint32_t* terminator) {
    *out = nullptr;
    iso_descriptor_list_t* list = nullptr;
    int rc = iso_read_descriptors(f, ctx, &list);
    if (rc) {
        if (list) host_free(list, ctx);
        return rc;
    }
    if (list->unknown) *warning = 1;
    const iso_trees_t trees = iso_select_trees(list, file_size, warning);
    if (trees_out) *trees_out = trees;
    if (terminator && list->count > 0) {
        const iso_descriptor_t& last = list->items[list->count - 1];
        *terminator = last.type == 255 ? static_cast<uint32_t>(last.position / ISO_DESCRIPTOR_SIZE) : 0;
    }
    host_free(list, ctx);
    const uint64_t pos = which == ISO_TREE_SECOND ? trees.second : trees.first;
    if (pos == ISO_NO_TREE) return ARCERR_BAD_FORMAT;  // no descriptor with a sound root
    iso_walk_t* w = nullptr;
    rc = iso_walk_create(ctx, &w);
    if (rc == ARCERR_OK) rc = iso_open_root(w, pos, file_size, f, ctx);
    if (rc) {
        iso_walk_free(w, ctx);
        return rc;
    }
    *out = w;
    return ARCERR_OK;
}

namespace {

int fail(arc_status_t* s, int code) {
    s->last_error = code;
    return 0;
}

// The next member of a walk, from one record or a run of extents: *got false
// at the walk's end (the status then the walk's damage, if any). *extent is a
// file's (extent, length) of its first record, *md5_index its checksum entry;
// *stranded is set for a member of a relocated directory no relocation led
// to, listed where it is kept.
int build(iso_walk_t* w, host_file_t* f, host_ctx_t* ctx, arc_member_t* m, bool* got, uint64_t* extent,
          uint32_t* md5_index, bool* stranded) {
    *got = false;
    *stranded = false;
    bool extents_seen = false;
    m->size = m->packed = 0;
    m->fmt_value = 0;
    *md5_index = 0;
    for (;;) {
        iso_frame_t* r = nullptr;
        int rc = iso_next_record(w, f, ctx, &r);
        if (rc) return rc;
        if (!r) return extents_seen ? ARCERR_BAD_FORMAT : ARCERR_OK;
        *stranded = *stranded || r->record_stranded;
        if (r->flags & ISO_FLAG_DIR) {
            // A directory cannot continue a file's run of extents.
            if (extents_seen) return ARCERR_BAD_FORMAT;
            m->kind = ARCKIND_DIR;
            m->size = m->packed = 0;
            std::memcpy(m->name, r->name, sizeof m->name);
            break;
        }
        if (r->link) {
            // A link holds no bytes; it cannot continue a run either.
            if (extents_seen) return ARCERR_BAD_FORMAT;
            m->kind = ARCKIND_LINK;
            m->size = m->packed = 0;
            m->offset = 0;
            *extent = file_key(r->extent, r->data_len);
            std::memcpy(m->name, r->name, sizeof m->name);
            break;
        }
        if (r->unit_size != 0) return ARCERR_UNSUPPORTED_TYPE;  // interleaved: not read
        m->kind = ARCKIND_FILE;
        if (r->md5_index) *md5_index = r->md5_index;
        if (!extents_seen) *extent = file_key(r->extent, r->data_len);
        if (!(r->flags & ISO_FLAG_MORE_EXTENTS)) {
            if (!extents_seen) {
                m->size = m->packed = r->data_len;
                m->offset = (uint64_t{r->extent} + r->ea_len) * w->block_size;
            } else {
                m->size += r->data_len;
                m->packed = m->size;
            }
            std::memcpy(m->name, r->name, sizeof m->name);
            break;
        }
        m->fmt_value = ISO_TREE_FIRST;
        if (!extents_seen) m->offset = iso_record_mark(w, r);
        extents_seen = true;
        m->size += r->data_len;
        m->packed = m->size;
    }
    m->name[ARC_NAME_MAX - 1] = 0;
    *got = true;
    return ARCERR_OK;
}

// Before a first tree that a second follows: the second's files and links
// by path and extent, sorted.
int gather_second(arc_handle_t* h, iso_listing_t* L) {
    host_ctx_t* ctx = &h->ctx;
    int warning = 0;
    iso_walk_t* w = nullptr;
    int rc = iso_open_tree(h->file, ctx, h->size, ISO_TREE_SECOND, &w, &warning, nullptr, nullptr);
    // A walk that fails here fails again in the listing's walk, which tells it.
    if (rc) return rc == ARCERR_NO_MEMORY ? rc : ARCERR_OK;
    auto* m = static_cast<arc_member_t*>(host_calloc(1, sizeof(arc_member_t), ctx));
    rc = m ? ARCERR_OK : ARCERR_NO_MEMORY;
    for (bool got = true; rc == ARCERR_OK && got;) {
        uint64_t extent = 0;
        uint32_t md5_index = 0;
        bool stranded = false;
        if (build(w, h->file, ctx, m, &got, &extent, &md5_index, &stranded) != ARCERR_OK) break;
        if (!got || m->kind == ARCKIND_DIR) continue;
        const uint64_t key = pair_key(m->name, extent);
        if (!L->primary.add(key) || (m->kind == ARCKIND_LINK && !L->primary_links.add(key))) rc = ARCERR_NO_MEMORY;
    }
    if (m) host_free(m, ctx);
    iso_walk_free(w, ctx);
    std::sort(L->primary.begin(), L->primary.end());
    std::sort(L->primary_links.begin(), L->primary_links.end());
    return rc;
}

// Opens the listing: the first tree's walk, its MD5s and the checksum tags.
// Answers a module code; *warning collects what only marks the members.
int start(arc_handle_t* h, iso_listing_t* L, int* warning) {
    host_ctx_t* ctx = &h->ctx;
    if (!h->size_known) return ARCERR_READ;
    const uint64_t size = h->size;
    uint32_t terminator = 0;
    int rc = iso_open_tree(h->file, ctx, size, ISO_TREE_FIRST, &L->walk, warning, &L->trees, &terminator);
    if (rc) return rc;
    rc = iso_md5_load(L->walk, size, h->file, ctx);
    if (rc) return rc;
    // A checksum array that fails its own MD5 checks nothing: the image
    // is listed with the warning.
    if (L->walk->md5_damaged) *warning = 1;
    rc = terminator ? iso_check_tags(terminator, size, h->file, ctx) : ARCERR_OK;
    if (rc == ARCERR_NO_MEMORY) return rc;
    L->damage = rc;  // the tags' verdict, told when the listing ends
    return L->trees.second != ISO_NO_TREE ? gather_second(h, L) : ARCERR_OK;
}

bool by_extent(const JolietFile& a, const JolietFile& b) { return a.extent < b.extent; }

// What the first tree lists, kept for the second's matching.
bool keep(iso_listing_t* L, const arc_member_t* m, uint64_t extent) {
    if (m->kind == ARCKIND_DIR) return L->dirs.add(path_key(m->name));
    return L->paths.add(pair_key(m->name, extent)) && L->extents.add({extent, 1});
}

// Whether the first tree listed this member of the second.
bool listed_first(iso_listing_t* L, const arc_member_t* m, uint64_t extent) {
    if (m->kind == ARCKIND_DIR)
        return L->walk->name_mode != ISO_NAMES_ROCK ||
               std::binary_search(L->dirs.begin(), L->dirs.end(), path_key(m->name));
    if (std::binary_search(L->paths.begin(), L->paths.end(), pair_key(m->name, extent))) return true;
    JolietFile* at = std::lower_bound(L->extents.begin(), L->extents.end(), JolietFile{extent, 0}, by_extent);
    for (; at != L->extents.end() && at->extent == extent; ++at) {
        if (!at->free) continue;
        at->free = 0;
        return true;
    }
    return false;
}

// After the first tree: the Joliet files the primary paths match are no
// longer free; then the walk that lists the second tree.
int open_second(arc_handle_t* h, iso_listing_t* L) {
    host_ctx_t* ctx = &h->ctx;
    iso_walk_free(L->walk, ctx);
    L->walk = nullptr;
    L->second = true;
    for (uint32_t i = 0; i < L->paths.size(); ++i)
        L->extents.data()[i].free = !std::binary_search(L->primary.begin(), L->primary.end(), L->paths.data()[i]);
    std::sort(L->paths.begin(), L->paths.end());
    std::sort(L->extents.begin(), L->extents.end(), by_extent);
    std::sort(L->dirs.begin(), L->dirs.end());
    int warning = 0;
    return iso_open_tree(h->file, ctx, h->size, ISO_TREE_SECOND, &L->walk, &warning, nullptr, nullptr);
}

// Whether a first tree's (Joliet) file is a link of the second.
bool primary_link(iso_listing_t* L, uint64_t extent, const arc_member_t* m) {
    return std::binary_search(L->primary_links.begin(), L->primary_links.end(), pair_key(m->name, extent));
}

// The listing's last status. A file shorter than its volume space says was
// cut: what else went wrong reading it (a read past its end, a checksum tag
// beyond it, or nothing at all) is told as that ("Unexpected end of
// archive", 7zz says too).
int end_code(const arc_handle_t* h, const iso_listing_t* L, int code) {
    const bool cut = L->trees.volume_end > h->size;
    if (cut && (code == ARCERR_OK || code == ARCERR_READ || code == ARCERR_MALFORMED_HEADER))
        return ARCERR_UNEXPECTED_EOF;
    return code;
}

}  // namespace

void iso_list_free(arc_handle_t* h) {
    auto* L = static_cast<iso_listing_t*>(h->state);
    if (L) {
        iso_walk_free(L->walk, &h->ctx);
        host_delete(L, &h->ctx);
    }
    h->state = nullptr;
}

// A new listing (first, or the frame's rewind) opens a new walk; the walk's
// block reads leave the file past the descriptors, never at 0.
int iso_list(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* s = h->status;
    host_ctx_t* ctx = &h->ctx;
    bool warned_now = false;
    if (first || arc_listing_at_start(h)) {
        s->last_error = 0;
        iso_list_free(h);
        auto* fresh = host_new<iso_listing_t>(ctx, ctx);
        if (!fresh) return fail(s, ARCERR_NO_MEMORY);
        h->state = fresh;
        int warning = 0;
        if (int code = start(h, fresh, &warning)) return fail(s, code);
        s->counter = 0;
        warned_now = warning != 0;
    }
    auto* L = static_cast<iso_listing_t*>(h->state);
    if (!L || !L->walk) return fail(s, ARCERR_BAD_HANDLE);

    uint32_t md5_index = 0;
    bool stranded = false;
    for (;;) {
        bool got = false;
        uint64_t extent = 0;
        const int rc = build(L->walk, h->file, ctx, m, &got, &extent, &md5_index, &stranded);
        if (got && !L->second) {
            if (L->trees.second != ISO_NO_TREE) {
                if (m->kind == ARCKIND_FILE && primary_link(L, extent, m)) {
                    m->kind = ARCKIND_LINK;
                    m->size = m->packed = m->offset = 0;
                    m->fmt_value = 0;
                }
                if (!keep(L, m, extent)) return fail(s, ARCERR_NO_MEMORY);
            }
            break;
        }
        if (got) {
            if (listed_first(L, m, extent)) continue;
            if (m->fmt_value) m->fmt_value = ISO_TREE_SECOND;
            break;
        }
        // The walk is over, or stopped. Damage passed over (and the tags')
        // is told when the listing ends; a walk that stopped ends it with
        // its own status (a file cut short loses its tags too).
        if (!L->walk->over) return fail(s, end_code(h, L, rc));
        if (rc && !L->damage) L->damage = rc;
        if (L->second || L->trees.second == ISO_NO_TREE) {
            if (L->damage) return fail(s, end_code(h, L, L->damage));
            return fail(s, end_code(h, L, warned_now ? ARCERR_MALFORMED_HEADER : 0));
        }
        if (int orc = open_second(h, L)) return fail(s, end_code(h, L, orc));
    }
    ++s->counter;
    m->crc = 0;
    m->flags = 0;
    if (auto* slot = static_cast<iso_member_t*>(m->prestate)) {
        const uint8_t* md5 = m->kind == ARCKIND_FILE ? iso_md5_of(L->walk, md5_index) : nullptr;
        slot->has_md5 = md5 != nullptr;
        if (md5) std::memcpy(slot->md5, md5, ISO_MD5_SIZE);
    }
    if (warned_now && s->last_error == 0) s->last_error = ARCERR_MALFORMED_HEADER;
    // Listed where it is kept, not where it belongs: the warning stays on
    // every member after it, which are all such members (a tree's second
    // pass comes last, and a tree with Rock Ridge is the listing's last).
    if (stranded) s->last_error = ARCERR_MALFORMED_HEADER;
    return 1;
}
