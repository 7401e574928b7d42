// The checksum tags xorriso (libisofs) writes with -md5 on: blocks of one
// line of text, each the MD5 of a run of blocks that ends where the tag
// stands:
//
//   <name> pos=P range_start=S range_size=N [session_start=X] [next=T]
//          md5=<32 hex> self=<32 hex>
//
//   libisofs_rlsb32_checksum_tag_v1  behind the descriptors at block 16 of an
//       image that keeps a copy of its last session's descriptors there:
//       covers blocks 0 to 17; session_start is where the session lies
//   libisofs_sb_checksum_tag_v1  behind a session's own descriptors: covers
//       the session's first blocks to there; next is the tree tag's block
//   libisofs_tree_checksum_tag_v1  behind the directory tree: covers the
//       session from its start through the descriptors, path tables and
//       every directory
//   self is the MD5 of the line up to " self=". pos is the tag's own block
//   and S + N = P.
//
// The walk reads the descriptors and the directories anyway, so the tags
// over them are checked when a listing starts: a few blocks and the tree.
// The session tag (libisofs_checksum_tag_v1) covers every file's bytes too,
// a pass over the whole image; each file has an MD5 of its own instead
// (iso_md5.cpp).
#include <cstring>

#include "core/input.h"
#include "packages/iso/iso.h"
#include "util/hex.h"
#include "util/host_mem.h"
#include "util/md5.h"

