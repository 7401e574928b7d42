// The steps of the walk over a message's parts (mime_next_part, mime.h)
// that live in files of their own, and what those files share:
//   mime_walk.cpp      the step: a part's header, where its data start and
//                      where it ends, the message header; the helpers below
//   mime_embedded.cpp  messages embedded in a text part, handed out in pieces
//   mime_member.cpp    what a member says of its part: its name and encoding
//   mime_digests.cpp   the Content-MD5s the extraction checks parts against
#pragma once

#include <cstdint>

#include "mail/mime/mime.h"

// Whether a value starts with s, in any case.
bool mime_value_starts(const mime_value_t& v, const char* s);
// The encoding a Content-Transfer-Encoding value names.
uint32_t mime_encoding_named(const mime_value_t& v);
// A record's boundary, or null.
const char* mime_boundary_of(const mime_header_rec_t* rec);
// Whether the line is a delimiter line (or the closing one) of the boundary;
// false without a boundary.
bool mime_matches_boundary(const uint8_t* line, uint64_t n, const char* boundary);
// The blank bytes at the position are passed and the input placed behind
// them; false at the end of the file.
bool mime_skip_blanks(MailInput* f, uint64_t* pos);

// One piece of an embedded message (st->embedded_pending): fills m; 0 or
// the failure's code.
[[nodiscard]] uint32_t mime_embedded_step(arc_member_t* m, mime_state_t* st, MailInput* f, host_ctx_t* ctx);

// The member's name from the part header: X-pmuue, filename, name or
// Content-Location, decoding encoded words and RFC 2231 values in their
// charset.
void mime_name_member(arc_member_t* m, const mime_header_rec_t* rec);
// The part's encoding; a part that names two (two_encodings) is sniffed at
// its offset, *code getting a read or memory failure (3 or 1).
uint32_t mime_choose_encoding(const mime_header_rec_t* rec, bool two_encodings, MailInput* f, uint64_t offset,
                              uint64_t size, uint32_t* code);
// Keeps the part's Content-MD5, when it digests the member's bytes (past
// MIME_MAX_DIGESTS parts go unchecked); ARCERR_NO_MEMORY when it could not.
[[nodiscard]] int mime_keep_digest(const arc_member_t* m, mime_state_t* st, const mime_header_rec_t* rec,
                                   host_ctx_t* ctx);
