// The listing step and extraction of both store families (outlook_store.h).
//
// The listing walks the NBT from the message store (NID 0x21) upward: a
// folder (NID type 2) is a directory member, a message (type 4) gives its
// bodies (plain, HTML, compressed RTF as stored) and its attachments, one
// member a step, while it stays current. Which of them are members, and
// how they are named, the family's rules say (outlook_rules_t).
#include <cstring>

#include "core/formats.h"
#include "core/output.h"
#include "mail/outlook/outlook_props.h"
#include "mail/outlook/outlook_reader.h"
#include "util/host_mem.h"

namespace {

using namespace outlook_props;

// The node the walk starts at: the message store.
constexpr uint64_t kMessageStore = 0x21;
// NID types.
constexpr uint32_t kFolderType = 2, kMessageType = 4;
// The item of a member (its per-format value, below the attachment's row).
constexpr uint32_t kAttachmentItem = 3;
constexpr uint32_t kRowShift = 8;

uint32_t nid_type(uint64_t nid) { return static_cast<uint32_t>(nid & 0x1F); }

uint64_t damaged(const outlook_reader_t* r) { return r->src.ops->damaged(r->src.store); }

// -- the reader -------------------------------------------------------------------------

[[nodiscard]] int reader_open(outlook_reader_t** out, arc_handle_t* h, const outlook_family_t* family) {
    *out = nullptr;
    auto* r = static_cast<outlook_reader_t*>(host_calloc(1, sizeof(outlook_reader_t), &h->ctx));
    if (!r) return ARCERR_NO_MEMORY;
    r->family = family;
    r->ctx = &h->ctx;
    const int rc = family->ops->open(h->file, &h->ctx, h->status->word, &r->src.store);
    if (rc != ARCERR_OK) {
        host_free(r, &h->ctx);
        return rc;
    }
    r->src = {family->ops, &family->rules, r->src.store, family->ops->ltp(r->src.store), &h->ctx};
    r->unicode = family->ops->unicode(r->src.store);
    r->opened_damaged = family->ops->damaged(r->src.store) != 0;
    *out = r;
    return ARCERR_OK;
}

void drop_message(outlook_reader_t* r) {
    outlook_free_attachment(r->attachment, &r->src);
    r->attachment = nullptr;
    outlook_free_message(r->message, &r->src);
    outlook_free_folder(r->chain, &r->src);
    r->message = nullptr;
    r->chain = nullptr;
    r->item = 0;
    r->attachment_cursor = 0;
}

void reader_close(outlook_reader_t* r) {
    if (!r) return;
    drop_message(r);
    outlook_names_reset(r);
    r->src.ops->close(r->src.store);
    host_free(r, r->ctx);
}

// -- members ----------------------------------------------------------------------------

void clear_member(arc_member_t* m) {
    m->name[0] = 0;
    m->size = m->packed = m->offset = m->crc = m->fmt_value = 0;
    m->kind = 0;
    m->flags = 0;
    m->converted = {nullptr, 0, nullptr};
}

const outlook_bytes_t& body_of(const outlook_message_t* msg, uint32_t item) {
    return item == 0 ? msg->body : item == 1 ? msg->html : msg->rtf;
}

void body_member(outlook_reader_t* r, arc_member_t* m, const outlook_message_t* msg, uint64_t len, uint32_t item) {
    m->kind = ARCKIND_FILE;
    m->offset = msg->nid;
    m->fmt_value = item;
    m->packed = len;
    if (r->family->rules.notes_only) {
        m->size = len;
        m->flags = ARCFLAG_STORED;
    } else {
        // Compressed RTF unpacks to a size only its own header tells.
        m->size = item == 2 ? 0 : len;
    }
}

// The next body the message holds from the item on, as the member; false
// when none is left (the item then stands at the attachments).
[[nodiscard]] bool next_body(outlook_reader_t* r, arc_member_t* m) {
    const outlook_message_t* msg = r->message;
    while (r->item < kAttachmentItem) {
        const uint32_t k = r->item++;
        if (body_of(msg, k).len) {
            body_member(r, m, msg, body_of(msg, k).len, k);
            return true;
        }
    }
    return false;
}

// Whether the attachment is a member: one stored by value (512-byte pages),
// any with data (offline).
bool attachment_listed(const outlook_reader_t* r, const outlook_attachment_t* a) {
    return !r->family->rules.notes_only || a->method == 1;
}

// The next attachment member from the attachment cursor on; *found is false
// when none is left. The best-effort reader passes over an attachment it
// cannot read; the strict one only one without data, and fails at any
// other (as damage to the message's structure, but for memory).
[[nodiscard]] int next_attachment(outlook_reader_t* r, arc_member_t* m, bool* found) {
    outlook_message_t* msg = r->message;
    *found = false;
    for (uint32_t i = r->attachment_cursor; i < msg->attachment_count; ++i) {
        outlook_attachment_t* a = nullptr;
        int rc = outlook_read_attachment(&a, msg, i, &r->src);
        const bool passed_over = r->family->rules.best_effort && outlook_may_pass_over(r->ctx);
        if (rc != ARCERR_OK && (passed_over || rc == ARCERR_UNSUPPORTED_SPECIAL)) continue;
        if (rc != ARCERR_OK) return rc == ARCERR_MEMORY_LIMIT || rc == ARCERR_NO_MEMORY ? rc : ARCERR_BAD_FORMAT;
        if (attachment_listed(r, a)) {
            rc = outlook_message_name(r, msg, a, m);
            m->kind = ARCKIND_FILE;
            m->size = m->packed = a->data_size;
            m->offset = msg->nid;
            m->fmt_value = kAttachmentItem + (static_cast<uint64_t>(i) << kRowShift);
            r->attachment_cursor = i + 1;
            outlook_free_attachment(r->attachment, &r->src);
            r->attachment = a;
            r->attachment_row = i;
            *found = true;
            return rc;
        }
        outlook_free_attachment(a, &r->src);
    }
    r->attachment_cursor = msg->attachment_count;
    return ARCERR_OK;
}

// The next member of the current message; *found is false when it has none
// left.
[[nodiscard]] int message_member(outlook_reader_t* r, arc_member_t* m, bool* found) {
    *found = false;
    const int rc = outlook_message_name(r, r->message, nullptr, m);
    if (rc != ARCERR_OK) return rc;
    *found = next_body(r, m);
    return *found ? ARCERR_OK : next_attachment(r, m, found);
}

bool class_listed(const outlook_bytes_t& cls, bool unicode) {
    static const char* const kAnsi[] = {"IPM.Note", "IPM.NOTE", "IPM.Post", "IPM.POST"};
    static const char* const kUnicode[] = {"IPM.Note", "IPM.NOTE", "IPM.Post"};
    const uint32_t chars = 8;
    if (cls.len < (unicode ? 2 * chars : chars)) return false;
    const char* const* list = unicode ? kUnicode : kAnsi;
    const int count = unicode ? 3 : 4;
    for (int k = 0; k < count; ++k) {
        bool same = true;
        for (uint32_t i = 0; i < chars && same; ++i) {
            if (unicode)
                same = cls.data[2 * i] == static_cast<uint8_t>(list[k][i]) && cls.data[2 * i + 1] == 0;
            else
                same = cls.data[i] == static_cast<uint8_t>(list[k][i]);
        }
        if (same) return true;
    }
    return false;
}

// Makes message nid current. The offline form of names reads the folders
// above it now; the other form asks for the message's class, and names
// its first member: the first body present, else an empty member standing
// for the message (*found false for a message it does not list, and in the
// offline form, whose members the next round takes).
[[nodiscard]] int take_message(outlook_reader_t* r, uint64_t nid, arc_member_t* m, bool* found) {
    *found = false;
    int rc = outlook_read_message(&r->message, nid, &r->src);
    if (rc != ARCERR_OK) return rc;
    if (!r->family->rules.notes_only) {
        if (r->message->parent != 0) rc = outlook_read_folder(&r->chain, r->message->parent, true, 1, &r->src);
        return rc;
    }
    rc = outlook_message_name(r, r->message, nullptr, m);
    if (rc != ARCERR_OK) return rc;
    if (!class_listed(r->message->message_class, r->unicode)) {
        drop_message(r);
        clear_member(m);
        return ARCERR_OK;
    }
    if (!next_body(r, m)) body_member(r, m, r->message, 0, 0);
    *found = true;
    return ARCERR_OK;
}

[[nodiscard]] int folder_member(outlook_reader_t* r, uint64_t nid, arc_member_t* m) {
    outlook_folder_t* chain = nullptr;
    int rc = r->family->rules.path_names ? ARCERR_OK : outlook_read_folder(&chain, nid, true, 0, &r->src);
    if (rc == ARCERR_OK) rc = outlook_folder_name(r, nid, chain, m);
    if (rc == ARCERR_OK) m->kind = ARCKIND_DIR;
    outlook_free_folder(chain, &r->src);
    return rc;
}

// The next member of the listing; *found is false at the walk's end.
[[nodiscard]] int next_member(outlook_reader_t* r, arc_member_t* m, bool* found) {
    const bool notes_only = r->family->rules.notes_only;
    *found = false;
    clear_member(m);
    if (notes_only) ++r->counter;
    while (true) {
        if (r->message) {
            const int rc = message_member(r, m, found);
            if (rc == ARCERR_OK && *found && !notes_only) ++r->counter;
            if (rc != ARCERR_OK || *found) return rc;
            drop_message(r);
            clear_member(m);
        }
        const uint64_t nid = r->src.ops->walk_next(r->src.store);
        if (nid == 0) return ARCERR_OK;
        if (nid_type(nid) == kMessageType) {
            const int rc = take_message(r, nid, m, found);
            // A message the strict reader passes over, or one that gives
            // no member here.
            if (rc == ARCERR_UNSUPPORTED_SPECIAL || (rc == ARCERR_OK && !*found)) continue;
            return rc;
        }
        if (nid_type(nid) == kFolderType && (!notes_only || nid != kRootFolder)) {
            const int rc = folder_member(r, nid, m);
            *found = rc == ARCERR_OK;
            return rc;
        }
    }
}

// Writes n bytes, in steps or at once as the family does.
[[nodiscard]] int write_bytes(arc_handle_t* h, host_file_t* out, const uint8_t* p, uint64_t n, bool steps) {
    if (!steps) return arc_write_charged(out, p, n, &h->ctx.progress, 1, &h->ctx);
    for (uint64_t done = 0; done < n;) {
        const uint64_t step = n - done < kOutlookStep ? n - done : kOutlookStep;
        const int rc = arc_write_charged(out, p + done, step, &h->ctx.progress, done + step == n, &h->ctx);
        if (rc != ARCERR_OK) return rc;
        done += step;
    }
    return ARCERR_OK;
}

// What an extraction has met of damage: blocks failing their check while
// it read, or while the listing read the message it takes over.
struct Damage {
    uint64_t before;
    bool prior;
    bool seen(const outlook_reader_t* r) const { return prior || damaged(r) != before; }
};

// The code of a failure of an extraction, after the damage it met.
[[nodiscard]] int extract_error(const outlook_reader_t* r, int rc, const Damage& d) {
    return outlook_after_damage(rc, d.seen(r));
}

// Writes an attachment's data: from memory, or piece by piece from its
// node, which must give all of it. An ARCERR_ code.
[[nodiscard]] int write_attachment(arc_handle_t* h, outlook_reader_t* r, const outlook_attachment_t* a,
                                   host_file_t* out, const Damage& d) {
    if (!a->data_node) return write_bytes(h, out, a->data, a->data_size, r->family->rules.write_in_steps);
    auto* scratch = static_cast<uint8_t*>(host_malloc(kOutlookStep, r->ctx));
    if (!scratch) return ARCERR_NO_MEMORY;
    uint64_t at = 0, total = 0;
    int rc = ARCERR_OK, written = ARCERR_OK;
    bool done = false;
    while (written == ARCERR_OK) {
        const uint8_t* p = nullptr;
        uint64_t n = 0;
        bool last = false;
        rc = r->src.ops->data_next(r->src.store, a->data_node, a->data_size, &at, scratch, &p, &n, &last, &done);
        if (rc != ARCERR_OK || done) break;
        written = arc_write_charged(out, p, n, &h->ctx.progress, last, &h->ctx);
        total += n;
    }
    host_free(scratch, r->ctx);
    if (written != ARCERR_OK) return written;
    if (rc == ARCERR_OK && total != a->data_size) rc = ARCERR_WRITE;
    return rc == ARCERR_OK ? ARCERR_OK : extract_error(r, rc, d);
}

// The member's bytes; an ARCERR_ code. The message the listing holds is
// taken as it is (with the damage its reading met), any other read again.
[[nodiscard]] int extract_item(arc_handle_t* h, outlook_reader_t* r, const arc_member_t* m, host_file_t* out) {
    outlook_message_t* msg = r->message && r->message->nid == m->offset ? r->message : nullptr;
    const bool own = !msg;
    Damage d{damaged(r), msg && msg->damaged};
    if (own) {
        const int rc = outlook_read_message(&msg, m->offset, &r->src);
        if (rc != ARCERR_OK) return extract_error(r, rc, d);
    }
    const auto item = static_cast<uint32_t>(m->fmt_value & 0xFF);
    int result = ARCERR_OK;
    if (item < kAttachmentItem) {
        const outlook_bytes_t& body = body_of(msg, item);
        result = write_bytes(h, out, body.data, body.len, r->family->rules.write_in_steps);
    } else if (item == kAttachmentItem) {
        const auto row = static_cast<uint32_t>(m->fmt_value >> kRowShift);
        outlook_attachment_t* a = !own && r->attachment && r->attachment_row == row ? r->attachment : nullptr;
        const bool fresh = !a;
        d.prior = d.prior || (a && a->damaged);
        const int rc = fresh ? outlook_read_attachment(&a, msg, row, &r->src) : ARCERR_OK;
        result = rc == ARCERR_OK ? write_attachment(h, r, a, out, d) : extract_error(r, rc, d);
        // Blocks its data node holds now are not read again: what they met stays told.
        if (!fresh) a->damaged = d.seen(r);
        if (fresh) outlook_free_attachment(a, &r->src);
    }
    if (own) outlook_free_message(msg, &r->src);
    // Every byte came out, through a block that failed its check.
    if (result == ARCERR_OK && d.seen(r)) result = ARCERR_BAD_DATA;
    return result;
}

}  // namespace

