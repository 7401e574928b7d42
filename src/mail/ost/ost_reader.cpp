// Members of an offline store: every folder as a directory (the root named
// "Top of Outlook data file/"), and for every message its non-empty plain,
// HTML and compressed RTF bodies (the RTF with unpacked size 0) and its
// attachments. Names are UTF-16LE: the folder path (up to 16 levels), then
// "[Subject:…][From:…]" and a counter of message members from 0, then "/"
// and the file name for an attachment.
//
// The listing is strictly sequential: a message stays current while its
// members come out, and extraction writes the member listed last (any other
// member record gives ARCERR_BAD_HANDLE).
//
// A data block whose trailer CRC fails is read all the same (the store
// counts it): a message or attachment read through one answers the damage
// code after its bytes, a failure that follows one is that damage, and a
// listing that met one ends with the damage code after its last member.
#include <cstring>
#include <initializer_list>

#include "core/formats.h"
#include "core/output.h"
#include "mail/ost/ost.h"
#include "mail/outlook/outlook_props.h"
#include "util/byte_view.h"

namespace {

using namespace outlook_props;

// Folders read above one record: deeper chains (a loop among them) are
// damage. The name shows at most 16 levels.
constexpr uint32_t kParentChainMax = 64;
// Levels are counted from the innermost folder outward, so a deeper path loses its outermost
// names, the root's among them, without an error.
constexpr uint32_t kPathLevels = 16;
// Counted from the start of the stored text, so a field spans at most 400 bytes and a subject
// whose first two units are skipped shows at most 198 units.
constexpr uint32_t kFieldUnits = 200;

// Reads a property whole (its inflated size), keeping the count read.
int read_value(outlook_pc_t* pc, uint16_t id, uint8_t** out, uint64_t* len, ost_state_t* s) {
    *out = nullptr;
    *len = 0;
    uint64_t stored = 0, inflated = 0;
    int rc = outlook_pc_prop_size(pc, id, &stored, &inflated, &s->ltp);
    // A property of stored size 0 is no failure: the caller gets OST_OK with a null pointer and
    // length 0, and must test for that where the value is required.
    if (rc != OST_OK || stored == 0) return rc;
    if (inflated > OST_MAX_HELD) return OST_MEMORY_LIMIT;
    // At least one byte is requested, so a stored property that inflates to nothing still gives a
    // non-null buffer, unlike an absent one.
    auto* p = static_cast<uint8_t*>(host_calloc(1, inflated ? inflated : 1, s->ctx));
    if (!p) return OST_NO_MEMORY;
    uint64_t count = 0;
    rc = outlook_pc_prop_read(pc, id, p, inflated, &count, &s->ltp);
    if (rc != OST_OK) {
        host_free(p, s->ctx);
        return rc;
    }
    *out = p;
    *len = count;
    return OST_OK;
}

// A u32 property of stored size 1 to 8.
int read_u32(outlook_pc_t* pc, uint16_t id, uint32_t* out, bool exact, ost_state_t* s) {
    uint64_t stored = 0, inflated = 0;
    int rc = outlook_pc_prop_size(pc, id, &stored, &inflated, &s->ltp);
    // A size outside 1 to 8 returns OST_OK and leaves *out untouched, so the field keeps the zero
    // from its record's allocation.
    if (rc != OST_OK || stored < 1 || stored > 8) return rc;
    // The zeroed buffer widens short values: stored bytes 34 12 give 0x00001234. Of an eight-byte
    // value only the low four bytes are used.
    uint8_t b[16] = {};
    uint64_t count = 0;
    rc = outlook_pc_prop_read(pc, id, b, inflated < 8 ? inflated : 8, &count, &s->ltp);
    if (rc != OST_OK) return rc;
    if (exact && count != 4) return OST_BAD_FORMAT;
    ByteCursor c(b, sizeof b);
    *out = c.u32le();
    return OST_OK;
}

// Reads folder nid and then its parents by recursion, linking them through parent. On success the
// caller owns the whole chain and frees it with ost_free_folder; on failure the part already read
// is freed and *out stays null.
int read_folder_chain(ost_folder_t** out, uint32_t nid, uint32_t depth, ost_state_t* s) {
    *out = nullptr;
    // A listed folder starts at depth 0, so its chain may hold 64 folders; a message's parent
    // starts at 1, which leaves 63.
    if (depth >= kParentChainMax) return OST_BAD_FORMAT;
    auto* f = static_cast<ost_folder_t*>(host_calloc(1, sizeof(ost_folder_t), s->ctx));
    if (!f) return OST_NO_MEMORY;
    f->nid = nid;
    outlook_pc_t* pc = nullptr;
    int rc = ost_node_open(&f->node, nid, s);
    if (rc == OST_OK) rc = outlook_pc_open(&pc, f->node, &s->ltp);
    if (rc == OST_OK) rc = read_value(pc, kDisplayName, &f->name, &f->name_len, s);
    // The property context serves only the name and is released before the recursion, so a long
    // chain does not keep one open per level.
    outlook_pc_free(pc, &s->ltp);
    if (rc == OST_OK && ost_nbt_lookup(s, nid, nullptr, nullptr, &f->parent_nid) != OST_OK) rc = OST_BAD_FORMAT;
    // A parent of 0 or a folder that is its own parent ends the chain. folder_path recognises the
    // root by the same equality; longer loops are caught by the depth limit.
    if (rc == OST_OK && f->parent_nid != 0 && f->parent_nid != nid)
        rc = read_folder_chain(&f->parent, f->parent_nid, depth + 1, s);
    if (rc != OST_OK) {
        ost_free_folder(f, s);
        return rc;
    }
    *out = f;
    return OST_OK;
}

// A UTF-16LE name in a zeroed 1024-byte buffer; a unit is written only while
// the name is shorter than 1021 bytes, so a terminating pair always follows.
struct Name {
    uint8_t bytes[ARC_NAME_MAX] = {};
    uint32_t len = 0;

