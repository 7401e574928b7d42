// Folder, message and attachment records (layouts in outlook_records.h).
// Where the two readers take a value differently, the rule says which does
// what (outlook_rules_t::best_effort).
#include "mail/outlook/outlook_records.h"

#include <cstring>
#include <initializer_list>

#include "mail/outlook/outlook_props.h"
#include "util/byte_view.h"

namespace {

using namespace outlook_props;

// The subfolder and contents tables of a folder: its NID with another type.
constexpr uint32_t kHierarchyTable = 0x0D, kContentsTable = 0x0E;
// Folders read above one record: deeper chains (a loop among them) are damage.
constexpr uint32_t kParentChainMax = 64;

void bytes_free(outlook_bytes_t* b, host_ctx_t* ctx) {
    host_free(b->data, ctx);
    *b = {};
}

void node_free(void* node, outlook_source_t* s) {
    if (node) s->ltp->ops->sub_free(s->store, node);
}

// The value's sizes as stored and inflated. The best-effort reader takes
// one it cannot size as absent (both 0).
[[nodiscard]] int value_size(outlook_pc_t* pc, uint16_t id, uint64_t* stored, uint64_t* inflated, outlook_source_t* s) {
    const int rc = outlook_pc_prop_size(pc, id, stored, inflated, s->ltp);
    if (rc == ARCERR_OK || !s->rules->best_effort || !outlook_may_pass_over(s->ctx)) return rc;
    *stored = *inflated = 0;
    return ARCERR_OK;
}

// A value larger than the blocks that hold it cannot be read: refuse it
// before making its buffer (where the family can tell).
[[nodiscard]] int check_held(outlook_pc_t* pc, uint16_t id, uint64_t size, outlook_source_t* s) {
    uint32_t nid = 0;
    if (!s->ops->value_held || outlook_pc_prop_nid(pc, id, &nid, s->ltp) != ARCERR_OK || nid == 0) return ARCERR_OK;
    return s->ops->value_held(s->store, pc->node, nid, size);
}

// Reads a value whole (its inflated size) into a zeroed buffer, keeping the
// count read; absent, or stored larger than limit, leaves it empty.
[[nodiscard]] int read_value(outlook_pc_t* pc, uint16_t id, outlook_bytes_t* out, outlook_source_t* s,
                             uint64_t limit = UINT64_MAX) {
    *out = {};
    uint64_t stored = 0, inflated = 0;
    int rc = value_size(pc, id, &stored, &inflated, s);
    if (rc != ARCERR_OK || stored == 0 || stored > limit) return rc;
    if (inflated > kOutlookMaxHeld) return ARCERR_MEMORY_LIMIT;
    rc = check_held(pc, id, stored, s);
    if (rc != ARCERR_OK) return rc;
    auto* p = static_cast<uint8_t*>(host_calloc(1, inflated ? inflated : 1, s->ctx));
    if (!p) return ARCERR_NO_MEMORY;
    uint64_t count = 0;
    rc = outlook_pc_prop_read(pc, id, p, inflated, &count, s->ltp);
    if (rc != ARCERR_OK) {
        host_free(p, s->ctx);
        return rc;
    }
    *out = {p, count};
    return ARCERR_OK;
}

// A small value taken as a little-endian u32 when it is 1 to max bytes;
// exact asks for 4 bytes read. Left as it was otherwise.
[[nodiscard]] int read_word(outlook_pc_t* pc, uint16_t id, uint32_t max, bool exact, uint32_t* out,
                            outlook_source_t* s) {
    uint64_t stored = 0, inflated = 0;
    int rc = value_size(pc, id, &stored, &inflated, s);
    if (rc != ARCERR_OK || stored < 1 || stored > max) return rc;
    uint8_t b[32] = {};
    uint64_t count = 0;
    rc = outlook_pc_prop_read(pc, id, b, inflated < max ? inflated : max, &count, s->ltp);
    if (rc != ARCERR_OK) return rc;
    if (exact && count != 4) return ARCERR_BAD_FORMAT;
    ByteCursor c(b, sizeof b);
    *out = c.u32le();
    return ARCERR_OK;
}

// The PidTagLtpRowId of every row of the table. The best-effort reader
// leaves 0 for a row it cannot size and reads the cell's own size; the
// strict one fails there and reads up to 8 bytes.
[[nodiscard]] int table_row_ids(outlook_tc_t* tc, uint32_t** ids, uint32_t* count, outlook_source_t* s) {
    const uint32_t rows = tc->rows;
    *count = 0;
    *ids = nullptr;
    if (rows == 0) return ARCERR_OK;
    if (static_cast<uint64_t>(rows) * sizeof(uint32_t) > kOutlookMaxHeld) return ARCERR_MEMORY_LIMIT;
    *ids = static_cast<uint32_t*>(host_calloc(rows, sizeof(uint32_t), s->ctx));
    if (!*ids) return ARCERR_NO_MEMORY;
    const bool best_effort = s->rules->best_effort;
    for (uint32_t r = 0; r < rows; ++r) {
        uint64_t size = 0, got = 0;
        int rc = outlook_tc_cell_size(tc, r, kRowId, &size, s->ltp);
        if (rc != ARCERR_OK && (!best_effort || !outlook_may_pass_over(s->ctx))) return rc;
        if (rc != ARCERR_OK || size < 1 || size > 8) continue;
        uint8_t b[8] = {};
        rc = outlook_tc_cell_read(tc, r, kRowId, b, best_effort ? size : sizeof b, &got, s->ltp);
        if (rc != ARCERR_OK) return rc;
        ByteCursor c(b, sizeof b);
        (*ids)[r] = c.u32le();
    }
    *count = rows;
    return ARCERR_OK;
}

// The row ids of the table in node (a PC's subnode or a node of its own).
[[nodiscard]] int node_row_ids(void* node, uint32_t** ids, uint32_t* count, outlook_source_t* s) {
    outlook_tc_t* tc = nullptr;
    int rc = outlook_tc_open(&tc, node, s->ltp);
    if (rc == ARCERR_OK) rc = table_row_ids(tc, ids, count, s);
    outlook_tc_free(tc, s->ltp);
    return rc;
}

// What the best-effort reader reads of a folder beside its name: its counts
// and, where they say there are any, its subfolder and contents tables. No
// member uses them, but a folder whose tables cannot be read fails.
[[nodiscard]] int folder_tables(outlook_pc_t* pc, uint64_t nid, outlook_source_t* s) {
    uint32_t content_count = 0, unread_count = 0, has_subfolders = 0;
    int rc = read_word(pc, kContentCount, 8, false, &content_count, s);
    if (rc == ARCERR_OK) rc = read_word(pc, kUnreadCount, 8, false, &unread_count, s);
    if (rc == ARCERR_OK) rc = read_word(pc, kSubfolders, 8, false, &has_subfolders, s);
    for (const uint32_t type : {kHierarchyTable, kContentsTable}) {
        const bool wanted = type == kHierarchyTable ? static_cast<uint8_t>(has_subfolders) == 1 : content_count != 0;
        if (rc != ARCERR_OK || !wanted) continue;
        void* node = nullptr;
        uint32_t* ids = nullptr;
        uint32_t count = 0;
        rc = s->ops->node_open(s->store, (nid & ~0x1Full) | type, &node);
        if (rc == ARCERR_OK) rc = node_row_ids(node, &ids, &count, s);
        host_free(ids, s->ctx);
        node_free(node, s);
    }
    return rc;
}

}  // namespace

