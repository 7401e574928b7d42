// Folder, message and attachment records of a store with 512-byte pages.
//
//   folder      PC: PidTagDisplayName 0x3001, PidTagContentCount 0x3602,
//               PidTagContentUnreadCount 0x3603, PidTagSubfolders 0x360A;
//               its hierarchy table (NID type 0x0D) and contents table
//               (type 0x0E) list the rows' PidTagLtpRowId 0x67F2.
//   message     PC: PidTagMessageClass 0x001A, PidTagMessageFlags 0x0E07
//               (0x10: has attachments), PidTagSubject 0x0037,
//               PidTagSentRepresentingName 0x0042, PidTagBody 0x1000,
//               PidTagRtfCompressed 0x1009, PidTagHtml 0x1013; subnode 0x671
//               is the attachment table.
//   attachment  a subnode of the message with a PC: PidTagAttachSize 0x0E20,
//               PidTagAttachMethod 0x3705, PidTagAttachNumber 0x0E21,
//               PidTagAttachLongFilename 0x3707, PidTagAttachDataBinary 0x3701.
#include <cstring>

#include "mail/outlook/outlook_props.h"
#include "mail/pst/pst.h"
#include "util/byte_view.h"

namespace {

using namespace outlook_props;

void bytes_free(pst_bytes_t* b, host_ctx_t* ctx) {
    host_free(b->data, ctx);
    b->data = nullptr;
    b->len = 0;
}

// A value larger than the blocks that hold it cannot be read: refuse it
// before making its buffer.
int check_subnode_value(outlook_pc_t* pc, uint16_t id, uint64_t size, pst_store_t* s) {
    // A failed lookup or a nid of 0 means there is no subnode to measure, so the check passes and
    // the read that follows gives its own answer.
    uint32_t nid = 0;
    if (outlook_pc_prop_nid(pc, id, &nid, &s->ltp) != PST_OK || nid == 0) return PST_OK;
    pst_node_t* sub = pst_subnode_open(static_cast<pst_node_t*>(pc->node), nid, s);
    if (!sub) return PST_BAD_FORMAT;
    uint64_t held = 0;
    // The blocks' byte counts bound what the value can really hold: with blocks of 8000 and 1500
    // bytes, a claimed size of 10000 exceeds 9500 and is refused.
    for (uint32_t i = 0; i < sub->block_count; ++i) held += sub->blocks[i].cb;
    pst_node_free(sub, s);
    return size <= held ? PST_OK : PST_BAD_FORMAT;
}

// The property's size as stored; 0 when it is absent or cannot be read,
// which this reader takes as absent.
uint64_t prop_size(outlook_pc_t* pc, uint16_t id, pst_store_t* s) {
    uint64_t stored = 0, inflated = 0;
    return outlook_pc_prop_size(pc, id, &stored, &inflated, &s->ltp) == PST_OK ? stored : 0;
}

// Reads a property whole into a zeroed buffer; absent leaves it empty.
int read_whole(outlook_pc_t* pc, uint16_t id, pst_bytes_t* out, pst_store_t* s) {
    const uint64_t size = prop_size(pc, id, s);
    // Nothing is written to out here, so the caller must pass a zeroed pst_bytes_t for an absent
    // property to read as empty.
    if (size == 0) return PST_OK;
    if (size > PST_MAX_WHOLE) return PST_MEMORY_LIMIT;
    int rc = check_subnode_value(pc, id, size, s);
    if (rc != PST_OK) return rc;
    auto* p = static_cast<uint8_t*>(host_calloc(1, size, s->ctx));
    if (!p) return PST_NO_MEMORY;
    uint64_t count = 0;
    rc = outlook_pc_prop_read(pc, id, p, size, &count, &s->ltp);
    if (rc != PST_OK) {
        host_free(p, s->ctx);
        return rc;
    }
    // The buffer passes to out only after a good read; on every failure above, out is unchanged
    // and owns nothing.
    out->data = p;
    out->len = size;
    return PST_OK;
}

// A small fixed value taken as a little-endian u32, when its size is 1 to max.
int read_word(outlook_pc_t* pc, uint16_t id, uint32_t max, uint32_t* out, pst_store_t* s) {
    const uint64_t size = prop_size(pc, id, s);
    // A size outside the range is not an error: *out keeps its earlier value, so callers start it
    // at zero.
    if (size < 1 || size > max) return PST_OK;
    // The zero fill widens short values: the two bytes 34 12 come out as 0x1234. Of an 8-byte
    // value only the low four bytes are taken. The buffer's 32 bytes are also the upper limit for
    // max.
    uint8_t b[32] = {};
    uint64_t count = 0;
    const int rc = outlook_pc_prop_read(pc, id, b, size, &count, &s->ltp);
    ByteCursor c(b, sizeof b);
    if (rc == PST_OK) *out = c.u32le();
    return rc;
}

// The PidTagLtpRowId of every row of the table node nid (or of tc).
int table_row_ids(outlook_tc_t* tc, uint32_t** ids, uint32_t* count, pst_store_t* s) {
    const uint32_t rows = tc->rows;
    *count = 0;
    *ids = nullptr;
    if (rows == 0) return PST_OK;
    // The product is formed in 64 bits: 0x40000000 rows of 4 bytes would wrap to 0 in 32 bits and
    // pass the limit.
    if (static_cast<uint64_t>(rows) * sizeof(uint32_t) > PST_MAX_WHOLE) return PST_MEMORY_LIMIT;
    *ids = static_cast<uint32_t*>(host_calloc(rows, sizeof(uint32_t), s->ctx));
    if (!*ids) return PST_NO_MEMORY;
    *count = rows;
    for (uint32_t r = 0; r < rows; ++r) {
        uint64_t size = 0, got = 0;
        // A row without a usable id is skipped but keeps its slot, which stays 0 from the calloc.
        // Index r therefore still matches the table's row: three rows with the middle one unusable
        // give {a, 0, c} and a count of 3.
        if (outlook_tc_cell_size(tc, r, kRowId, &size, &s->ltp) != PST_OK || size < 1 || size > 8) continue;
        uint8_t b[8] = {};
        const int rc = outlook_tc_cell_read(tc, r, kRowId, b, size, &got, &s->ltp);
        // The array is left in *ids on this failure. Both callers point ids at a field of their
        // record, and freeing that record releases it.
        if (rc != PST_OK) return rc;
        ByteCursor c(b, sizeof b);
        (*ids)[r] = c.u32le();
    }
    return PST_OK;
}

int folder_table(uint64_t folder_nid, uint32_t type, uint32_t** ids, uint32_t* count, pst_store_t* s) {
    pst_node_t* node = nullptr;
    // The low five bits of a nid are its type, so swapping them gives the folder's sibling table:
    // 0x122 becomes 0x12D for the hierarchy table and 0x12E for the contents table.
    int rc = pst_node_open(&node, (folder_nid & ~0x1Full) | type, s);
    if (rc != PST_OK) return rc;
    outlook_tc_t* tc = nullptr;
    rc = outlook_tc_open(&tc, node, &s->ltp);
    if (rc == PST_OK) rc = table_row_ids(tc, ids, count, s);
    outlook_tc_free(tc, &s->ltp);
    pst_node_free(node, s);
    return rc;
}

}  // namespace

