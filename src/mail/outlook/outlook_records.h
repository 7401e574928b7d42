// Folder, message and attachment records of both store families, read
// through the heap layer over the family's nodes (outlook_store.h).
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
#pragma once

#include <cstdint>

#include "mail/outlook/outlook_store.h"

// A store as the records see it.
struct outlook_source_t {
    const outlook_store_ops_t* ops;
    const outlook_rules_t* rules;
    void* store;
    outlook_ltp_t* ltp;
    host_ctx_t* ctx;
};

struct outlook_bytes_t {
    uint8_t* data;
    uint64_t len;
};

struct outlook_folder_t {
    uint64_t nid, parent;
    outlook_bytes_t name;
    outlook_folder_t* above;  // the parent's record, when the chain was read
};

struct outlook_message_t {
    uint64_t nid, parent;
    void* node;  // kept open: its attachments are its subnodes
    outlook_bytes_t message_class, subject, sender, body, html, rtf;
    uint32_t flags;
    uint32_t attachment_count;
    uint32_t* attachments;  // the attachment table's row ids
    bool damaged;           // a block read for it failed its check
};

struct outlook_attachment_t {
    uint32_t size, method, number;
    outlook_bytes_t long_name;
    uint64_t data_size;
    uint8_t* data;    // data_size bytes when held in memory
    void* data_node;  // else the subnode holding them
    bool damaged;     // a block read for it failed its check
};

// A folder; with chain, its parents' records above it too, through at most
// 64 levels (more is a loop: ARCERR_BAD_FORMAT). depth counts the levels
// already read below it.
[[nodiscard]] int outlook_read_folder(outlook_folder_t** out, uint64_t nid, bool chain, uint32_t depth,
                                      outlook_source_t* s);
// Frees the folder and the records above it.
void outlook_free_folder(outlook_folder_t* f, outlook_source_t* s);
[[nodiscard]] int outlook_read_message(outlook_message_t** out, uint64_t nid, outlook_source_t* s);
void outlook_free_message(outlook_message_t* msg, outlook_source_t* s);
// The attachment in row of the message's attachment table; a row the table
// lacks is ARCERR_BAD_HANDLE. The strict reader answers
// ARCERR_UNSUPPORTED_SPECIAL for one without data (an embedded message, a link).
[[nodiscard]] int outlook_read_attachment(outlook_attachment_t** out, outlook_message_t* msg, uint32_t row,
                                          outlook_source_t* s);
void outlook_free_attachment(outlook_attachment_t* a, outlook_source_t* s);