int outlook_read_folder(outlook_folder_t** out, uint64_t nid, bool chain, uint32_t depth, outlook_source_t* s) {
    *out = nullptr;
    if (chain && depth >= kParentChainMax) return ARCERR_BAD_FORMAT;
    auto* f = static_cast<outlook_folder_t*>(host_calloc(1, sizeof(outlook_folder_t), s->ctx));
    if (!f) return ARCERR_NO_MEMORY;
    f->nid = nid;
    void* node = nullptr;
    outlook_pc_t* pc = nullptr;
    int rc = s->ops->node_open(s->store, nid, &node);
    if (rc == ARCERR_OK) rc = outlook_pc_open(&pc, node, s->ltp);
    if (rc == ARCERR_OK) rc = read_value(pc, kDisplayName, &f->name, s, s->rules->name_max);
    if (rc == ARCERR_OK && s->rules->best_effort) rc = folder_tables(pc, nid, s);
    outlook_pc_free(pc, s->ltp);
    node_free(node, s);
    if (rc == ARCERR_OK) rc = s->ops->parent(s->store, nid, &f->parent);
    if (rc == ARCERR_OK && chain && f->parent != 0 && f->parent != nid)
        rc = outlook_read_folder(&f->above, f->parent, true, depth + 1, s);
    if (rc != ARCERR_OK) {
        outlook_free_folder(f, s);
        return rc;
    }
    *out = f;
    return ARCERR_OK;
}

void outlook_free_folder(outlook_folder_t* f, outlook_source_t* s) {
    while (f) {
        outlook_folder_t* above = f->above;
        bytes_free(&f->name, s->ctx);
        host_free(f, s->ctx);
        f = above;
    }
}