    void unit(uint8_t lo, uint8_t hi) {
        // Units go in as pairs, so the last one that fits lies at bytes 1020 and 1021 and the
        // longest name is 1022 bytes; later units are dropped silently.
        if (len >= 1021) return;
        bytes[len] = lo;
        bytes[len + 1] = hi;
        len += 2;
    }
    // Gives each char a zero high byte, which is correct UTF-16LE only for ASCII such as the
    // literals passed here.
    void text(const char* t) {
        for (; *t; ++t) unit(static_cast<uint8_t>(*t), 0);
    }
    // Units of a stored text from unit `from`, through unit 199 at most,
    // whole units only.
    void field(const uint8_t* p, uint64_t n, uint64_t from) {
        const uint64_t end = n < 2ull * kFieldUnits ? n : 2ull * kFieldUnits;
        // An odd last byte is left out: with n = 5 and from = 0 the loop copies bytes 0 to 3 and
        // stops, as 4 + 2 exceeds 5.
        for (uint64_t at = 2 * from; at + 2 <= end; at += 2) unit(p[at], p[at + 1]);
    }
};

// Recurses to the parent before writing its own name, so the outermost folder comes first: a
// folder Work in Inbox under the root gives "Top of Outlook data file/Inbox/Work/".
void folder_path(Name* name, const ost_folder_t* f, uint32_t depth) {
    if (!f || depth >= kPathLevels) return;
    // The root gets a fixed text whatever display name it stores, and nothing above it is visited.
    if (f->parent_nid == f->nid) {
        name->text("Top of Outlook data file");
        name->text("/");
        return;
    }
    folder_path(name, f->parent, depth + 1);
    // A folder without a name still adds its slash, so the path keeps one separator per level.
    if (f->name_len >= 2) name->field(f->name, f->name_len, 0);
    name->text("/");
}

// Names the member after the pending folder if there is one, otherwise after the current message.
// It advances the counter for a message member, so it must be called exactly once for each one
// listed; a second call would shift the numbers that follow.
void member_name(arc_member_t* m, ost_state_t* s, const ost_attachment_t* attachment) {
    Name name;
    if (s->pending) {
        folder_path(&name, s->pending, 0);
    } else {
        const ost_message_t* msg = s->message;
        folder_path(&name, msg->parent, 0);
        name.text("[Subject:");
        // A subject whose first byte is 0x01 begins with two units that are not shown, so copying
        // starts at byte 4.
        if (msg->subject_len) name.field(msg->subject, msg->subject_len, msg->subject[0] == 0x01 ? 2 : 0);
        name.text("]");
        name.text("[From:");
        if (msg->sender_len >= 2) name.field(msg->sender, msg->sender_len, 0);
        name.text("]");
        char digits[12];
        int n = 0;
        // Bodies and attachments share this counter, which runs on across messages; folders return
        // through the other branch without using a number.
        uint32_t v = s->counter++;
        // Digits come out lowest first and are written back in reverse: 305 is stored as 5, 0, 3.
        // The do loop makes 0 give one digit, and a 32-bit value needs at most ten of the twelve
        // places.
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n) name.unit(static_cast<uint8_t>(digits[--n]), 0);
        if (attachment) {
            name.text("/");
            if (attachment->long_name_len >= 2) name.field(attachment->long_name, attachment->long_name_len, 0);
        }
    }
    // The whole buffer is copied, zeros included, because is_listed_last compares all ARC_NAME_MAX
    // bytes and leftovers from an earlier name would break the match.
    memcpy(m->name, name.bytes, ARC_NAME_MAX);
    // This points into the same record, so a record copied by value would still refer to the
    // original's buffer. The length below is in bytes, not units.
    m->converted.name = m->name;
    m->converted.len = name.len;
    m->converted.charset = "UTF-16LE";
}