int outlook_next_entry(arc_handle_t* h, arc_member_t* m, int first, const outlook_family_t* family) {
    arc_status_t* st = h->status;
    // Told before the store is opened: opening it reads the file.
    const bool start = first || arc_listing_at_start(h);
    auto* r = static_cast<outlook_reader_t*>(h->state);
    if (!start && !r) return 0;  // a listing that ended on a failure stays ended
    if (!r) {
        const int rc = reader_open(&r, h, family);
        if (rc != ARCERR_OK) {
            st->last_error = rc;
            return 0;
        }
        h->state = r;
    }
    int rc = ARCERR_OK;
    if (start) {
        st->last_error = ARCERR_OK;
        drop_message(r);
        outlook_names_reset(r);
        r->counter = 0;
        r->listing_damaged = r->opened_damaged;
        rc = r->src.ops->walk_start(r->src.store, kMessageStore);
    }
    const uint64_t before = damaged(r);
    bool found = false;
    if (rc == ARCERR_OK) rc = next_member(r, m, &found);
    const bool damage = damaged(r) != before;
    r->listing_damaged = r->listing_damaged || damage;
    rc = outlook_after_damage(rc, damage);
    // The walk's end, after a block that failed its check.
    if (rc == ARCERR_OK && !found && r->listing_damaged) rc = ARCERR_BAD_DATA;
    if (rc == ARCERR_OK) return found ? 1 : 0;
    st->last_error = rc;
    reader_close(r);
    h->state = nullptr;
    return 0;
}

int outlook_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out, const outlook_family_t* family) {
    if (m->kind & ARCKIND_DIR) return ARCERR_OK;
    // No listing has made the store yet (or its last one failed): the
    // member record names all the extraction needs.
    if (!h->state) {
        outlook_reader_t* r = nullptr;
        const int rc = reader_open(&r, h, family);
        if (rc != ARCERR_OK) return rc;
        h->state = r;
    }
    return extract_item(h, static_cast<outlook_reader_t*>(h->state), m, out);
}

void outlook_free(arc_handle_t* h) {
    reader_close(static_cast<outlook_reader_t*>(h->state));
    h->state = nullptr;
}