namespace {

constexpr char kRlsb[] = "libisofs_rlsb32_checksum_tag_v1";
constexpr char kSuperblock[] = "libisofs_sb_checksum_tag_v1";
constexpr char kTree[] = "libisofs_tree_checksum_tag_v1";
constexpr uint32_t kTagBlock = 2048;    // libisofs writes its tags in 2 KiB blocks
constexpr uint64_t kPiece = 64 * 1024;  // bytes read at a time over a tag's range

enum class Kind { None, Rlsb, Superblock, Tree };

struct Tag {
    Kind kind = Kind::None;
    uint64_t pos = 0, range_start = 0, range_size = 0, session_start = 0, next = 0;
    uint8_t md5[ISO_MD5_SIZE] = {};
    uint8_t self[ISO_MD5_SIZE] = {};
    uint32_t self_at = 0;  // where " self=" starts in the line
    bool whole = false;    // every field the kind needs was read
};

bool starts(const uint8_t* p, uint32_t n, const char* word) {
    const uint32_t k = static_cast<uint32_t>(std::strlen(word));
    return n >= k && std::memcmp(p, word, k) == 0;
}

bool hex16(const uint8_t* p, uint32_t n, uint8_t* out) {
    if (n != 2 * ISO_MD5_SIZE) return false;
    for (uint32_t i = 0; i < ISO_MD5_SIZE; ++i) {
        const int hi = hex_digit_value(p[2 * i]), lo = hex_digit_value(p[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool decimal(const uint8_t* p, uint32_t n, uint64_t* v) {
    if (n == 0 || n > 10) return false;
    *v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        *v = *v * 10 + (p[i] - '0');
    }
    return true;
}

// The tag a block holds, Kind::None when it holds none. A tag whose fields do
// not read is kept with whole false.
Tag parse(const uint8_t* b) {
    Tag t;
    uint32_t end = 0;
    while (end < kTagBlock && b[end] != '\n') ++end;
    uint32_t at = 0;
    const std::pair<const char*, Kind> names[] = {{kRlsb, Kind::Rlsb}, {kSuperblock, Kind::Superblock}, {kTree, Kind::Tree}};
    for (const auto& [word, kind] : names) {
        if (starts(b, end, word) && end > std::strlen(word) && b[std::strlen(word)] == ' ') {
            t.kind = kind;
            at = static_cast<uint32_t>(std::strlen(word));
        }
    }
    if (t.kind == Kind::None) return t;
    bool pos = false, start = false, size = false, session = false, next = false, md5 = false, self = false;
    while (at < end) {
        if (b[at] != ' ') return t;
        const uint32_t field = at++;
        uint32_t eq = at;
        while (eq < end && b[eq] != '=' && b[eq] != ' ') ++eq;
        if (eq == end || b[eq] != '=') return t;
        uint32_t stop = eq + 1;
        while (stop < end && b[stop] != ' ') ++stop;
        const uint8_t* key = b + at;
        const uint32_t key_n = eq - at;
        const uint8_t* v = b + eq + 1;
        const uint32_t vn = stop - eq - 1;
        const auto named = [&](const char* k) { return key_n == std::strlen(k) && std::memcmp(key, k, key_n) == 0; };
        bool ok = true;
        if (named("pos")) ok = pos = decimal(v, vn, &t.pos);
        else if (named("range_start")) ok = start = decimal(v, vn, &t.range_start);
        else if (named("range_size")) ok = size = decimal(v, vn, &t.range_size);
        else if (named("session_start")) ok = session = decimal(v, vn, &t.session_start);
        else if (named("next")) ok = next = decimal(v, vn, &t.next);
        else if (named("md5")) ok = md5 = hex16(v, vn, t.md5);
        else if (named("self")) {
            ok = self = hex16(v, vn, t.self);
            t.self_at = field;
        }
        if (!ok) return t;
        at = stop;
    }
    t.whole = pos && start && size && md5 && self && (t.kind != Kind::Rlsb || session) &&
              (t.kind == Kind::Rlsb || next);
    return t;
}

// The tag at block `at`: read, parsed and checked, its own MD5 and the MD5 of
// the blocks it covers. ARCERR_OK with kind None when the block holds no tag;
// a block another tag names (named) that the file does not hold, or a range
// it does not, is a read error (the file ends short).
int read_tag(uint64_t at, bool named, uint64_t file_size, host_file_t* f, host_ctx_t* ctx, Tag* tag) {
    *tag = Tag{};
    HostBuf block(ctx);
    if (!block.alloc(kTagBlock)) return ARCERR_NO_MEMORY;
    const uint64_t blocks = file_size / kTagBlock;
    if (at >= blocks || !arc_read_exact(f, at * kTagBlock, block.data(), kTagBlock, ctx))
        return named ? ARCERR_READ : ARCERR_OK;
    *tag = parse(block.data());
    if (tag->kind == Kind::None) return ARCERR_OK;
    if (!tag->whole || tag->pos != at || tag->range_start > at || tag->range_size != at - tag->range_start)
        return ARCERR_HEADER_CRC;
    uint8_t got[ISO_MD5_SIZE];
    md5_ctx_t m;
    md5_init(&m);
    md5_update(&m, block.data(), tag->self_at);
    md5_final(got, &m);
    if (std::memcmp(got, tag->self, ISO_MD5_SIZE) != 0) return ARCERR_HEADER_CRC;
    HostBuf piece(ctx);
    if (!piece.alloc(kPiece)) return ARCERR_NO_MEMORY;
    md5_init(&m);
    for (uint64_t pos = tag->range_start * kTagBlock, left = tag->range_size * kTagBlock; left > 0;) {
        const uint64_t n = left < kPiece ? left : kPiece;
        if (!arc_read_exact(f, pos, piece.data(), n, ctx)) return ARCERR_READ;
        md5_update(&m, piece.data(), static_cast<uint32_t>(n));
        pos += n;
        left -= n;
    }
    md5_final(got, &m);
    return std::memcmp(got, tag->md5, ISO_MD5_SIZE) == 0 ? ARCERR_OK : ARCERR_HEADER_CRC;
}

}  // namespace

int iso_check_tags(uint32_t terminator, uint64_t file_size, host_file_t* f, host_ctx_t* ctx) {
    const uint64_t behind = uint64_t{terminator} + 1;
    Tag tag;
    int rc = read_tag(behind, false, file_size, f, ctx, &tag);
    if (rc || tag.kind == Kind::None) return rc;
    if (tag.kind == Kind::Rlsb) {
        // The session's own descriptors stand as far into it as these do.
        rc = read_tag(tag.session_start + behind, true, file_size, f, ctx, &tag);
        if (rc) return rc;
    }
    if (tag.kind != Kind::Superblock) return ARCERR_HEADER_CRC;
    rc = read_tag(tag.next, true, file_size, f, ctx, &tag);
    if (rc) return rc;
    return tag.kind == Kind::Tree ? ARCERR_OK : ARCERR_HEADER_CRC;
}