void clear_member(arc_member_t* m) {
    m->name[0] = 0;
    m->size = m->packed = m->offset = m->crc = m->fmt_value = 0;
    m->kind = 0;
    m->flags = 0;
    m->converted = {nullptr, 0, nullptr};
}

// Keeps the fields that is_listed_last compares later. The two must stay in step: a field compared
// there but not saved here would make extraction refuse the right member.
void remember(ost_state_t* s, const arc_member_t* m) {
    s->listed = 1;
    s->listed_kind = m->kind;
    s->listed_size = m->size;
    s->listed_packed = m->packed;
    s->listed_len = m->converted.len;
    memcpy(s->listed_name, m->name, ARC_NAME_MAX);
}

// The counter inside the name tells apart two members with equal subject, sender and size, unless
// the name was cut before reaching it.
bool is_listed_last(const ost_state_t* s, const arc_member_t* m) {
    return s->listed && m->kind == s->listed_kind && m->size == s->listed_size && m->packed == s->listed_packed &&
           m->converted.len == s->listed_len && memcmp(m->name, s->listed_name, ARC_NAME_MAX) == 0;
}

// The items of the current message, from its item state on.
int message_item(ost_state_t* s, arc_member_t* m) {
    ost_message_t* msg = s->message;
    while (true) {
        // item_state says where the next call resumes: 0 to 2 are the bodies, 3 the attachments, 4
        // the end. member_kind records what was just listed, and ost_extract picks its bytes by
        // it.
        switch (msg->item_state) {
            case 0:
            case 1:
            case 2: {
                const uint32_t k = msg->item_state++;
                const uint64_t len = k == 0 ? msg->body_len : k == 1 ? msg->html_len : msg->rtf_len;
                // The continue returns to the while loop, and since item_state has already moved
                // on, an empty body simply leads to the next item.
                if (len == 0) continue;
                m->kind = ARCKIND_FILE;
                m->size = k == 2 ? 0 : len;
                m->packed = len;
                msg->member_kind = k;
                member_name(m, s, nullptr);
                return OST_OK;
            }
            case 3: {
                // The attachment listed last is freed only now, when the next member is asked for,
                // because ost_extract reads its data from msg->current in between.
                ost_free_attachment(msg->current, s);
                msg->current = nullptr;
                for (uint32_t i = msg->attachment_cursor; i < msg->attachment_count; ++i) {
                    ost_attachment_t* a = nullptr;
                    const int rc = ost_read_attachment(&a, msg, i, s);
                    // A row without data gives no member and takes no number, so the counter stays
                    // gapless.
                    if (rc == OST_UNSUPPORTED) continue;
                    // Only the two memory codes keep their meaning; other failures count as a
                    // malformed message, which ost_next_entry may still turn into the damage code.
                    if (rc != OST_OK) return rc == OST_MEMORY_LIMIT || rc == OST_NO_MEMORY ? rc : OST_BAD_FORMAT;
                    msg->attachment_cursor = i + 1;
                    msg->current = a;
                    m->kind = ARCKIND_FILE;
                    m->size = m->packed = a->data_size;
                    msg->member_kind = 3;
                    member_name(m, s, a);
                    return OST_OK;
                }
                msg->item_state = 4;
                msg->member_kind = 4;
                continue;
            }
            default:
                // ost_next_item moves on to another node only once s->message is null, so the
                // pointer is cleared with the free. OST_ITEM_DONE makes ost_next_entry ask again
                // rather than end the listing.
                ost_free_message(msg, s);
                s->message = nullptr;
                return OST_ITEM_DONE;
        }
    }
}

