// Member names. A member is named by its folder path, "[Subject:…][From:…]"
// and the listing's counter, then "/" and the file name for an attachment,
// in one of two forms:
//
//   path form (512-byte pages)  the store's own text (UTF-16LE in a Unicode
//       store, WINDOWS-1252 in an ANSI one); the path of every folder above
//       but the root, read upward through at most 100 folders and kept per
//       folder for the listing; subject and sender whole while the name
//       stays under 1024 bytes, else left out.
//   offline form  UTF-16LE; the path of the folder chain read with the
//       record, 16 levels at most, the root named "Top of Outlook data
//       file"; each field cut at 200 units.
#include <cstring>

#include "mail/outlook/outlook_props.h"
#include "mail/outlook/outlook_reader.h"
#include "util/host_mem.h"
#include "util/names.h"

namespace {

using namespace outlook_props;

void set_converted(arc_member_t* m, uint32_t len, bool unicode) {
    m->converted.name = m->name;
    m->converted.len = len;
    m->converted.charset = unicode ? "UTF-16LE" : "WINDOWS-1252";
}

// -- path form ----------------------------------------------------------------------

constexpr uint32_t kNameMax = 1022;  // even, and a terminating pair of zero bytes fits
constexpr uint32_t kScratch = 1200;  // room for what the length tests let past 1024
constexpr uint32_t kClimbLimit = 100;

struct PathName {
    uint8_t bytes[kScratch];
    uint32_t len = 0;
    bool unicode = false;

    void add(const uint8_t* p, uint64_t n) {
        if (n > kScratch - len) n = kScratch - len;
        if (n == 0) return;  // an empty text may have no bytes at all (a null pointer)
        memcpy(bytes + len, p, n);
        len += static_cast<uint32_t>(n);
    }
    void text(const char* t) {
        for (; *t; ++t) {
            const uint8_t u[2] = {static_cast<uint8_t>(*t), 0};
            add(u, unicode ? 2 : 1);
        }
    }
    void set(arc_member_t* m) const {
        uint32_t n = len < kNameMax ? len : kNameMax;
        if (unicode) n &= ~1u;
        memset(m->name, 0, sizeof m->name);
        memcpy(m->name, bytes, n);
        set_converted(m, n, unicode);
    }
};

bool is_folder(uint64_t nid) { return (nid & 0x1F) == 2; }

// The path of folder nid into name: its ancestors' names first, each with
// "/"; the root (its own parent) adds nothing. limited is set when the climb
// reached its bound, so that the result depends on where it began.
[[nodiscard]] int climb(outlook_reader_t* r, uint64_t nid, uint32_t depth, PathName* name, bool* limited) {
    if (nid == 0 || !is_folder(nid)) return ARCERR_OK;
    if (depth >= kClimbLimit) {
        *limited = true;
        return ARCERR_OK;
    }
    outlook_folder_t* f = nullptr;
    int rc = outlook_read_folder(&f, nid, false, 0, &r->src);
    if (rc != ARCERR_OK) return rc;
    if (f->parent != 0 && f->parent != nid) {
        rc = climb(r, f->parent, depth + 1, name, limited);
        if (rc == ARCERR_OK && name->len + f->name.len < 1022) {
            name->add(f->name.data, f->name.len);
            name->text("/");
        }
    }
    outlook_free_folder(f, &r->src);
    return rc;
}

// The path of a message's folder, built once per listing.
[[nodiscard]] int folder_path(outlook_reader_t* r, uint64_t nid, PathName* name) {
    uint32_t lo = 0, hi = r->path_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (r->paths[mid].nid < nid)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < r->path_count && r->paths[lo].nid == nid) {
        name->add(r->paths[lo].bytes, r->paths[lo].len);
        return ARCERR_OK;
    }
    const uint32_t start = name->len;
    bool limited = false;
    const int rc = climb(r, nid, 1, name, &limited);
    if (rc != ARCERR_OK || limited) return rc;
    const uint32_t n = name->len - start;
    if (r->path_count == r->path_capacity) {
        const uint32_t cap = r->path_capacity ? r->path_capacity * 2 : 16;
        void* p = host_realloc(r->paths, cap * sizeof(outlook_path_entry_t),
                               r->path_capacity * sizeof(outlook_path_entry_t), r->ctx);
        if (!p) return ARCERR_OK;  // the cache only saves time
        r->paths = static_cast<outlook_path_entry_t*>(p);
        r->path_capacity = cap;
    }
    auto* copy = static_cast<uint8_t*>(host_malloc(n ? n : 1, r->ctx));
    if (!copy) return ARCERR_OK;
    memcpy(copy, name->bytes + start, n);
    memmove(r->paths + lo + 1, r->paths + lo, (r->path_count - lo) * sizeof(outlook_path_entry_t));
    r->paths[lo] = {nid, n, copy};
    ++r->path_count;
    return ARCERR_OK;
}