// The steps are chained through rc: after the first failure the remaining reads are skipped, the
// cleanup still runs, and the partly filled record is freed while *out stays null. On success the
// caller owns the record and releases it with pst_free_folder.
int pst_read_folder(pst_folder_t** out, uint64_t nid, pst_store_t* s) {
    *out = nullptr;
    auto* f = static_cast<pst_folder_t*>(host_calloc(1, sizeof(pst_folder_t), s->ctx));
    if (!f) return PST_NO_MEMORY;
    f->nid = nid;
    pst_node_t* node = nullptr;
    outlook_pc_t* pc = nullptr;
    int rc = pst_node_open(&node, nid, s);
    if (rc == PST_OK) rc = outlook_pc_open(&pc, node, &s->ltp);
    if (rc == PST_OK) {
        const uint64_t size = prop_size(pc, kDisplayName, s);
        // A name longer than 65535 bytes is passed over, leaving it empty, instead of failing the
        // whole folder.
        if (size >= 1 && size <= 65535) rc = read_whole(pc, kDisplayName, &f->name, s);
    }
    if (rc == PST_OK) rc = read_word(pc, kContentCount, 8, &f->content_count, s);
    if (rc == PST_OK) rc = read_word(pc, kUnreadCount, 8, &f->unread_count, s);
    uint32_t sub = 0;
    if (rc == PST_OK) rc = read_word(pc, kSubfolders, 8, &sub, s);
    f->has_subfolders = static_cast<uint8_t>(sub);
    if (rc == PST_OK && f->has_subfolders == 1) rc = folder_table(nid, 0x0D, &f->subfolders, &f->subfolder_count, s);
    // The stored content_count only decides whether the table is opened. message_count comes from
    // the table's rows and is the length of messages, so loops must use it, as the two can differ.
    if (rc == PST_OK && f->content_count != 0) rc = folder_table(nid, 0x0E, &f->messages, &f->message_count, s);
    if (rc == PST_OK) f->parent = node->parent;
    // The property context refers to the node it was opened on, so it is freed first. node->parent
    // has to be copied before this point.
    outlook_pc_free(pc, &s->ltp);
    pst_node_free(node, s);
    if (rc != PST_OK) {
        pst_free_folder(f, s);
        return rc;
    }
    *out = f;
    return PST_OK;
}

