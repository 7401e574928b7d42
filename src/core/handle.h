// The archive handle and its member record: one open container, the type
// found for it, the per-type state its reader keeps, the status that carries
// the listing position between calls, and the one member record every lister
// fills in turn.
#pragma once

#include <cstdint>

#include "host/host_ctx.h"

struct arc_handle_t;
struct arc_format_t;
struct arc_pe_ops_t;

#pragma pack(push, 1)
// A name the format converted, with the name of its charset; len 0 = none.
struct arc_name_ref_t {
    const char* name;
    uint32_t len;
    const char* charset;
};
#pragma pack(pop)

enum : uint32_t { ARC_NAME_MAX = 1024 };

struct arc_member_t {
    char name[ARC_NAME_MAX];  // NUL-terminated, at most 1023 bytes
    uint64_t size;            // unpacked
    uint64_t packed;
    uint64_t kind;            // ARCKIND_ bits
    uint64_t offset;          // where the member's data or header lies; per format
    uint64_t crc;             // stored checksum, 0 when none
    uint32_t flags;           // ARCFLAG_ bits
    uint64_t fmt_value;       // a word of the format's own
    uint64_t index;           // 0-based position in the listing
    arc_handle_t* owner;
    arc_name_ref_t converted;
    void* prestate;           // the format's per-member record; survives clearing
};

// A copy of a member record in the handle's cached list.
struct arc_member_node_t {
    arc_member_t member;
    arc_member_node_t* next;
};

// Where a reader keeps its state: handle->state, the one place for anything
// that holds memory. What a reader holds for an open container (its parsed
// headers and directory, the listing cursor, open decoders, what a solid
// extraction carries from one member to the next) hangs there: made by the
// row's create at open, or by the lister when arc_listing_at_start says a
// listing begins; freed by the row's free (format.h), which clears the
// pointer. Anything still set after free is released by the frame with
// host_free. The other slots:
//
//   member->prestate      the per-member record of the types whose row has a
//                         prestate_create (ZIP, CHM, WIM, PDF, ISO):
//                         made at open, freed by the row's prestate_free at
//                         close; it survives the clearing of the member.
//   status->counter,      small per-format words that need no freeing (an
//   status->word[2]       index, a count, a code to hand on): zeroed at open
//                         and never touched by the frame, so a reader resets
//                         them when its listing starts over, and they
//                         outlive a state freed after a listing error. Nine
//                         readers keep such words there: 7-Zip, HFS, ISO,
//                         MacBinary, the mailboxes, the offline store,
//                         Pegasus, PDF and TNEF.
//   status->peres_walker, the frame's own program-pass walkers: made and
//   status->pesect_walker freed by the frame (core/member_dispatch.cpp).
//   status->lister_state  used by no reader; kept because the record's
//                         layout is the frame's. The frame frees what is
//                         left there with host_free.
struct arc_status_t {
    int32_t last_error;       // what first/next hand to the host: an ARCERR_ code
    uint32_t counter;         // per format
    const char* name;         // the archive name given to open (not a copy)
    uint64_t position;        // where the next listing step resumes
    uint32_t word[2];         // per format
    uint8_t resource_pass;    // PE-resource pass pending
    uint8_t section_pass;     // PE-section pass pending
    void* peres_walker;
    void* pesect_walker;
    void* lister_state;       // no reader's: the layout's (see above)
};

// The identity of a member as far as a restarted listing would repeat it.
struct arc_member_mark_t {
    uint64_t offset, size, packed, kind, crc;
    uint32_t flags;
    uint8_t set;
};

// The ZIP archive a listing found behind the reader's members (a row with
// ARC_ROW_ZIP_MAY_FOLLOW): where its bytes lie, so that its extraction copies
// them, and the status the reader's own listing ended with, which the
// listing ends with after it.
struct arc_following_zip_t {
    uint64_t offset, size;
    int32_t status;
    uint8_t listed;
};

// What the current listing has produced: the first member of the section pass
// and of the format's lister. A listing step that begins at position 0 and
// gives one of them back has started over (see arc_next_member).
struct arc_listing_t {
    arc_member_mark_t first_section;
    arc_member_mark_t first_entry;
    uint8_t faults;  // HOST_FAULT_ bits the listing's steps met
    int32_t resource_damage;  // a piece of the resource tree the pass passed over: its code
    arc_following_zip_t following_zip;
};

struct arc_handle_t {
    char path[ARC_NAME_MAX];
    uint32_t type;
    const arc_format_t* format;  // the type's row, or null: lists nothing, extracts 24
    const arc_pe_ops_t* pe;      // the program-pass walkers
    uint64_t members;         // members listed
    uint64_t total_size;      // written by arc_total_size
    host_file_t* file;
    // The file's size, told once at open: readers take it here, and pass it
    // on as a uint64_t as every offset is. size_known is false when the host
    // could not tell it (size is then 0).
    uint64_t size;
    bool size_known;
    uint8_t owns_file;
    void* state;              // the reader's state: its one place (see arc_status_t)
    arc_status_t* status;
    arc_member_node_t* cache_head;
    arc_member_node_t* cache_tail;
    arc_member_t* member;
    arc_member_info_t info;
    uint64_t embedded_limit;
    arc_listing_t listing;
    // An ARCERR_ code a count or sum of the members (arc_total_size,
    // arc_count_members) owes the host: they answer only a number, so a
    // refusal their walk met is answered by the next call on the handle
    // that answers a code (arc_take_owed). 0: none.
    int32_t owed;
    host_ctx_t ctx;           // its progress half is what extractors charge
};