[[nodiscard]] int path_message_name(outlook_reader_t* r, const outlook_message_t* msg, PathName* name) {
    if (msg->parent != 0 && msg->parent != msg->nid) {
        const int rc = folder_path(r, msg->parent, name);
        if (rc != ARCERR_OK) return rc;
    }
    if (name->len + msg->subject.len + msg->sender.len + 36 < 1024) {
        const uint32_t marker = name->unicode ? 4 : 2;
        const uint8_t* subject = msg->subject.data;
        uint64_t subject_len = msg->subject.len;
        // The 0x01 prefix marker, cut only from a subject longer than itself.
        if (subject_len > marker && subject[0] == 0x01) {
            subject += marker;
            subject_len -= marker;
        }
        name->text("[Subject:");
        name->add(subject, subject_len);
        name->text("]");
        name->text("[From:");
        name->add(msg->sender.data, msg->sender.len);
        name->text("]");
    }
    if (name->len < 1008) {
        char text[12];
        u64_to_dec(text, name->unicode ? 9 : sizeof text, r->counter);  // at most 8 digits in UTF-16LE
        name->text(text);
    }
    return ARCERR_OK;
}

// -- offline form ---------------------------------------------------------------------

constexpr uint32_t kPathLevels = 16;
constexpr uint32_t kFieldUnits = 200;

// A UTF-16LE name in a zeroed 1024-byte buffer; a unit is written only while
// the name is shorter than 1021 bytes, so a terminating pair always follows.
struct UnitName {
    uint8_t bytes[ARC_NAME_MAX] = {};
    uint32_t len = 0;

    void unit(uint8_t lo, uint8_t hi) {
        if (len >= 1021) return;
        bytes[len] = lo;
        bytes[len + 1] = hi;
        len += 2;
    }
    void text(const char* t) {
        for (; *t; ++t) unit(static_cast<uint8_t>(*t), 0);
    }
    // Units of a stored text from unit `from`, through unit 199 at most,
    // whole units only.
    void field(const uint8_t* p, uint64_t n, uint64_t from) {
        const uint64_t end = n < 2ull * kFieldUnits ? n : 2ull * kFieldUnits;
        for (uint64_t at = 2 * from; at + 2 <= end; at += 2) unit(p[at], p[at + 1]);
    }
    void set(arc_member_t* m) const {
        memcpy(m->name, bytes, ARC_NAME_MAX);
        set_converted(m, len, true);
    }
};

void chain_path(UnitName* name, const outlook_folder_t* f, uint32_t depth) {
    if (!f || depth >= kPathLevels) return;
    if (f->parent == f->nid) {
        name->text("Top of Outlook data file");
        name->text("/");
        return;
    }
    chain_path(name, f->above, depth + 1);
    if (f->name.len >= 2) name->field(f->name.data, f->name.len, 0);
    name->text("/");
}

}  // namespace

int outlook_folder_name(outlook_reader_t* r, uint64_t nid, const outlook_folder_t* chain, arc_member_t* m) {
    if (!r->family->rules.path_names) {
        UnitName name;
        chain_path(&name, chain, 0);
        name.set(m);
        return ARCERR_OK;
    }
    PathName* name = host_new<PathName>(r->ctx);
    if (!name) return ARCERR_NO_MEMORY;
    name->unicode = r->unicode;
    bool limited = false;
    const int rc = climb(r, nid, 0, name, &limited);
    if (rc == ARCERR_OK) name->set(m);
    host_delete(name, r->ctx);
    return rc;
}

int outlook_message_name(outlook_reader_t* r, const outlook_message_t* msg, const outlook_attachment_t* a,
                         arc_member_t* m) {
    if (!r->family->rules.path_names) {
        UnitName name;
        chain_path(&name, r->chain, 0);
        name.text("[Subject:");
        if (msg->subject.len) name.field(msg->subject.data, msg->subject.len, msg->subject.data[0] == 0x01 ? 2 : 0);
        name.text("]");
        name.text("[From:");
        if (msg->sender.len >= 2) name.field(msg->sender.data, msg->sender.len, 0);
        name.text("]");
        char text[12];
        u64_to_dec(text, sizeof text, r->counter);
        name.text(text);
        if (a) {
            name.text("/");
            if (a->long_name.len >= 2) name.field(a->long_name.data, a->long_name.len, 0);
        }
        name.set(m);
        return ARCERR_OK;
    }
    PathName* name = host_new<PathName>(r->ctx);
    if (!name) return ARCERR_NO_MEMORY;
    name->unicode = r->unicode;
    const int rc = path_message_name(r, msg, name);
    if (rc == ARCERR_OK && a) {
        name->text("/");
        name->add(a->long_name.data, a->long_name.len);
    }
    if (rc == ARCERR_OK) name->set(m);
    host_delete(name, r->ctx);
    return rc;
}

void outlook_names_reset(outlook_reader_t* r) {
    for (uint32_t i = 0; i < r->path_count; ++i) host_free(r->paths[i].bytes, r->ctx);
    host_free(r->paths, r->ctx);
    r->paths = nullptr;
    r->path_count = r->path_capacity = 0;
}
