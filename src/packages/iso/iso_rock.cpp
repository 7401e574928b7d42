// Rock Ridge: the system use entries of a primary tree's records.
//
//   entry        two letters, its length (at least 4, within the area), a
//                version, then its data; "ST" ends an area. What follows the
//                last entry (a byte that makes the record even) is zeros.
//   "SP"         on the root's "." record, first: BE EF, then the count of
//                bytes every other area starts with before its entries
//   "CE"         the area goes on elsewhere: block, offset and length, each
//                both-endian u32, within one block
//   "NM"         a name: flags (1 goes on in the next "NM", 2 ".", 4 ".."),
//                then its bytes
//   "PX"         the file's mode (both-endian u32), links, owner, group
//   "SL"         this record is a symbolic link's: flags (1 the target goes
//                on in the next "SL"), then the target's components, each a
//                flags byte (1 goes on in the next component, 2 ".", 4 "..",
//                8 the root, 0x10 and 0x20 kept for the volume's root and
//                the host), a length and its bytes, filling the entry (the
//                text is not handed on: a link is listed, never written)
//   "RE"         this record is a relocated directory's, kept in the
//                relocation directory: hidden there
//   "CL"         this file record stands for a relocated directory, whose
//                extent (both-endian u32) it gives
//   "PL"         on a relocated directory's ".." record: the extent (both-
//                endian u32) of the directory whose "CL" record leads to it
#include <cstring>

#include "core/input.h"
#include "packages/iso/iso.h"
#include "util/byte_view.h"
#include "util/unix_mode.h"

namespace {

constexpr uint32_t kEntryMin = 4;
constexpr uint32_t kMaxContinuations = 16;  // "CE" hops one record may take
constexpr uint8_t kNameContinues = 1, kNameCurrent = 2, kNameParent = 4;
constexpr uint32_t kModeEntryMin = 12;  // "PX" up to its mode
constexpr uint32_t kLinkEntryMin = 5;   // "SL" up to its flags
constexpr uint8_t kLinkContinues = 1;
// A component's flags: at most one of the kinds that stand for a place.
constexpr uint8_t kPartContinues = 1, kPartPlaces = 0x3E, kPartKnown = kPartContinues | kPartPlaces;

bool is(const uint8_t* e, char a, char b) { return e[0] == a && e[1] == b; }

// A both-endian u32 at p: false when the halves disagree.
bool both_endian(const uint8_t* p, uint32_t* v) {
    ByteCursor c(p, 8);
    *v = c.u32le();
    return c.u32be() == *v;
}

struct Gathered {
    iso_rock_t* out;
    uint32_t name_len;
    bool name_done;
    bool ce;
    uint32_t ce_block, ce_offset, ce_length;
    bool mode_link;          // "PX" says a symbolic link
    bool link_continues;     // the last "SL" says another follows
    bool part_continues;     // and its last component goes on in the next
    uint32_t link_parts;     // components of the "SL" entries
};

// One "SL" entry's components, which fill it: false when one runs past it,
// or has flags no writer sets.
bool link_parts(Gathered* g, const uint8_t* e, uint32_t len) {
    for (uint32_t at = kLinkEntryMin; at < len; ++g->link_parts) {
        if (len - at < 2 || e[at + 1] > len - at - 2) return false;
        const uint8_t flags = e[at];
        const uint8_t places = flags & kPartPlaces;
        if ((flags & ~kPartKnown) || (places & (places - 1))) return false;
        g->part_continues = flags & kPartContinues;
        at += 2 + e[at + 1];
    }
    return true;
}

// An "SL" entry: one target per record, its entries chained by their flags.
void visit_link(Gathered* g, const uint8_t* e, uint32_t len) {
    iso_rock_t* out = g->out;
    if (out->symlink && !g->link_continues) out->damaged = 1;
    out->symlink = 1;
    if (len < kLinkEntryMin || (e[4] & ~kLinkContinues) || !link_parts(g, e, len)) out->damaged = 1;
    g->link_continues = len >= kLinkEntryMin && (e[4] & kLinkContinues);
}

bool visit(const uint8_t* e, uint32_t len, void* arg) {
    auto* g = static_cast<Gathered*>(arg);
    iso_rock_t* out = g->out;
    if (is(e, 'N', 'M') && len >= 5 && !g->name_done) {
        const uint8_t flags = e[4];
        if (flags & (kNameCurrent | kNameParent)) {
            g->name_len = 0;
            g->name_done = true;
        } else {
            for (uint32_t i = 5; i < len && g->name_len < ISO_PATH_MAX - 1; ++i) out->name[g->name_len++] = static_cast<char>(e[i]);
            if (!(flags & kNameContinues)) g->name_done = true;
        }
    } else if (is(e, 'S', 'L')) {
        visit_link(g, e, len);
    } else if (is(e, 'P', 'X') && len >= kModeEntryMin) {
        uint32_t mode = 0;
        if (!both_endian(e + 4, &mode)) out->damaged = 1;
        g->mode_link = unix_mode_is_link(mode);
    } else if (is(e, 'R', 'E')) {
        out->relocated = 1;
    } else if (is(e, 'C', 'L') && len >= 12) {
        out->child_link = 1;
        if (!both_endian(e + 4, &out->child_extent)) out->damaged = 1;
    } else if (is(e, 'P', 'L') && len >= 12) {
        out->parent_link = 1;
        if (!both_endian(e + 4, &out->parent_extent)) out->damaged = 1;
    } else if (is(e, 'C', 'E') && len >= 28) {
        g->ce = true;
        if (!both_endian(e + 4, &g->ce_block) || !both_endian(e + 12, &g->ce_offset) ||
            !both_endian(e + 20, &g->ce_length))
            out->damaged = 1;
    }
    return true;
}

}  // namespace