// Also takes a half-built record from pst_read_folder: fields not reached are still zero from its
// calloc.
void pst_free_folder(pst_folder_t* f, pst_store_t* s) {
    if (!f) return;
    bytes_free(&f->name, s->ctx);
    host_free(f->subfolders, s->ctx);
    host_free(f->messages, s->ctx);
    host_free(f, s->ctx);
}

int pst_read_message(pst_message_t** out, uint64_t nid, pst_store_t* s) {
    *out = nullptr;
    auto* msg = static_cast<pst_message_t*>(host_calloc(1, sizeof(pst_message_t), s->ctx));
    if (!msg) return PST_NO_MEMORY;
    msg->nid = nid;
    pst_node_t* node = nullptr;
    outlook_pc_t* pc = nullptr;
    int rc = pst_node_open(&node, nid, s);
    if (rc == PST_OK) rc = outlook_pc_open(&pc, node, &s->ltp);
    if (rc == PST_OK) rc = read_whole(pc, kMessageClass, &msg->message_class, s);
    // The message class is the one property a message must have. The others may be absent and then
    // stay empty or zero.
    if (rc == PST_OK && msg->message_class.len == 0) rc = PST_BAD_FORMAT;
    if (rc == PST_OK) rc = read_word(pc, kMessageFlags, 8, &msg->flags, s);
    if (rc == PST_OK) rc = read_whole(pc, kSubject, &msg->subject, s);
    if (rc == PST_OK) rc = read_whole(pc, kSender, &msg->sender, s);
    if (rc == PST_OK) rc = read_whole(pc, kBody, &msg->body, s);
    if (rc == PST_OK) rc = read_whole(pc, kRtf, &msg->rtf, s);
    if (rc == PST_OK) rc = read_whole(pc, kHtml, &msg->html, s);
    // Without the flag, attachments stays null with a count of 0, and pst_message_attachment
    // refuses any row. With it, a table that cannot be opened fails the whole message.
    if (rc == PST_OK && (msg->flags & kHasAttachments)) {
        pst_node_t* table = pst_subnode_open(node, kAttachmentTable, s);
        outlook_tc_t* tc = nullptr;
        rc = table ? outlook_tc_open(&tc, table, &s->ltp) : PST_BAD_FORMAT;
        if (rc == PST_OK) rc = table_row_ids(tc, &msg->attachments, &msg->attachment_count, s);
        outlook_tc_free(tc, &s->ltp);
        pst_node_free(table, s);
    }
    if (rc == PST_OK) msg->parent = node->parent;
    outlook_pc_free(pc, &s->ltp);
    pst_node_free(node, s);
    if (rc != PST_OK) {
        pst_free_message(msg, s);
        return rc;
    }
    *out = msg;
    return PST_OK;
}

void pst_free_message(pst_message_t* msg, pst_store_t* s) {
    if (!msg) return;
    bytes_free(&msg->message_class, s->ctx);
    bytes_free(&msg->subject, s->ctx);
    bytes_free(&msg->sender, s->ctx);
    bytes_free(&msg->body, s->ctx);
    bytes_free(&msg->html, s->ctx);
    bytes_free(&msg->rtf, s->ctx);
    host_free(msg->attachments, s->ctx);
    host_free(msg, s->ctx);
}