// Codes start at 1 here, hence the shift: 3 reads kTable[2] and gives 22. Codes with no entry or
// test of their own become -1.
int open_error(int c) {
    static const int kTable[] = {0, 1, 22, 13, 3, 4, 18};
    if (c >= 1 && c <= 7) return kTable[c - 1];
    if (c == OST_BAD_DATA) return ARCERR_BAD_DATA;
    if (c == OST_HEADER_CRC) return ARCERR_HEADER_CRC;
    return c == OST_MEMORY_LIMIT ? ARCERR_MEMORY_LIMIT : -1;
}

int listing_error(int c) {
    switch (c) {
        case OST_NO_MEMORY: return ARCERR_NO_MEMORY;
        case OST_BAD_ARGUMENT: return ARCERR_BAD_HANDLE;
        case OST_BAD_FORMAT: return ARCERR_BAD_FORMAT;
        case OST_READ_ERROR: return ARCERR_READ;
        case OST_WRITE_ERROR: return ARCERR_WRITE;
        case OST_MEMORY_LIMIT: return ARCERR_MEMORY_LIMIT;
        case OST_BAD_DATA: return ARCERR_BAD_DATA;
        default: return -1;
    }
}

// Indexed by the code itself, with an extra entry for 0; for codes 1 to 6 it gives the same
// numbers as open_error.
int extract_error(int c) {
    static const int kTable[] = {0, 0, 1, 22, 13, 3, 4};
    if (c >= 0 && c <= 6) return kTable[c];
    if (c == OST_UNSUPPORTED) return 0;
    if (c == OST_BAD_DATA) return ARCERR_BAD_DATA;
    return c == OST_MEMORY_LIMIT ? ARCERR_MEMORY_LIMIT : -1;
}

}  // namespace

// -- records ------------------------------------------------------------------------------

int ost_read_folder(ost_folder_t** out, uint32_t nid, ost_state_t* s) { return read_folder_chain(out, nid, 0, s); }

// Frees the folder and every parent linked above it, in a loop that fetches parent before its
// holder is released. A null chain is accepted.
void ost_free_folder(ost_folder_t* f, ost_state_t* s) {
    while (f) {
        ost_folder_t* parent = f->parent;
        ost_node_free(f->node, s);
        host_free(f->name, s->ctx);
        host_free(f, s->ctx);
        f = parent;
    }
}