bool iso_all_zero(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

bool iso_su_entries(const uint8_t* su, uint32_t su_len, iso_su_visit_fn visit_entry, void* arg) {
    for (uint32_t at = 0; su_len - at >= kEntryMin;) {
        const uint8_t* e = su + at;
        const uint32_t len = e[2];
        if (len < kEntryMin || len > su_len - at) return iso_all_zero(e, su_len - at);
        if (is(e, 'S', 'T')) return true;
        if (!visit_entry(e, len, arg)) return true;
        at += len;
    }
    return true;
}

bool iso_rock_present(const uint8_t* su, uint32_t su_len, uint32_t* skip) {
    if (su_len < 7 || !is(su, 'S', 'P') || su[2] < 7 || su[4] != 0xBE || su[5] != 0xEF) return false;
    *skip = su[6];
    return true;
}

int iso_rock_read(iso_walk_t* w, const uint8_t* su, uint32_t su_len, host_file_t* f, host_ctx_t* ctx,
                  iso_rock_t* out) {
    *out = iso_rock_t{};
    Gathered g{};
    g.out = out;
    const uint32_t bs = w->block_size;
    for (uint32_t hops = 0;; ++hops) {
        g.ce = false;
        if (!iso_su_entries(su, su_len, visit, &g)) out->damaged = 1;
        if (!g.ce || out->damaged) break;
        if (hops == kMaxContinuations || g.ce_offset > bs || g.ce_length > bs - g.ce_offset) {
            out->damaged = 1;
            break;
        }
        if (!w->su_block) {
            w->su_block = static_cast<uint8_t*>(host_malloc(bs, ctx));
            if (!w->su_block) return ARCERR_NO_MEMORY;
        }
        // Charged to the walk's reads: every record of a hostile tree may continue.
        if (!iso_walk_charge(w, g.ce_length) ||
            !arc_read_exact(f, uint64_t{g.ce_block} * bs + g.ce_offset, w->su_block, g.ce_length, ctx)) {
            out->damaged = 1;
            break;
        }
        su = w->su_block;
        su_len = g.ce_length;
    }
    out->name[g.name_len] = 0;
    // A link whose target was lost (its "SL" entries damaged, or missing
    // where the mode says a link) is still a link, and the damage is told.
    if (out->symlink && (g.link_continues || g.part_continues || g.link_parts == 0)) out->damaged = 1;
    if (g.mode_link && !out->symlink) {
        out->symlink = 1;
        out->damaged = 1;
    }
    return ARCERR_OK;
}
