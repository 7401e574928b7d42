// The messaging layer of both Outlook store families: folders, messages and
// attachments read through the heap layer (outlook_ltp.h), the members they
// make and their names, the listing step and extraction. It sits over each
// family's own node database (mail/pst/ for 512-byte pages, mail/ost/ for
// 4 KiB pages and zlib blocks) as a pager sits over any file system: a
// family lends it the few operations of outlook_store_ops_t and says in
// outlook_rules_t how its reader takes what it finds.
//
// The folder's files (each family's entry is its row: pst_format.cpp,
// ost_format.cpp, made by outlook_format below), and where each check is made:
//
//   outlook_store.h      this map; what a family lends the layers, its rules,
//                        the row template
//   outlook_codes.h      the codes every layer answers, and damage's rule
//                        (outlook_after_damage)
//   outlook_listing.cpp  the listing step over the NBT walk, extraction (a
//                        member's bytes against the size its record gives;
//                        damage met on the way told after the bytes)
//   outlook_reader.h     the handle's state: the current message, its next
//                        item, the folder paths built so far
//   outlook_records.h,   folder, message and attachment records: property
//   outlook_records.cpp  types and sizes as each family's rule takes them,
//                        values held under kOutlookMaxHeld
//   outlook_names.cpp    member names in either family's form (depth and
//                        length bounded)
//   outlook_props.h      the property tags and node ids read
//   outlook_ltp.h,       the heap layer (layouts in outlook_ltp.h): HNHDR
//   outlook_ltp.cpp      and client signatures, each heap item inside its
//                        block's page map, BTH headers, levels and record
//                        sizes, no heap item entered twice, PC and TC records
//                        and row matrices inside what their node holds
//   outlook_map.h,       the in-memory maps of B-trees and subnode trees (a
//   outlook_map.cpp      full map node is damage), the visited set that stops
//                        a page or block met twice, block arrays' growth
//   outlook_crc.h        the CRC of pages, blocks and the header
//
// A member is found again from its record alone: its data offset is the
// message's NID, its per-format value the item (0 plain, 1 HTML, 2 RTF
// body; 3 + 256 x row an attachment). So members extract in any order,
// before, during and after a listing, as core/format.h allows.
//
// A data block whose trailer CRC fails is read all the same (the store
// counts it): a member whose reading met one answers the damage code after
// its bytes, a failure that follows one is that damage, and a listing that
// met one ends with the damage code after its last member.
#pragma once

#include <cstdint>

#include "core/format.h"
#include "mail/outlook/outlook_ltp.h"

// What a family's node database lends the messaging layer. A store and a
// node are the family's own records, passed through untouched; a node is
// freed by the heap layer's sub_free (outlook_node_ops_t).
struct outlook_store_ops_t {
    // Reads the header and loads the B-trees; *store is the family's store.
    // words are the handle's status words the store may keep a note in.
    int (*open)(host_file_t* file, host_ctx_t* ctx, uint32_t* words, void** store);
    void (*close)(void* store);
    // The heap layer's view of the store.
    outlook_ltp_t* (*ltp)(void* store);
    // Blocks read so far whose trailer disagreed with their bytes.
    uint64_t (*damaged)(const void* store);
    // Whether text is UTF-16LE (else WINDOWS-1252).
    bool (*unicode)(const void* store);
    // Sets the walk at node nid; ARCERR_BAD_FORMAT when the NBT lacks it.
    int (*walk_start)(void* store, uint64_t nid);
    // The next NID of the walk; 0 at its end.
    uint64_t (*walk_next)(void* store);
    // Opens node nid as the NBT gives it.
    int (*node_open)(void* store, uint64_t nid, void** node);
    // The parent NID the NBT gives nid; ARCERR_BAD_FORMAT when it has none.
    int (*parent)(void* store, uint64_t nid, uint64_t* parent);
    // Whether the subnode nid of node holds size bytes in its blocks as
    // stored; null where blocks are compressed and that says nothing.
    int (*value_held)(void* store, void* node, uint32_t nid, uint64_t size);
    // The next piece of a data node's bytes to write out: *at is the
    // family's own cursor (0 at the start), scratch holds kOutlookStep bytes
    // a piece may be read into, *p and *n the piece, *last set on the last
    // one. A call after the last gives none and sets *done.
    int (*data_next)(void* store, void* node, uint64_t size, uint64_t* at, uint8_t* scratch, const uint8_t** p,
                     uint64_t* n, bool* last, bool* done);
};

// The bytes one piece of writing holds at most, where a family writes in steps.
inline constexpr uint64_t kOutlookStep = 4096;

// How a family's reader takes what it finds (where the two differ).
struct outlook_rules_t {
    // The 512-byte-page reader reads best effort: a value it cannot size is
    // absent, a table row it cannot size has row id 0, an attachment it
    // cannot read is passed over, and a folder's counts and tables are read
    // (and fail it) though no member uses them. The offline store's reader is
    // strict: those fail, and the message flags must be 4 bytes.
    bool best_effort;
    // The 512-byte-page reader lists IPM.Note and IPM.Post messages only,
    // with an empty member for one without a body, attachments stored by
    // value only, and no member for the root folder; it counts every
    // listing step in names. The offline store's reader lists every message,
    // every attachment with data, the root folder, an RTF body with unpacked
    // size 0, and counts message members only.
    bool notes_only;
    // Names: the store's own text with the whole folder path (512-byte
    // pages), or UTF-16LE with 16 levels and 200 units a field (offline).
    bool path_names;
    // A folder name longer than this is left out of the record.
    uint64_t name_max;
    // A small attachment value (size, method, number) is taken as a u32 when
    // it is 1 to this many bytes.
    uint32_t attach_word_max;
    // Bodies and attachments held in memory are written in steps of
    // kOutlookStep bytes, or in one write.
    bool write_in_steps;
};

// One family: its operations and rules.
struct outlook_family_t {
    const outlook_store_ops_t* ops;
    outlook_rules_t rules;
};

// The listing step, extraction and free of a family's row (core/format.h):
// the state in h->state is the layer's, made by the first listing step or
// extraction that needs it.
int outlook_next_entry(arc_handle_t* h, arc_member_t* m, int first, const outlook_family_t* family);
int outlook_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out, const outlook_family_t* family);
void outlook_free(arc_handle_t* h);

// The row of a family (core/format.h).
template <const outlook_family_t* F>
int outlook_next_entry_of(arc_handle_t* h, arc_member_t* m, int first) {
    return outlook_next_entry(h, m, first, F);
}
template <const outlook_family_t* F>
int outlook_extract_of(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    return outlook_extract(h, m, out, F);
}
template <const outlook_family_t* F>
inline constexpr arc_format_t outlook_format = {
    .free = outlook_free,
    .next_entry = outlook_next_entry_of<F>,
    .extract = outlook_extract_of<F>,
};