// Reads the properties and bodies whole and keeps them, so listing and extracting a body need no
// further reads. Of the attachments only the row ids are collected; each is opened later by
// ost_read_attachment. Each step runs only while rc is still OST_OK, and a failure releases
// everything through ost_free_message.
int ost_read_message(ost_message_t** out, uint32_t nid, ost_state_t* s) {
    *out = nullptr;
    auto* msg = static_cast<ost_message_t*>(host_calloc(1, sizeof(ost_message_t), s->ctx));
    if (!msg) return OST_NO_MEMORY;
    msg->nid = nid;
    // The store only counts its failed blocks, so comparing the count before and after shows
    // whether this message met one.
    const uint64_t before = s->damaged;
    outlook_pc_t* pc = nullptr;
    int rc = ost_node_open(&msg->node, nid, s);
    if (rc == OST_OK) rc = outlook_pc_open(&pc, msg->node, &s->ltp);
    if (rc == OST_OK) rc = read_value(pc, kMessageClass, &msg->message_class, &msg->class_len, s);
    // The class is the one value a message must have; a missing subject, sender or body just stays
    // empty.
    if (rc == OST_OK && !msg->message_class) rc = OST_BAD_FORMAT;
    if (rc == OST_OK) rc = read_u32(pc, kMessageFlags, &msg->flags, true, s);
    if (rc == OST_OK) rc = read_value(pc, kSubject, &msg->subject, &msg->subject_len, s);
    if (rc == OST_OK) rc = read_value(pc, kSender, &msg->sender, &msg->sender_len, s);
    if (rc == OST_OK) rc = read_value(pc, kBody, &msg->body, &msg->body_len, s);
    if (rc == OST_OK) rc = read_value(pc, kRtf, &msg->rtf, &msg->rtf_len, s);
    if (rc == OST_OK) rc = read_value(pc, kHtml, &msg->html, &msg->html_len, s);
    outlook_pc_free(pc, &s->ltp);
    if (rc == OST_OK && (msg->flags & kHasAttachments)) {
        ost_node_t* table = nullptr;
        outlook_tc_t* tc = nullptr;
        rc = ost_subnode_open(msg->node, &table, kAttachmentTable, s);
        if (rc == OST_OK) rc = outlook_tc_open(&tc, table, &s->ltp);
        // The product is taken in 64 bits so that a huge row count cannot wrap round and pass the
        // limit.
        if (rc == OST_OK && tc->rows && static_cast<uint64_t>(tc->rows) * sizeof(uint32_t) > OST_MAX_HELD)
            rc = OST_MEMORY_LIMIT;
        if (rc == OST_OK && tc->rows) {
            msg->attachments = barray_create(tc->rows, sizeof(uint32_t), s->ctx);
            if (!msg->attachments) rc = OST_NO_MEMORY;
            for (uint32_t r = 0; rc == OST_OK && r < tc->rows; ++r) {
                uint64_t size = 0, count = 0;
                uint32_t id = 0;
                rc = outlook_tc_cell_size(tc, r, kRowId, &size, &s->ltp);
                uint8_t b[8] = {};
                // A cell of any other size leaves id at 0, and the row still gets its slot, so
                // slot numbers stay equal to table rows.
                if (rc == OST_OK && size >= 1 && size <= 8) {
                    rc = outlook_tc_cell_read(tc, r, kRowId, b, sizeof b, &count, &s->ltp);
                    ByteCursor c(b, sizeof b);
                    id = c.u32le();
                }
                void* slot = rc == OST_OK ? barray_at(msg->attachments, r) : nullptr;
                if (slot) memcpy(slot, &id, sizeof id);
            }
            // Set only after every row was read, as ost_read_attachment takes this count as its
            // bound.
            if (rc == OST_OK) msg->attachment_count = tc->rows;
        }
        outlook_tc_free(tc, &s->ltp);
        ost_node_free(table, s);
    }
    // The folders above give the name only; the members answer for what
    // was read up to here.
    msg->damaged = s->damaged != before;
    if (rc == OST_OK && ost_nbt_lookup(s, nid, nullptr, nullptr, &msg->parent_nid) != OST_OK) rc = OST_BAD_FORMAT;
    if (rc == OST_OK && msg->parent_nid != 0) rc = read_folder_chain(&msg->parent, msg->parent_nid, 1, s);
    if (rc != OST_OK) {
        ost_free_message(msg, s);
        // This comparison also covers the folders above, unlike msg->damaged: a failure in the
        // chain after a bad block counts as damage too.
        return ost_after_damage(rc, s->damaged != before);
    }
    *out = msg;
    return OST_OK;
}