int outlook_read_message(outlook_message_t** out, uint64_t nid, outlook_source_t* s) {
    *out = nullptr;
    auto* msg = static_cast<outlook_message_t*>(host_calloc(1, sizeof(outlook_message_t), s->ctx));
    if (!msg) return ARCERR_NO_MEMORY;
    msg->nid = nid;
    const uint64_t before = s->ops->damaged(s->store);
    outlook_pc_t* pc = nullptr;
    int rc = s->ops->node_open(s->store, nid, &msg->node);
    if (rc == ARCERR_OK) rc = outlook_pc_open(&pc, msg->node, s->ltp);
    if (rc == ARCERR_OK) rc = read_value(pc, kMessageClass, &msg->message_class, s);
    if (rc == ARCERR_OK && !msg->message_class.data) rc = ARCERR_BAD_FORMAT;
    // The strict reader takes the flags only as the 4 bytes they are.
    if (rc == ARCERR_OK) rc = read_word(pc, kMessageFlags, 8, !s->rules->best_effort, &msg->flags, s);
    if (rc == ARCERR_OK) rc = read_value(pc, kSubject, &msg->subject, s);
    if (rc == ARCERR_OK) rc = read_value(pc, kSender, &msg->sender, s);
    if (rc == ARCERR_OK) rc = read_value(pc, kBody, &msg->body, s);
    if (rc == ARCERR_OK) rc = read_value(pc, kRtf, &msg->rtf, s);
    if (rc == ARCERR_OK) rc = read_value(pc, kHtml, &msg->html, s);
    outlook_pc_free(pc, s->ltp);
    if (rc == ARCERR_OK && (msg->flags & kHasAttachments)) {
        void* table = nullptr;
        rc = s->ltp->ops->sub_open(s->store, msg->node, kAttachmentTable, &table);
        if (rc == ARCERR_OK) rc = node_row_ids(table, &msg->attachments, &msg->attachment_count, s);
        node_free(table, s);
    }
    if (rc == ARCERR_OK) rc = s->ops->parent(s->store, nid, &msg->parent);
    msg->damaged = s->ops->damaged(s->store) != before;
    if (rc != ARCERR_OK) {
        outlook_free_message(msg, s);
        return rc;
    }
    *out = msg;
    return ARCERR_OK;
}

void outlook_free_message(outlook_message_t* msg, outlook_source_t* s) {
    if (!msg) return;
    for (outlook_bytes_t* b : {&msg->message_class, &msg->subject, &msg->sender, &msg->body, &msg->html, &msg->rtf})
        bytes_free(b, s->ctx);
    host_free(msg->attachments, s->ctx);
    node_free(msg->node, s);
    host_free(msg, s->ctx);
}

int outlook_read_attachment(outlook_attachment_t** out, outlook_message_t* msg, uint32_t row, outlook_source_t* s) {
    *out = nullptr;
    if (row >= msg->attachment_count) return ARCERR_BAD_HANDLE;
    auto* a = static_cast<outlook_attachment_t*>(host_calloc(1, sizeof(outlook_attachment_t), s->ctx));
    if (!a) return ARCERR_NO_MEMORY;
    const uint32_t max = s->rules->attach_word_max;
    const uint64_t before = s->ops->damaged(s->store);
    void* node = nullptr;
    outlook_pc_t* pc = nullptr;
    int rc = s->ltp->ops->sub_open(s->store, msg->node, msg->attachments[row], &node);
    if (rc == ARCERR_OK) rc = outlook_pc_open(&pc, node, s->ltp);
    if (rc == ARCERR_OK) rc = read_word(pc, kAttachSize, max, false, &a->size, s);
    if (rc == ARCERR_OK) rc = read_word(pc, kAttachMethod, max, false, &a->method, s);
    if (rc == ARCERR_OK) rc = read_word(pc, kAttachNumber, max, false, &a->number, s);
    if (rc == ARCERR_OK) rc = read_value(pc, kAttachLongName, &a->long_name, s);
    uint64_t stored = 0, inflated = 0;
    if (rc == ARCERR_OK) rc = value_size(pc, kAttachData, &stored, &inflated, s);
    if (rc == ARCERR_OK && stored == 0) {
        // No data: an embedded message or a reference. The strict reader
        // passes it over; to the other it is an empty attachment.
        if (!s->rules->best_effort) rc = ARCERR_UNSUPPORTED_SPECIAL;
    } else if (rc == ARCERR_OK && stored <= kInMemoryMax) {
        outlook_bytes_t data{};
        rc = read_value(pc, kAttachData, &data, s);
        a->data = data.data;
        a->data_size = data.len;
    } else if (rc == ARCERR_OK) {
        uint32_t nid = 0;
        rc = outlook_pc_prop_nid(pc, kAttachData, &nid, s->ltp);
        if (rc == ARCERR_OK) rc = s->ltp->ops->sub_open(s->store, node, nid, &a->data_node);
        // The complete data, inflated, is the member.
        if (rc == ARCERR_OK) s->ltp->ops->sizes(a->data_node, &stored, &a->data_size);
    }
    outlook_pc_free(pc, s->ltp);
    // The data node keeps its own block list: the node above it can go.
    node_free(node, s);
    a->damaged = s->ops->damaged(s->store) != before;
    if (rc != ARCERR_OK) {
        outlook_free_attachment(a, s);
        return rc;
    }
    *out = a;
    return ARCERR_OK;
}

void outlook_free_attachment(outlook_attachment_t* a, outlook_source_t* s) {
    if (!a) return;
    bytes_free(&a->long_name, s->ctx);
    host_free(a->data, s->ctx);
    node_free(a->data_node, s);
    host_free(a, s->ctx);
}
