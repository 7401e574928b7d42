// The messaging layer's state of one handle (h->state), shared by its
// listing (outlook_listing.cpp) and its names (outlook_names.cpp).
#pragma once

#include <cstdint>

#include "mail/outlook/outlook_records.h"

// A folder path already built in this listing (the path form of names).
struct outlook_path_entry_t {
    uint64_t nid;
    uint32_t len;
    uint8_t* bytes;
};

struct outlook_reader_t {
    const outlook_family_t* family;
    outlook_source_t src;
    bool unicode;
    // The message whose members the listing is giving, the folders above it
    // (offline form of names), and its next item: 0 to 2 the bodies, 3 the
    // attachments from attachment_cursor on.
    outlook_message_t* message;
    outlook_folder_t* chain;
    uint32_t item;
    uint32_t attachment_cursor;
    // The attachment listed last, in row attachment_row of the message:
    // its extraction takes it as read (its data may be inflated already).
    outlook_attachment_t* attachment;
    uint32_t attachment_row;
    // The number in names: listing steps (512-byte pages) or message
    // members given (offline).
    uint32_t counter;
    outlook_path_entry_t* paths;  // sorted by NID
    uint32_t path_count, path_capacity;
    bool listing_damaged;  // a block the listing read failed its check
    // The fuzz build's store opened past a failed check (core/fuzz_mode.h):
    // each listing ends with the damage. Never set elsewhere, where such a
    // store does not open.
    bool opened_damaged;
    host_ctx_t* ctx;
};

// The name of a folder's directory member: nid's path (path form), or the
// path of chain, the folder's record with those above it (offline form).
[[nodiscard]] int outlook_folder_name(outlook_reader_t* r, uint64_t nid, const outlook_folder_t* chain,
                                      arc_member_t* m);
// The name of a member of the message (of attachment a when given), with
// the reader's counter as it stands.
[[nodiscard]] int outlook_message_name(outlook_reader_t* r, const outlook_message_t* msg,
                                       const outlook_attachment_t* a, arc_member_t* m);
// Forgets the folder paths built so far.
void outlook_names_reset(outlook_reader_t* r);