// Releases all the message owns, including its folder chain and the attachment listed last. Null
// is accepted, but the caller must clear its own pointer, as s->message would otherwise dangle.
void ost_free_message(ost_message_t* msg, ost_state_t* s) {
    if (!msg) return;
    ost_node_free(msg->node, s);
    ost_free_folder(msg->parent, s);
    for (uint8_t* p : {msg->message_class, msg->subject, msg->sender, msg->body, msg->html, msg->rtf}) host_free(p, s->ctx);
    barray_free(msg->attachments, s->ctx);
    ost_free_attachment(msg->current, s);
    host_free(msg, s->ctx);
}

// Turns a table row into the id saved by ost_read_message and opens it beneath the message's node,
// so msg must still be open. The caller owns the result, and OST_UNSUPPORTED marks a row to skip.
int ost_read_attachment(ost_attachment_t** out, ost_message_t* msg, uint32_t row, ost_state_t* s) {
    *out = nullptr;
    if (row >= msg->attachment_count) return OST_BAD_FORMAT;
    uint32_t nid = 0;
    const void* slot = barray_at(msg->attachments, row);
    if (!slot) return OST_BAD_FORMAT;
    memcpy(&nid, slot, sizeof nid);
    auto* a = static_cast<ost_attachment_t*>(host_calloc(1, sizeof(ost_attachment_t), s->ctx));
    if (!a) return OST_NO_MEMORY;
    const uint64_t before = s->damaged;
    ost_node_t* node = nullptr;
    outlook_pc_t* pc = nullptr;
    int rc = ost_subnode_open(msg->node, &node, nid, s);
    if (rc == OST_OK) rc = outlook_pc_open(&pc, node, &s->ltp);
    if (rc == OST_OK) rc = read_u32(pc, kAttachSize, &a->size, false, s);
    if (rc == OST_OK) rc = read_u32(pc, kAttachMethod, &a->method, false, s);
    if (rc == OST_OK) rc = read_u32(pc, kAttachNumber, &a->number, false, s);
    if (rc == OST_OK) rc = read_value(pc, kAttachLongName, &a->long_name, &a->long_name_len, s);
    uint64_t stored = 0, inflated = 0;
    if (rc == OST_OK) rc = outlook_pc_prop_size(pc, kAttachData, &stored, &inflated, &s->ltp);
    if (rc == OST_OK && stored == 0) {
        // No data: an embedded message or a reference. Skipped, not the end.
        rc = OST_UNSUPPORTED;
    } else if (rc == OST_OK && stored <= kInMemoryMax) {
        // Data of up to kInMemoryMax stored bytes is read here at once. Anything larger only has
        // its node opened, and ost_extract loads the blocks one at a time.
        rc = read_value(pc, kAttachData, &a->data, &a->data_size, s);
        a->in_memory = 1;
    } else if (rc == OST_OK) {
        uint32_t data_nid = 0;
        rc = outlook_pc_prop_nid(pc, kAttachData, &data_nid, &s->ltp);
        if (rc == OST_OK) rc = ost_subnode_open(node, &a->data_node, data_nid, s);
        // The complete inflated data is the member.
        if (rc == OST_OK) a->data_size = a->data_node->inflated;
    }
    outlook_pc_free(pc, &s->ltp);
    ost_node_free(node, s);
    if (rc != OST_OK) {
        ost_free_attachment(a, s);
        return ost_after_damage(rc, s->damaged != before);
    }
    a->damaged = s->damaged != before;
    *out = a;
    return OST_OK;
}