// Keeps the size the host told for the file (known false: it could not) in
// the handle's size fields; the frame calls it once at open, and so does a
// test that makes a handle by hand.
inline void arc_handle_set_size(arc_handle_t* h, uint64_t size, bool known) {
    h->size_known = known;
    h->size = known ? size : 0;
}

struct arc_instance_t;

arc_handle_t* arc_open(host_ctx_t* ctx, arc_instance_t* inst, host_file_t* file, const char* name,
                       const arc_type_desc_t* filter, int* err, uint32_t* type, const arc_open_opts_t* opts);
int arc_close(arc_handle_t* h);
// Frees the format's per-member record and clears the pointer; nothing for a
// null member or context.
void arc_prestate_free(arc_member_t* m, const arc_format_t* format, host_ctx_t* ctx);
// Frees the handle with everything it holds and sets *h to null; ctx must not
// live inside the handle.
void arc_free(host_ctx_t* ctx, arc_handle_t** h);
// Listing. first starts a new listing: it rewinds the file, sets both program
// passes pending and drops the cached list, which this listing then rebuilds.
// next resumes at the position saved after the previous member. Both answer
// the member, with err := the lister's status (0, or 100 for a malformed
// member), or null with err := the lister's status (0 at a clean end) or a
// failure of the frame's own: ARCERR_READ when the file could not be
// positioned, ARCERR_NO_MEMORY when a cached node could not be made,
// ARCERR_BAD_FORMAT when a step that began at position 0 gave back the
// listing's first member (a lister left the file at 0 and started over).
// A lister that tells the start of a listing by position 0 must therefore
// leave the file elsewhere after each member.
arc_member_t* arc_first_member(arc_handle_t* h, int* err);
arc_member_t* arc_next_member(arc_handle_t* h, int* err);
// Whether a lister's call begins a new listing. The frame rewinds the file to
// 0 before the first member and after each program pass, and a lister leaves
// it elsewhere after each member (see arc_first_member), so position 0 is the
// start. A position the host cannot tell is no start.
bool arc_listing_at_start(host_file_t* f, host_ctx_t* ctx);
inline bool arc_listing_at_start(arc_handle_t* h) { return arc_listing_at_start(h->file, &h->ctx); }
// Leaves the file at pos behind the member a listing step gives: where the
// next step resumes, never 0. False, with the step's status set to
// ARCERR_READ, when the host cannot place the file there: the listing cannot
// go on, and the step ends without its member.
//
// This is the one way a lister marks that its listing has begun. The frame
// keeps the place the file stands at after each member and puts the file
// back there before the next step, and a step that finds it at 0 starts the
// listing over (arc_listing_at_start), so no step may leave it at 0. A step
// whose own reads end past 0 needs nothing more. One that places the file
// itself (a one-member file, a header read again from 0 each step, a
// directory read once, a resume point of its own) does it here, not with a
// read made only to move the file: the call says what the place is for, and
// a host that cannot place the file ends the listing with ARCERR_READ, not
// with a listing that looks whole.
[[nodiscard]] bool arc_leave_listing_at(arc_handle_t* h, uint64_t pos);
// Where a lister whose one member is the whole file leaves the file after
// it: past the start, which is all the next step looks at.
enum : uint64_t { ARC_PAST_START = 1 };
arc_member_info_t* arc_member_info(arc_member_t* m);
void arc_cached_members_free(arc_handle_t* h);
// The file's size as told at open; 0 for a null handle or file, or a size
// the host could not tell.
uint64_t arc_file_size(arc_handle_t* h);
// Both list the whole handle (a listing under way starts over) and answer
// what they found; a refusal of the host during the walk is owed (above).
uint64_t arc_total_size(arc_handle_t* h);
uint64_t arc_count_members(arc_handle_t* h);
// The code a count owes, cleared: the calls that answer a code (first and
// next member, the extractions, the close) answer it once, first, in place
// of their work, so that a host that took a count for whole learns it was
// not.
[[nodiscard]] inline int arc_take_owed(arc_handle_t* h) {
    const int code = h->owed;
    h->owed = 0;
    return code;
}

// Member dispatch: 1 when the member record now describes a member.
int arc_read_member(arc_handle_t* h, arc_member_t* m, int first);

int arc_extract_to_file(arc_handle_t* h, arc_member_t* m, host_file_t* out);
int arc_extract_to_path(arc_handle_t* h, arc_member_t* m, const char* dir, const char* name);