int pst_read_attachment(pst_attachment_t** out, uint64_t message_nid, uint64_t attach_nid, pst_store_t* s) {
    *out = nullptr;
    auto* a = static_cast<pst_attachment_t*>(host_calloc(1, sizeof(pst_attachment_t), s->ctx));
    if (!a) return PST_NO_MEMORY;
    outlook_pc_t* pc = nullptr;
    int rc = pst_node_open(&a->message_node, message_nid, s);
    if (rc == PST_OK) {
        a->attach_node = pst_subnode_open(a->message_node, attach_nid, s);
        if (!a->attach_node) rc = PST_BAD_FORMAT;
    }
    if (rc == PST_OK) rc = outlook_pc_open(&pc, a->attach_node, &s->ltp);
    if (rc == PST_OK) rc = read_word(pc, kAttachSize, 32, &a->size, s);
    if (rc == PST_OK) rc = read_word(pc, kAttachMethod, 32, &a->method, s);
    if (rc == PST_OK) rc = read_word(pc, kAttachNumber, 32, &a->number, s);
    if (rc == PST_OK) rc = read_whole(pc, kAttachLongName, &a->long_name, s);
    if (rc == PST_OK) {
        a->data_size = prop_size(pc, kAttachData, s);
        // Data up to kInMemoryMax is copied into the record, and larger data stays in the store
        // behind data_node. A size of 0, which also stands for absent data, takes neither branch.
        if (a->data_size > 0 && a->data_size <= kInMemoryMax) {
            pst_bytes_t data{};
            rc = read_whole(pc, kAttachData, &data, s);
            // The length is already in data_size, so only the pointer is kept; it is null if the
            // read failed.
            a->data = data.data;
        } else if (a->data_size > kInMemoryMax) {
            uint32_t nid = 0;
            // Data this large must sit in a subnode of its own, since pst_attachment_read fetches
            // it piecewise from there.
            const bool held = outlook_pc_prop_nid(pc, kAttachData, &nid, &s->ltp) == PST_OK && nid;
            a->data_node = held ? pst_subnode_open(a->attach_node, nid, s) : nullptr;
            if (!a->data_node) rc = PST_BAD_FORMAT;
        }
    }
    outlook_pc_free(pc, &s->ltp);
    // The data node keeps its own block list: the nodes above it can go.
    pst_node_free(a->attach_node, s);
    pst_node_free(a->message_node, s);
    // pst_free_attachment frees these two fields as well, so they must be cleared or the failure
    // path below would free them twice.
    a->attach_node = a->message_node = nullptr;
    if (rc != PST_OK) {
        pst_free_attachment(a, s);
        return rc;
    }
    *out = a;
    return PST_OK;
}

int pst_message_attachment(pst_message_t* msg, uint32_t row, pst_attachment_t** out, pst_store_t* s) {
    *out = nullptr;
    if (row >= msg->attachment_count) return PST_BAD_ARGUMENT;
    // A slot left at 0 by table_row_ids is passed on as it is, so the outcome for such a row
    // depends on the subnode lookup.
    return pst_read_attachment(out, msg->nid, msg->attachments[row], s);
}

int pst_attachment_read(pst_attachment_t* a, uint8_t* out, uint64_t offset, uint64_t n, pst_store_t* s) {
    if (!a || !s) return PST_BAD_ARGUMENT;
    // Comparing with the space left avoids a wrapping sum: with data_size 100 and offset 40, n may
    // be at most 60, while offset + n for the largest u64 would wrap to 39 and pass.
    if (offset > a->data_size || n > a->data_size - offset) return PST_BAD_ARGUMENT;
    if (a->data) {
        memcpy(out, a->data + offset, n);
        return PST_OK;
    }
    if (a->data_node) return pst_node_read(a->data_node, out, offset, n, s);
    return PST_BAD_FORMAT;
}

// The store must still be open here, because data_node outlives pst_read_attachment and is
// released through it.
void pst_free_attachment(pst_attachment_t* a, pst_store_t* s) {
    if (!a) return;
    bytes_free(&a->long_name, s->ctx);
    host_free(a->data, s->ctx);
    pst_node_free(a->data_node, s);
    pst_node_free(a->attach_node, s);
    pst_node_free(a->message_node, s);
    host_free(a, s->ctx);
}