// The bytes sit either in data or behind data_node, as in_memory tells, so one of the two is
// unset. Null is accepted.
void ost_free_attachment(ost_attachment_t* a, ost_state_t* s) {
    if (!a) return;
    host_free(a->long_name, s->ctx);
    host_free(a->data, s->ctx);
    ost_node_free(a->data_node, s);
    host_free(a, s->ctx);
}

// -- listing ------------------------------------------------------------------------------

int ost_next_item(ost_state_t* s, arc_member_t* m) {
    clear_member(m);
    // At most one of the two may be current, since member_name would prefer the folder and name a
    // message's member wrongly.
    if (s->message && s->pending) return OST_BAD_FORMAT;
    // Nodes of types other than 2 and 4 set neither pointer, so the loop passes over them to the
    // next id.
    while (!s->message && !s->pending) {
        const uint32_t nid = ost_nbt_next(s);
        if (nid == 0) return OST_NO_MORE;
        const uint32_t type = ost_nid_type(nid);
        if (type == 4) {
            const int rc = ost_read_message(&s->message, nid, s);
            if (rc != OST_OK) return rc;
        } else if (type == 2) {
            const int rc = ost_read_folder(&s->pending, nid, s);
            if (rc != OST_OK) return rc;
        }
    }
    if (s->pending) {
        m->kind = ARCKIND_DIR;
        member_name(m, s, nullptr);
        // The folder is needed for its name alone, so it is freed at once; ost_extract answers
        // directories without looking at it.
        ost_free_folder(s->pending, s);
        s->pending = nullptr;
        return OST_OK;
    }
    return message_item(s, m);
}

// Gives one member per call: opens the store on first use, rewinds if asked, then steps until an
// item is a member or the walk ends. Returns 1 with m filled, or 0 for both the end and a failure,
// which last_error tells apart.
int ost_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    arc_status_t* st = h->status;
    // Told before the store is opened: opening it reads the file.
    const bool start = first || arc_listing_at_start(h);
    auto* s = static_cast<ost_state_t*>(h->state);
    if (!s) {
        s = ost_state_create(h->file, &h->ctx);
        if (!s) {
            st->last_error = ARCERR_NO_MEMORY;
            return 0;
        }
        s->failed = st->word;
        const int rc = ost_open_store(s);
        if (rc != OST_OK) {
            ost_state_free(s);
            st->last_error = static_cast<uint32_t>(open_error(rc));
            return 0;
        }
        // The state is attached only after the store opened, so a failed open leaves the handle
        // with none.
        h->state = s;
    }
    if (start) {
        st->last_error = ARCERR_OK;
        // A rewind may come in the middle of a message; without dropping it the new listing would
        // begin with the rest of the old one's members.
        ost_free_message(s->message, s);
        ost_free_folder(s->pending, s);
        s->message = nullptr;
        s->pending = nullptr;
        s->listed = 0;
        s->listing_damaged = false;
        if (ost_walk_start(s) != OST_OK) {
            st->last_error = ARCERR_BAD_FORMAT;
            ost_state_free(s);
            h->state = nullptr;
            return 0;
        }
        // Numbering restarts with the walk, so a second listing gives the same names.
        s->counter = 0;
    }
    int rc;
    const uint64_t before = s->damaged;
    do {
        rc = ost_next_item(s, m);
    } while (rc == OST_UNSUPPORTED || rc == OST_ITEM_DONE);
    const bool damaged = s->damaged != before;
    s->listing_damaged = s->listing_damaged || damaged;
    // A failure becomes damage only if this very step met a bad block, while the clean end below
    // is judged by the whole listing since its start.
    rc = ost_after_damage(rc, damaged);
    if (rc == OST_NO_MORE && s->listing_damaged) rc = OST_BAD_DATA;
    if (rc == OST_OK) {
        remember(s, m);
        return 1;
    }
    // With nothing listed, ost_extract refuses the previous member's record once the listing has
    // ended.
    s->listed = 0;
    if (rc == OST_NO_MORE) return 0;
    st->last_error = static_cast<uint32_t>(listing_error(rc));
    ost_state_free(s);
    h->state = nullptr;
    return 0;
}

