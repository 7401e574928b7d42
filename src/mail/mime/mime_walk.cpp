// Walking a message's parts.
//
//   header block               the message header (boundary, MIME-Version)
//   preamble
//   --boundary                 a delimiter line
//   part header, blank line, part body
//   --boundary
//   ...
//   --boundary--               the closing delimiter
//   epilogue                   (another message may follow)
//
// Each step parses one part header, finds the part's end at the next
// delimiter and fills the member. A text part may hold a forwarded or bounced
// message: its header block is looked for in the first lines, and the text
// before it and the message itself become separate members ("pieces",
// mime_embedded.cpp). The member's name and encoding are mime_member.cpp's,
// the digests kept for the extraction mime_digests.cpp's.
#include <cstring>

#include "mail/mail_text.h"
#include "mail/mime/mime_boundary.h"
#include "mail/mime/mime_lines.h"
#include "mail/mime/mime_walk.h"
#include "mail/uue/uue.h"
#include "util/host_mem.h"

namespace {

constexpr uint32_t kPmuueLookahead = 10;
constexpr uint32_t kEmbeddedBudget = 100;

bool is_blank6(uint8_t c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// An owned copy of a parsed record: every nonempty value copied with a NUL.
mime_header_rec_t* own_record(const mime_header_rec_t& in, host_ctx_t* ctx) {
    auto* rec = static_cast<mime_header_rec_t*>(host_calloc(1, sizeof(mime_header_rec_t), ctx));
    if (!rec) return nullptr;
    const mime_value_t* src = &in.boundary;
    mime_value_t* dst = &rec->boundary;
    for (int k = 0; k < MIME_VALUE_COUNT; ++k) {
        if (!src[k].text || src[k].length == 0) continue;
        auto* copy = static_cast<char*>(host_malloc(src[k].length + 1u, ctx));
        if (!copy) {
            mime_free_header_rec(rec, ctx);
            return nullptr;
        }
        std::memcpy(copy, src[k].text, src[k].length);
        copy[src[k].length] = 0;
        dst[k] = {copy, src[k].length};
    }
    if (!rec->content_type.text) {
        static constexpr char kDefault[] = "text/plain";
        auto* copy = static_cast<char*>(host_malloc(sizeof kDefault, ctx));
        if (!copy) {
            mime_free_header_rec(rec, ctx);
            return nullptr;
        }
        std::memcpy(copy, kDefault, sizeof kDefault);
        rec->content_type = {copy, sizeof kDefault};
    }
    return rec;
}

void drop_value(mime_value_t* v, host_ctx_t* ctx) {
    host_free(const_cast<char*>(v->text), ctx);
    *v = {nullptr, 0};
}

// The line of a Pegasus uuencoded attachment that begins its block, within
// ten lines: its offset in *at, false when there is none. The position is
// restored either way.
bool find_pmuue_begin(MailInput* f, const char* boundary, uint64_t* at) {
    const uint64_t here = f->pos;
    MailLines lines(f);
    if (!lines.open(here)) return false;
    const uint8_t* line;
    uint64_t n, start;
    bool found = false;
    for (uint32_t k = 0; k < kPmuueLookahead && lines.next(&line, &n, 8192, &start); ++k) {
        if (mime_matches_boundary(line, n, boundary)) break;
        uint64_t i = 0;
        while (i < n && (line[i] == '\t' || line[i] == '\v' || line[i] == ' ')) ++i;
        if (n - i < 5 || std::memcmp(line + i, "begin", 5) != 0) continue;
        if (uue_probe_stream(f->file, start + i, f->ctx) == 1) {
            *at = start + i;
            found = true;
            break;
        }
    }
    f->seek(here);
    return found;
}

// Skips the delimiter line whose hyphens are at `hyphens`: the hyphens, the
// boundary, "--" when closing, and one line break. Answers the position
// after it.
uint64_t after_delimiter(MailInput* f, uint64_t hyphens, const char* boundary, bool closing) {
    const uint64_t blen = std::strlen(boundary);
    // Room for the boundary, its suffix and a run of extra hyphen pairs.
    constexpr uint64_t kSlack = 4096;
    uint64_t at = hyphens + 2 + blen + (closing ? 2 : 0);
    uint64_t n = 0;
    const uint8_t* p = f->view(hyphens, blen + kSlack, &n);
    if (!p) return at;
    uint64_t i = 2;
    while (i + blen <= n && std::memcmp(p + i, boundary, blen) != 0 && i + 2 <= n && p[i] == '-' && p[i + 1] == '-')
        i += 2;
    i += blen + (closing ? 2 : 0);
    // Transport padding before the line break belongs to the delimiter line.
    uint64_t k = i;
    while (k < n && (p[k] == ' ' || p[k] == '\t')) ++k;
    if (k > i && k < n && mail_is_break(p[k])) i = k;
    if (i < n && mail_is_break(p[i])) {
        ++i;
        if (i < n && mail_is_break(p[i]) && p[i] != p[i - 1]) ++i;
    }
    return i <= n ? hyphens + i : at;
}

// Where the data of a part that starts at `part` lie, behind its header at
// *data: a nested multipart is handed out whole, with its header (an
// attachment that only calls itself multipart is data); a text part may hold
// an embedded message, whose start goes to the state; a Pegasus attachment
// starts at its "begin" line (*drop_pmuue when it has none). False when the
// part is blank to the end of the file. *refused becomes ARCERR_NO_MEMORY
// when a header the data lie behind could not be read for want of memory.
bool find_data(uint64_t part, mime_state_t* st, MailInput* f, const mime_header_rec_t* rec, const char* boundary,
               uint64_t* data, bool* drop_pmuue, uint32_t* refused) {
    if (mime_value_starts(rec->content_type, "multipart/")) {
        const mime_value_t& ct = rec->content_type;
        const uint64_t n = ct.length;
        const bool known = (n == 15 && mime_value_starts(ct, "multipart/mixed")) ||
                           (n == 16 && mime_value_starts(ct, "multipart/digest")) ||
                           (n == 18 && mime_value_starts(ct, "multipart/parallel")) ||
                           (n == 21 && mime_value_starts(ct, "multipart/alternative"));
        const bool base64 = mime_encoding_named(rec->transfer_encoding) == MIME_ENC_BASE64;
        const bool attachment = !mime_boundary_of(rec) && !known && base64 &&
                                mime_value_starts(rec->content_disposition, "attachment");
        if (!attachment) *data = part;
        return true;
    }
    if (mime_value_starts(rec->content_type, "message/external-body")) {
        // Its body is the header of data kept elsewhere: the part's own
        // bytes are what follows that header, mostly nothing.
        if (!mime_skip_blanks(f, data)) return false;
        mime_header_rec_t phantom;
        uint32_t len = 0, status = 0;
        char* copy = mime_parse_headers(f->ctx, f, &phantom, &len, &status, boundary);
        host_free(copy, f->ctx);
        if (!copy && status == ARCERR_NO_MEMORY) *refused = ARCERR_NO_MEMORY;
        if (copy) *data = f->pos;
        f->seek(*data);
        return true;
    }
    bool embedded = false;
    if (!st->multipart || mime_value_starts(rec->content_type, "text/plain") ||
        mime_value_starts(rec->content_type, "text/xml") || mime_value_starts(rec->content_type, "message/")) {
        // The body keeps the empty lines it starts with; the search for a
        // message in it starts behind them.
        uint64_t text = *data;
        if (!mime_skip_blanks(f, &text)) return false;
        if (mime_find_embedded_message(f, kEmbeddedBudget, boundary) == 1) {
            st->embedded_pending = 1;
            st->embedded_start = f->pos;
            embedded = true;
            // Blank lines alone before the message make no piece.
            if (st->embedded_start == text) *data = text;
        }
        f->seek(*data);
    }
    if (!embedded && rec->x_pmuue.text && rec->x_pmuue.length) {
        uint64_t begin = 0;
        if (find_pmuue_begin(f, boundary, &begin)) *data = begin;
        else *drop_pmuue = true;
    }
    return true;
}

// The end of the part whose header ends at header_end, in a multipart
// structure: its next delimiter line, behind which the next part starts (a
// closing one ends the structure, and the walk goes on behind the blanks
// after it). The input is left where the walk goes on. False when the walk
// is in no structure or no delimiter line follows.
bool find_part_end(mime_state_t* st, MailInput* f, const char* boundary, uint64_t header_end, uint64_t* end) {
    if (!st->multipart || !boundary) return false;
    f->seek(header_end);
    uint64_t hyphens = 0;
    const int r = mime_find_boundary(f, boundary, MIME_BEFORE_BREAK, &hyphens);
    if (r != MIME_DELIM_OPEN && r != MIME_DELIM_CLOSE) return false;
    *end = f->pos;
    uint64_t next = after_delimiter(f, hyphens, boundary, r == MIME_DELIM_CLOSE);
    st->next_part_at = next;
    if (r == MIME_DELIM_CLOSE) {
        mime_skip_blanks(f, &next);
        st->multipart = 0;
        st->structure_ended = 1;
        st->resume_at = next;
    }
    f->seek(next);
    return true;
}

// A part that holds an embedded message gives the text before it now; the
// message's pieces follow, up to the part's end.
void hold_embedded(arc_member_t* m, mime_state_t* st, MailInput* f, uint64_t end) {
    st->part_end = end;
    st->saved_encoding = static_cast<uint32_t>(m->fmt_value);
    if (st->embedded_start >= m->offset) {
        m->packed = st->embedded_start > m->offset ? st->embedded_start - m->offset : 0;
        if (st->embedded_start > end) st->embedded_start = end;
        f->seek(st->embedded_start);
    }
}

// The member of a part whose bytes are placed: its name, its encoding (a
// part whose header names two, two_encodings, is sniffed), the digest its
// bytes are checked against; a part that holds an embedded message gives
// the text before it now. Answers a failure of the sniffing, or 0.
[[nodiscard]] uint32_t describe_part(arc_member_t* m, mime_state_t* st, MailInput* f, const mime_header_rec_t* rec,
                                     bool drop_pmuue, bool two_encodings, uint64_t end, host_ctx_t* ctx) {
    mime_header_rec_t named = rec ? *rec : mime_header_rec_t{};
    if (drop_pmuue) named.x_pmuue = {nullptr, 0};
    mime_name_member(m, rec ? &named : nullptr);
    uint32_t code = ARCERR_OK;
    // Sniffing reads elsewhere; the walk goes on from where the part ended.
    const uint64_t resume = f->pos;
    m->fmt_value = mime_choose_encoding(rec ? &named : nullptr, two_encodings, f, m->offset, m->packed, &code);
    f->seek(resume);
    if (const int kept = mime_keep_digest(m, st, rec, ctx)) code = static_cast<uint32_t>(kept);
    if (st->embedded_pending) hold_embedded(m, st, f, end);
    return code;
}

}  // namespace

bool mime_value_starts(const mime_value_t& v, const char* s) {
    const uint64_t k = std::strlen(s);
    return v.text && v.length >= k && mime_equal_nocase(v.text, s, k);
}

// Only the first characters of the encoding's name count, in any case:
// mailers write "x-uuencode", "x-uuencoded" or "base64 (comment)" as well,
// and decoders take them all.
uint32_t mime_encoding_named(const mime_value_t& v) {
    if (mime_value_starts(v, "quoted-printable")) return MIME_ENC_QP;
    if (mime_value_starts(v, "base64")) return MIME_ENC_BASE64;
    if (mime_value_starts(v, "x-uue")) return MIME_ENC_UUENCODE;
    return MIME_ENC_RAW;
}

const char* mime_boundary_of(const mime_header_rec_t* rec) {
    return rec && rec->boundary.text && rec->boundary.length ? rec->boundary.text : nullptr;
}

bool mime_matches_boundary(const uint8_t* line, uint64_t n, const char* boundary) {
    if (!boundary) return false;
    const int r = mime_match_boundary(line, n, boundary);
    return r == MIME_DELIM_OPEN || r == MIME_DELIM_CLOSE;
}

bool mime_skip_blanks(MailInput* f, uint64_t* pos) {
    constexpr uint64_t kStep = 512;
    for (;;) {
        uint64_t n = 0;
        const uint8_t* buf = f->view(*pos, kStep, &n);
        if (n == 0) return false;
        uint64_t k = 0;
        while (k < n && is_blank6(buf[k])) ++k;
        *pos += k;
        if (k < n) return f->seek(*pos);
    }
}

void mime_free_header_rec(mime_header_rec_t* rec, host_ctx_t* ctx) {
    if (!rec) return;
    mime_value_t* v = &rec->boundary;
    for (int k = 0; k < MIME_VALUE_COUNT; ++k) host_free(const_cast<char*>(v[k].text), ctx);
    host_free(rec, ctx);
}

void mime_clear_message(mime_state_t* st, host_ctx_t* ctx) {
    mime_free_header_rec(st->message, ctx);
    st->message = nullptr;
    st->multipart = 0;
    st->embedded_pending = 0;
    st->structure_ended = 0;
    st->body_listed = 0;
}

uint32_t mime_read_message_header(mime_state_t* st, MailInput* f, host_ctx_t* ctx) {
    mime_header_rec_t parsed;
    uint32_t len = 0, status = 0;
    char* copy = mime_parse_headers(ctx, f, &parsed, &len, &status, nullptr);
    if (!copy) return status == ARCERR_NO_MEMORY ? ARCERR_NO_MEMORY : ARCERR_BAD_FORMAT;
    mime_header_rec_t* rec = own_record(parsed, ctx);
    host_free(copy, ctx);
    if (!rec) return ARCERR_NO_MEMORY;
    mime_free_header_rec(st->message, ctx);
    st->message = rec;
    if (rec->boundary.text) {
        const uint64_t here = f->pos;
        const int r = mime_find_boundary(f, rec->boundary.text, MIME_AFTER_LINE);
        if (r != MIME_DELIM_OPEN) {
            f->seek(here);
            drop_value(&rec->boundary, ctx);
        }
    }
    st->multipart = rec->mime_version.text || rec->boundary.text;
    return status;
}

uint32_t mime_next_part(arc_member_t* m, mime_state_t* st, MailInput* f, host_ctx_t* ctx, MimeEnd* end_of) {
    *end_of = MimeEnd::None;
    m->kind = ARCKIND_FILE;
    m->offset = f->pos;
    st->empty_part = 0;
    if (st->embedded_pending) return mime_embedded_step(m, st, f, ctx);
    if (st->structure_ended) {
        *end_of = MimeEnd::Structure;
        return ARCERR_NO_FILES;
    }
    uint64_t size = 0;
    if (!mime_input_size(f, &size)) return ARCERR_READ;

    const char* boundary = mime_boundary_of(st->message);
    mime_header_rec_t part{};
    const mime_header_rec_t* rec = nullptr;
    char* copy = nullptr;
    uint32_t status = ARCERR_OK;
    MimeParseNotes notes;
    struct CopyOwner {
        char*& c;
        host_ctx_t* ctx;
        ~CopyOwner() { host_free(c, ctx); }
    } owner{copy, ctx};
    if (!st->message) {
        // No header to go by: the rest of the file.
    } else if (boundary) {
        uint32_t hlen = 0;
        copy = mime_parse_headers(ctx, f, &part, &hlen, &status, boundary, &notes);
        // No header block and no delimiter after it: the message ends
        // inside a part's header.
        if (notes.no_block) return ARCERR_UNEXPECTED_EOF;
        if (!copy && status != ARCERR_OK) return status;
        rec = &part;
    } else {
        rec = st->message;
    }
    const uint64_t header_end = f->pos;
    uint64_t data = header_end;
    // A part that holds OpenPGP armour is handed out as any other: armour
    // may be only signed or stored, and text may stand before it; reading
    // the member, the OpenPGP reader tells an encrypted message. Refusing
    // every part with such a line in it would let one line hide a part.
    m->flags = 0;
    bool drop_pmuue = false;
    // A part of a structure that ends with its header (no delimiter follows)
    // was cut; a message of one part may well have no body, or one of blank
    // lines only: its one part is listed all the same. One that calls itself
    // multipart and holds no part is not whole.
    auto nothing_left = [&]() -> uint32_t {
        if (boundary) return ARCERR_UNEXPECTED_EOF;
        *end_of = MimeEnd::Parts;
        return ARCERR_NO_FILES;
    };
    const bool one_body = rec && !boundary && !st->body_listed && !mime_value_starts(rec->content_type, "multipart/");
    uint32_t refused = ARCERR_OK;
    if (rec && !find_data(m->offset, st, f, rec, boundary, &data, &drop_pmuue, &refused) && !one_body)
        return nothing_left();
    if (refused) return refused;
    m->offset = data;

    uint64_t end = size;
    if (!find_part_end(st, f, boundary, header_end, &end)) {
        if (data >= size && !one_body) return nothing_left();
        end = size;
        st->next_part_at = size;
        f->seek(size);
    }
    // A delimiter right behind the part header: no bytes, never fewer.
    m->packed = end > data ? end - data : 0;
    m->size = 0;
    // A part with a header and no body is a member of its own, empty.
    st->empty_part = m->packed == 0 && (one_body || (copy && !st->embedded_pending));
    if (!boundary) st->body_listed = 1;

    const uint32_t code = describe_part(m, st, f, rec, drop_pmuue, notes.twice == MimeTwice::Encoding, end, ctx);
    if (code != ARCERR_OK) return code;
    // 0, or 100 when the part's header gave a value twice.
    return status;
}