void ost_close(arc_handle_t* h) {
    ost_state_free(static_cast<ost_state_t*>(h->state));
    // Cleared so that a later call finds no store instead of a freed one.
    h->state = nullptr;
}

// -- extraction -----------------------------------------------------------------------------

int ost_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    // Extraction depends on what the listing left in the state, so it never opens the store
    // itself.
    if (!h->state) return ARCERR_BAD_HANDLE;
    if (m->kind & ARCKIND_DIR) return ARCERR_OK;
    auto* s = static_cast<ost_state_t*>(h->state);
    ost_message_t* msg = s->message;
    if (!msg || !is_listed_last(s, m)) return ARCERR_BAD_HANDLE;
    progress_t* progress = &h->ctx.progress;
    // Every byte out, then the damage its reading met.
    const auto whole = [](int rc, bool damaged) { return rc == ARCERR_OK && damaged ? ARCERR_BAD_DATA : rc; };
    switch (msg->member_kind) {
        case 0:
        case 1:
        case 2: {
            const uint8_t* p = msg->member_kind == 0 ? msg->body : msg->member_kind == 1 ? msg->html : msg->rtf;
            const uint64_t n = msg->member_kind == 0 ? msg->body_len : msg->member_kind == 1 ? msg->html_len : msg->rtf_len;
            if (!p) return extract_error(OST_BAD_FORMAT);
            return whole(arc_write_charged(out, p, n, progress, 1, &h->ctx), msg->damaged);
        }
        case 3: {
            const ost_attachment_t* a = msg->current;
            if (!a) return extract_error(OST_BAD_FORMAT);
            const bool damaged = msg->damaged || a->damaged;
            if (a->in_memory) {
                if (!a->data) return extract_error(OST_BAD_FORMAT);
                return whole(arc_write_charged(out, a->data, a->data_size, progress, 1, &h->ctx), damaged);
            }
            // Block by block, each inflated whole; the total must be the data.
            ost_node_t* node = a->data_node;
            // Block loading can meet damage of its own, apart from what was seen when the message
            // and attachment were read, so the count is taken again here.
            const uint64_t before = s->damaged;
            uint64_t written = 0;
            for (uint32_t i = 0; i < node->block_count; ++i) {
                const int rc = ost_node_load_block(node, i, s);
                if (rc != OST_OK) return extract_error(ost_after_damage(rc, damaged || s->damaged != before));
                bbuf_t* b = node->cache[i];
                const uint64_t n = bbuf_size(b);
                // The last flag is set with the final block only, and an empty block is passed as
                // a null pointer with length 0.
                const int w = arc_write_charged(out, n ? bbuf_ptr(b, 0, n) : nullptr, n, progress,
                                                i + 1 == node->block_count, &h->ctx);
                if (w != ARCERR_OK) return w;
                written += n;
            }
            // The blocks must add up to exactly the size that was listed. A mismatch shows only
            // after the bytes have gone out, so the output is already written when this fails.
            if (written != a->data_size) return extract_error(ost_after_damage(OST_WRITE_ERROR, damaged));
            return whole(ARCERR_OK, damaged || s->damaged != before);
        }
        default:
            return extract_error(OST_UNSUPPORTED);
    }
}

// Connects the functions above to the format interface; members of the table not named here are
// zero-initialised.
const arc_format_t arc_format_ost = {
    .free = ost_close,
    .next_entry = ost_next_entry,
    .extract = ost_extract,
};
