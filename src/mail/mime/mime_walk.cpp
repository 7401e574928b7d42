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
// before it and the message itself become separate members ("pieces").
#include <cstring>

#include "codecs/base64.h"
#include "core/input.h"
#include "mail/base64/base64_text.h"
#include "mail/mime/mime.h"
#include "mail/mime/mime_boundary.h"
#include "mail/mime/mime_lines.h"
#include "mail/uue/uue.h"
#include "util/host_mem.h"
#include "util/names.h"
#include "mail/mail_text.h"

namespace {

constexpr uint64_t kLineMax = 5120;
constexpr uint32_t kPgpLookahead = 10;
constexpr uint32_t kPmuueLookahead = 10;
constexpr uint32_t kEmbeddedBudget = 100;
constexpr uint32_t kQmailBudget = 500;
constexpr uint64_t kSniffBytes = 2048;
constexpr uint64_t kSeparatorRead = 1023;
// Where the charset name of a decoded name is kept inside the member's name
// field; the decoded name ends before it.
constexpr uint32_t kCharsetAt = 968;

bool is_blank6(uint8_t c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

bool starts_nocase(const uint8_t* p, uint64_t n, const char* s) {
    const uint64_t k = std::strlen(s);
    return n >= k && mime_equal_nocase(p, s, k);
}

bool value_starts(const mime_value_t& v, const char* s) {
    const uint64_t k = std::strlen(s);
    return v.text && v.length >= k && mime_equal_nocase(v.text, s, k);
}

// The encoding a Content-Transfer-Encoding value names. Only its first
// characters count, in any case: mailers write "x-uuencode", "x-uuencoded"
// or "base64 (comment)" as well, and decoders take them all.
uint32_t encoding_named(const mime_value_t& v) {
    if (value_starts(v, "quoted-printable")) return MIME_ENC_QP;
    if (value_starts(v, "base64")) return MIME_ENC_BASE64;
    if (value_starts(v, "x-uue")) return MIME_ENC_UUENCODE;
    return MIME_ENC_RAW;
}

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

// The armour line of an encrypted OpenPGP message.
bool is_pgp_armour(const uint8_t* p, uint64_t n) {
    uint64_t i = 0;
    while (i < n && p[i] == '-') ++i;
    if (i != 5) return false;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    if (!starts_nocase(p + i, n - i, "BEGIN PGP MESSAGE")) return false;
    // Exact case, as armour is written.
    if (std::memcmp(p + i, "BEGIN PGP MESSAGE", 17) != 0) return false;
    i += 17;
    while (i < n && p[i] != '-') ++i;
    return n - i >= 5 && std::memcmp(p + i, "-----", 5) == 0;
}

const char* boundary_of(const mime_header_rec_t* rec) {
    return rec && rec->boundary.text && rec->boundary.length ? rec->boundary.text : nullptr;
}

bool matches_boundary(const uint8_t* line, uint64_t n, const char* boundary) {
    if (!boundary) return false;
    const int r = mime_match_boundary(line, n, boundary);
    return r == MIME_DELIM_OPEN || r == MIME_DELIM_CLOSE;
}

// Looks ahead up to ten lines for armour; the position is restored.
bool looks_encrypted(MailInput* f, const char* boundary) {
    const int64_t here = f->tell();
    if (here < 0) return false;
    MailLines lines(f);
    if (!lines.open(static_cast<uint64_t>(here))) return false;
    bool hit = false;
    const uint8_t* line;
    uint64_t n;
    for (uint32_t k = 0; k < kPgpLookahead && lines.next(&line, &n, 8192); ++k) {
        if (matches_boundary(line, n, boundary)) break;
        if (is_pgp_armour(line, n)) {
            hit = true;
            break;
        }
    }
    f->seek(here);
    return hit;
}

// The line of a Pegasus uuencoded attachment that begins its block, within
// ten lines; its offset or -1. The position is restored either way.
int64_t find_pmuue_begin(MailInput* f, const char* boundary) {
    const int64_t here = f->tell();
    if (here < 0) return -1;
    MailLines lines(f);
    if (!lines.open(static_cast<uint64_t>(here))) return -1;
    const uint8_t* line;
    uint64_t n, start;
    int64_t found = -1;
    for (uint32_t k = 0; k < kPmuueLookahead && lines.next(&line, &n, 8192, &start); ++k) {
        if (matches_boundary(line, n, boundary)) break;
        uint64_t i = 0;
        while (i < n && (line[i] == '\t' || line[i] == '\v' || line[i] == ' ')) ++i;
        if (n - i < 5 || std::memcmp(line + i, "begin", 5) != 0) continue;
        if (uue_probe_stream(f->file, start + i, f->ctx) == 1) {
            found = static_cast<int64_t>(start + i);
            break;
        }
    }
    f->seek(here);
    return found;
}

// A decoded name of n bytes at m->name in the charset called cs (cs_len
// bytes) becomes the member's converted name: the charset by the name a
// host knows it by (as written when it is none of those), at kCharsetAt; a
// UTF-16 name loses its byte order mark. False when the charset's name does
// not fit.
bool convert_name(arc_member_t* m, uint64_t n, const char* cs, uint64_t cs_len) {
    auto* name = reinterpret_cast<uint8_t*>(m->name);
    uint64_t skip = 0;
    const char* known = mime_charset_known(cs, cs_len, name, n, &skip);
    const uint64_t k = known ? std::strlen(known) : cs_len;
    if (k == 0 || k >= ARC_NAME_MAX - kCharsetAt) return false;
    char* charset = m->name + kCharsetAt;
    std::memmove(charset, known ? known : cs, k);
    charset[k] = 0;
    std::memmove(name, name + skip, n - skip);
    n -= skip;
    m->name[n] = 0;
    m->converted = {m->name, static_cast<uint32_t>(n), charset};
    return true;
}

// The member's name from the part header: X-pmuue, filename, name or
// Content-Location, decoding encoded words and RFC 2231 values in their
// charset.
void name_member(arc_member_t* m, const mime_header_rec_t* rec) {
    m->name[0] = 0;
    if (!rec) return;
    const mime_value_t* v = nullptr;
    const mime_value_t* cs = nullptr;
    if (rec->x_pmuue.text && rec->x_pmuue.length) {
        v = &rec->x_pmuue;
    } else if (rec->filename.text && rec->filename.length &&
               (!rec->name.text || rec->name.length == 0 || rec->filename.length <= rec->name.length)) {
        v = &rec->filename;
        cs = &rec->filename_charset;
    } else if (rec->name.text && rec->name.length) {
        v = &rec->name;
        cs = &rec->name_charset;
    } else if (rec->content_location.text && rec->content_location.length) {
        v = &rec->content_location;
    }
    if (!v) return;
    if (cs && cs->text && cs->length) {
        // An RFC 2231 value: its bytes are already decoded.
        const uint64_t n = v->length < kCharsetAt - 1 ? v->length : kCharsetAt - 1;
        std::memcpy(m->name, v->text, n);
        if (convert_name(m, n, cs->text, cs->length)) return;
        std::memset(m->name, 0, ARC_NAME_MAX);
    } else if (v != &rec->x_pmuue) {
        auto* name = reinterpret_cast<uint8_t*>(m->name);
        char written[ARC_NAME_MAX - kCharsetAt];
        const int32_t r = mime_decode_encoded_words(name, kCharsetAt - 1, written, sizeof written,
                                                    reinterpret_cast<const uint8_t*>(v->text), v->length);
        if (r >= 1 && convert_name(m, static_cast<uint64_t>(r), written, std::strlen(written))) return;
        std::memset(m->name, 0, ARC_NAME_MAX);
    }
    const uint64_t n = v->length < ARC_NAME_MAX - 1 ? v->length : ARC_NAME_MAX - 1;
    std::memcpy(m->name, v->text, n);
    m->name[n] = 0;
    if (v != &rec->x_pmuue) m->name[name_make_safe(reinterpret_cast<uint8_t*>(m->name), n)] = 0;
}

// The part's encoding; a part that names two is sniffed.
uint32_t choose_encoding(const mime_header_rec_t* rec, bool two_encodings, MailInput* f, uint64_t offset,
                         uint64_t size, uint32_t* code) {
    if (!rec) return MIME_ENC_RAW;
    if (rec->x_pmuue.text && rec->x_pmuue.length) return MIME_ENC_UUENCODE;
    if (!rec->transfer_encoding.text || rec->transfer_encoding.length == 0) return MIME_ENC_RAW;
    if (two_encodings && size > 0) {
        uint64_t n = 0;
        const uint8_t* p = f->view(offset, size < kSniffBytes ? size : kSniffBytes, &n);
        if (!p) {
            *code = MIME_NO_MEMORY;
            return MIME_ENC_RAW;
        }
        if (n == 0) {
            *code = MIME_READ_ERROR;
            return MIME_ENC_RAW;
        }
        if (mime_is_base64_text(p, static_cast<uint32_t>(n), B64TEXT_LINE) == 1) return MIME_ENC_BASE64;
        if (n > 5 && starts_nocase(p, n, "begin") && uue_is_valid_block(p + 5, n - 5) == 1) return MIME_ENC_UUENCODE;
    }
    return encoding_named(rec->transfer_encoding);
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

// The blank bytes at the position are passed; false at the end of the file.
bool skip_blanks(MailInput* f, uint64_t* pos) {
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

// A line that opens a header field: a name of printable bytes, then ':';
// or a mailbox's "From " line, the envelope line a message saved from a
// mailbox starts with (Python's email takes it for one of its header lines).
bool is_field_name_line(const uint8_t* p, uint64_t n) {
    if (n >= 5 && std::memcmp(p, "From ", 5) == 0) return true;
    uint64_t i = 0;
    while (i < n && p[i] > ' ' && p[i] < 127 && p[i] != ':') ++i;
    return i > 0 && i < n && p[i] == ':';
}

// A forward separator line: hyphens, "Original Message", hyphens. Answers
// the length of the line's text (without its break) or 0; *total includes
// its line break.
uint64_t forward_separator(const uint8_t* p, uint64_t n, uint64_t* total) {
    uint64_t i = 0;
    while (i < n && p[i] == '-') ++i;
    if (i == 0) return 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    if (n - i < 16 || !mime_equal_nocase(p + i, "Original Message", 16)) return 0;
    i += 16;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    const uint64_t dashes = i;
    while (i < n && p[i] == '-') ++i;
    if (i == dashes || i >= n || !mail_is_break(p[i])) return 0;
    const uint64_t text = i;
    ++i;
    if (i < n && mail_is_break(p[i]) && p[i] != p[i - 1]) ++i;
    *total = i;
    return text;
}

// Where the closing delimiter line of the boundary (searched from the
// input's position) ends, with the blank bytes after it, or limit when no
// such line ends before limit. The search stops at limit: a forwarded
// multipart that lacks its closing line costs the bytes of its own part,
// never the rest of the file.
uint64_t after_closing_line(MailInput* f, const char* boundary, uint64_t limit) {
    for (;;) {
        int64_t hyphens = -1;
        const int r = mime_find_boundary(f, boundary, MIME_AFTER_LINE, &hyphens, limit);
        if (r == 0 || hyphens < 0 || static_cast<uint64_t>(hyphens) >= limit) return limit;
        if (r != MIME_DELIM_CLOSE) continue;
        const int64_t after = f->tell();
        if (after < 0) return limit;
        // An epilogue of blank lines goes with the message, not into a piece
        // of its own.
        uint64_t pos = static_cast<uint64_t>(after);
        if (!skip_blanks(f, &pos) || pos >= limit) return limit;
        return static_cast<uint64_t>(after) < limit ? static_cast<uint64_t>(after) : limit;
    }
}

// One piece of an embedded message.
uint32_t embedded_step(arc_member_t* m, mime_state_t* st, MailInput* f, host_ctx_t* ctx) {
    if (st->embedded_start > st->part_end) {
        st->embedded_pending = 0;
        return MIME_BAD_ARGS;
    }
    // A copy: the lines below come through the same window.
    uint8_t head[kSeparatorRead];
    uint64_t n = 0;
    const uint8_t* view = f->view(st->embedded_start, sizeof head, &n);
    if (n) std::memcpy(head, view, n);
    if (n == 0 && st->embedded_start < st->part_end) {
        st->embedded_pending = 0;
        return MIME_READ_ERROR;
    }
    uint64_t start = st->embedded_start, end = st->part_end;
    uint64_t total = 0;
    const uint64_t sep_len = forward_separator(head, n, &total);
    if (sep_len) {
        start += total;
        m->offset = start;
        st->embedded_start = start;
        if (st->part_end < start) {
            st->embedded_pending = 0;
            return MIME_NO_HEADER;
        }
        // The piece ends at the same separator line further on.
        MailLines lines(f);
        if (!lines.open(start)) return MIME_NO_MEMORY;
        const uint8_t* line;
        uint64_t len, at;
        while (lines.next(&line, &len, kLineMax, &at) && at < st->part_end) {
            if (len >= sep_len && std::memcmp(line, head, sep_len) == 0 && (len == sep_len || mail_is_break(line[sep_len]))) {
                end = at;
                break;
            }
        }
    } else {
        if (!f->seek(start)) return MIME_READ_ERROR;
        mime_header_rec_t rec;
        uint32_t hlen = 0, status = 0;
        char* copy = mime_parse_headers(ctx, f, &rec, &hlen, &status, nullptr);
        const int64_t header_end = f->tell();
        const char* own_boundary = copy ? boundary_of(&rec) : nullptr;
        if (own_boundary) {
            // A multipart message is one piece, through its closing
            // delimiter line: reopened, it is walked by its own boundary, and
            // its last part ends at that line. Cut short of it, the piece
            // runs to the end of the part that holds it.
            HostBuf b(ctx);
            if (!b.alloc(rec.boundary.length + 1u)) {
                host_free(copy, ctx);
                return MIME_NO_MEMORY;
            }
            std::memcpy(b.data(), rec.boundary.text, rec.boundary.length);
            b.data()[rec.boundary.length] = 0;
            const uint64_t closed = after_closing_line(f, reinterpret_cast<const char*>(b.data()), st->part_end);
            if (closed < st->part_end) end = closed;
        } else if (copy && header_end > 0) {
            const char* outer = boundary_of(st->message);
            f->seek(header_end);
            // The piece ends where the next header block starts; one right
            // behind this header leaves it a message of its header alone.
            // Every byte stays in a piece: what a piece holds ahead of its
            // own header, a reader of the piece would never show.
            if (mime_find_embedded_message(f, UINT32_MAX, outer, st->part_end) == 1) {
                const int64_t block = f->tell();
                if (block > static_cast<int64_t>(start) && static_cast<uint64_t>(block) < st->part_end)
                    end = static_cast<uint64_t>(block);
            }
        }
        host_free(copy, ctx);
    }
    if (end < start) end = start;
    m->offset = start;
    m->packed = end - start;
    m->fmt_value = st->saved_encoding;
    m->name[0] = 0;
    if (end >= st->part_end) {
        st->embedded_pending = 0;
        const uint64_t resume = st->structure_ended ? st->resume_at : st->next_part_at;
        f->seek(resume);
    } else {
        st->embedded_start = end;
        f->seek(end);
    }
    return MIME_OK;
}

// Where the data of a part that starts at `part` lie, behind its header at
// *data: a nested multipart is handed out whole, with its header (an
// attachment that only calls itself multipart is data); a text part may hold
// an embedded message, whose start goes to the state; a Pegasus attachment
// starts at its "begin" line (*drop_pmuue when it has none). False when the
// part is blank to the end of the file.
bool find_data(uint64_t part, mime_state_t* st, MailInput* f, const mime_header_rec_t* rec, const char* boundary,
               uint64_t* data, bool* drop_pmuue) {
    if (value_starts(rec->content_type, "multipart/")) {
        const mime_value_t& ct = rec->content_type;
        const uint64_t n = ct.length;
        const bool known = (n == 15 && value_starts(ct, "multipart/mixed")) ||
                           (n == 16 && value_starts(ct, "multipart/digest")) ||
                           (n == 18 && value_starts(ct, "multipart/parallel")) ||
                           (n == 21 && value_starts(ct, "multipart/alternative"));
        const bool attachment = !boundary_of(rec) && !known && encoding_named(rec->transfer_encoding) == MIME_ENC_BASE64 &&
                                value_starts(rec->content_disposition, "attachment");
        if (!attachment) *data = part;
        return true;
    }
    if (value_starts(rec->content_type, "message/external-body")) {
        // Its body is the header of data kept elsewhere: the part's own
        // bytes are what follows that header, mostly nothing.
        if (!skip_blanks(f, data)) return false;
        mime_header_rec_t phantom;
        uint32_t len = 0, status = 0;
        char* copy = mime_parse_headers(f->ctx, f, &phantom, &len, &status, boundary);
        host_free(copy, f->ctx);
        if (copy && f->tell() >= 0) *data = static_cast<uint64_t>(f->tell());
        f->seek(*data);
        return true;
    }
    bool embedded = false;
    if (!st->multipart || value_starts(rec->content_type, "text/plain") ||
        value_starts(rec->content_type, "text/xml") || value_starts(rec->content_type, "message/")) {
        // The body keeps the empty lines it starts with; the search for a
        // message in it starts behind them.
        uint64_t text = *data;
        if (!skip_blanks(f, &text)) return false;
        if (mime_find_embedded_message(f, kEmbeddedBudget, boundary) == 1) {
            const int64_t at = f->tell();
            if (at >= 0) {
                st->embedded_pending = 1;
                st->embedded_start = static_cast<uint64_t>(at);
                embedded = true;
                // Blank lines alone before the message make no piece.
                if (st->embedded_start == text) *data = text;
            }
        }
        f->seek(*data);
    }
    if (!embedded && rec->x_pmuue.text && rec->x_pmuue.length) {
        const int64_t begin = find_pmuue_begin(f, boundary);
        if (begin >= 0) *data = static_cast<uint64_t>(begin);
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
    int64_t hyphens = -1;
    const int r = mime_find_boundary(f, boundary, MIME_BEFORE_BREAK, &hyphens);
    if (r != MIME_DELIM_OPEN && r != MIME_DELIM_CLOSE) return false;
    const int64_t e = f->tell();
    if (e >= 0) *end = static_cast<uint64_t>(e);
    uint64_t next = after_delimiter(f, static_cast<uint64_t>(hyphens), boundary, r == MIME_DELIM_CLOSE);
    st->next_part_at = next;
    if (r == MIME_DELIM_CLOSE) {
        skip_blanks(f, &next);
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

// The 16 bytes a Content-MD5 value gives: 22 base64 symbols and "==", with
// blanks around them. False for anything else (the value is then ignored).
bool decode_md5(const mime_value_t& v, uint8_t md5[16]) {
    uint32_t acc = 0, bits = 0, out = 0, pads = 0;
    for (uint32_t i = 0; i < v.length; ++i) {
        const uint8_t c = static_cast<uint8_t>(v.text[i]);
        if (c == ' ' || c == '\t') continue;
        if (c == '=') {
            ++pads;
            continue;
        }
        const uint8_t s = b64_symbol_value(c);
        if (s == B64_NOT_SYMBOL || pads) return false;
        acc = acc << 6 | s;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (out == 16) return false;
            md5[out++] = static_cast<uint8_t>(acc >> bits);
        }
    }
    return out == 16 && pads == 2;
}

// Keeps the Content-MD5 of a part whose member is its whole body, decoded:
// the digest covers the body in its canonical form, which is what a base64
// body holds, and what a body of another type than text holds in any
// encoding (a text sent as quoted-printable or as it is was digested with
// CRLF line ends that the message may no longer have). Uuencode, a nested
// multipart, a Pegasus attachment and a text that holds an embedded message
// give other bytes than the body's.
void keep_digest(const arc_member_t* m, mime_state_t* st, const mime_header_rec_t* rec, host_ctx_t* ctx) {
    if (!rec || !rec->content_md5.text || st->embedded_pending) return;
    if (value_starts(rec->content_type, "multipart/") || (rec->x_pmuue.text && rec->x_pmuue.length)) return;
    const bool text = !rec->content_type.text || value_starts(rec->content_type, "text/") ||
                      value_starts(rec->content_type, "message/");
    if (m->fmt_value == MIME_ENC_UUENCODE || (m->fmt_value != MIME_ENC_BASE64 && text)) return;
    uint8_t md5[16];
    if (!decode_md5(rec->content_md5, md5)) return;
    if (st->digest_count && st->digests[st->digest_count - 1].offset >= m->offset) return;
    if (st->digest_count == st->digest_cap) {
        if (st->digest_cap == MIME_MAX_DIGESTS) return;
        const uint32_t cap = st->digest_cap ? st->digest_cap * 2 : 16;
        void* grown =
            host_realloc(st->digests, cap * sizeof(mime_digest_t), st->digest_cap * sizeof(mime_digest_t), ctx);
        // Without memory the part goes unchecked, as past the cap.
        if (!grown) return;
        st->digests = static_cast<mime_digest_t*>(grown);
        st->digest_cap = cap;
    }
    mime_digest_t& d = st->digests[st->digest_count++];
    d.offset = m->offset;
    std::memcpy(d.md5, md5, sizeof md5);
}

}  // namespace

const uint8_t* mime_digest_at(const mime_state_t* st, uint64_t offset) {
    uint32_t lo = 0, hi = st->digest_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (st->digests[mid].offset < offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < st->digest_count && st->digests[lo].offset == offset ? st->digests[lo].md5 : nullptr;
}

void mime_free_digests(mime_state_t* st, host_ctx_t* ctx) {
    host_free(st->digests, ctx);
    st->digests = nullptr;
    st->digest_count = st->digest_cap = 0;
}

void mime_free_header_rec(mime_header_rec_t* rec, host_ctx_t* ctx) {
    if (!rec) return;
    mime_value_t* v = &rec->boundary;
    for (int k = 0; k < MIME_VALUE_COUNT; ++k) host_free(const_cast<char*>(v[k].text), ctx);
    host_free(rec, ctx);
}

uint32_t mime_clear_message(mime_state_t* st, host_ctx_t* ctx) {
    mime_free_header_rec(st->message, ctx);
    st->message = nullptr;
    st->multipart = 0;
    st->embedded_pending = 0;
    st->structure_ended = 0;
    st->body_listed = 0;
    return MIME_OK;
}

uint32_t mime_read_message_header(mime_state_t* st, MailInput* f, host_ctx_t* ctx) {
    mime_header_rec_t parsed;
    uint32_t len = 0, status = 0;
    char* copy = mime_parse_headers(ctx, f, &parsed, &len, &status, nullptr);
    if (!copy) return status == MIME_NO_MEMORY ? MIME_NO_MEMORY : MIME_NO_HEADER;
    mime_header_rec_t* rec = own_record(parsed, ctx);
    host_free(copy, ctx);
    if (!rec) return MIME_NO_MEMORY;
    mime_free_header_rec(st->message, ctx);
    st->message = rec;
    if (rec->boundary.text) {
        const int64_t here = f->tell();
        const int r = mime_find_boundary(f, rec->boundary.text, MIME_AFTER_LINE);
        if (r != MIME_DELIM_OPEN) {
            f->seek(here);
            drop_value(&rec->boundary, ctx);
        }
    }
    st->multipart = rec->mime_version.text || rec->boundary.text;
    return status;
}

int mime_find_embedded_message(MailInput* f, uint32_t line_budget, const char* boundary, uint64_t limit) {
    const int64_t here = f->tell();
    if (here < 0) return 0;
    MailLines lines(f);
    if (!lines.open(static_cast<uint64_t>(here))) return 0;
    // Where the run of header lines that the current line belongs to starts:
    // a header block is field lines (and their folded lines) one after
    // another, perhaps behind a forward separator line. A blank line or a
    // line of text ends a run, and the text before a block is no part of it.
    uint64_t candidate = static_cast<uint64_t>(here);
    bool in_run = false;
    const uint8_t* line;
    uint64_t n, start;
    for (uint32_t k = 0; k < line_budget && lines.next(&line, &n, kLineMax, &start); ++k) {
        if (start >= limit) break;
        uint64_t text = n;
        while (text > 0 && mail_is_break(line[text - 1])) --text;
        if (!in_run) candidate = start;
        if (text >= 2 && line[0] == '-' && line[1] == '-' && matches_boundary(line, n, boundary)) break;
        if (starts_nocase(line, text, "From:") || starts_nocase(line, text, "Subject:") ||
            starts_nocase(line, text, "MIME-Version") || starts_nocase(line, text, "Content-Type")) {
            if (mime_detect_header_in(f, candidate) == 1) {
                f->seek(candidate);
                return 1;
            }
            break;
        }
        uint64_t sep_total = 0;
        const bool folded = text > 0 && (line[0] == ' ' || line[0] == '\t');
        in_run = (folded && in_run) || is_field_name_line(line, text) || forward_separator(line, n, &sep_total) > 0;
        if (text > 4 && line[0] == 'H' && line[1] == 'i' && line[2] == '.' && line[3] != 0 &&
            starts_nocase(line + 4, text - 4, "This is the qmail-send program") &&
            std::memcmp(line + 4, "This is the qmail-send program", 30) == 0 && line_budget < kQmailBudget)
            line_budget = kQmailBudget;
    }
    f->seek(here);
    return 0;
}

uint32_t mime_next_part(arc_member_t* m, mime_state_t* st, MailInput* f, host_ctx_t* ctx) {
    m->kind = ARCKIND_FILE;
    const int64_t here = f->tell();
    if (here < 0) return MIME_READ_ERROR;
    m->offset = static_cast<uint64_t>(here);
    st->empty_part = 0;
    if (st->embedded_pending) return embedded_step(m, st, f, ctx);
    if (st->structure_ended) return MIME_END_OF_STRUCTURE;
    const int64_t fsize = f->size;
    if (fsize < 0) return MIME_READ_ERROR;
    const uint64_t size = static_cast<uint64_t>(fsize);

    const char* boundary = boundary_of(st->message);
    mime_header_rec_t part{};
    const mime_header_rec_t* rec = nullptr;
    char* copy = nullptr;
    uint32_t status = 0;
    bool whole_header = true;
    struct CopyOwner {
        char*& c;
        host_ctx_t* ctx;
        ~CopyOwner() { host_free(c, ctx); }
    } owner{copy, ctx};
    if (!st->message) {
        // No header to go by: the rest of the file.
    } else if (boundary) {
        uint32_t hlen = 0;
        copy = mime_parse_headers(ctx, f, &part, &hlen, &status, boundary, &whole_header);
        // No header block and no delimiter after it: the message ends
        // inside a part's header.
        if (!copy && status == MIME_NOTHING) return MIME_UNEXPECTED_END;
        if (!copy && mime_is_failure(status)) return status;
        rec = &part;
    } else {
        rec = st->message;
    }
    const int64_t header_end = f->tell();
    if (header_end < 0) return MIME_READ_ERROR;
    uint64_t data = static_cast<uint64_t>(header_end);
    m->flags = 0;
    if (rec && looks_encrypted(f, boundary)) m->flags |= ARCFLAG_ENCRYPTED;
    bool drop_pmuue = false;
    // A part of a structure that ends with its header (no delimiter follows)
    // was cut; a message of one part may well have no body, or one of blank
    // lines only: its one part is listed all the same. One that calls itself
    // multipart and holds no part is not whole.
    const uint32_t nothing_left = boundary ? MIME_UNEXPECTED_END : MIME_NOTHING;
    const bool one_body = rec && !boundary && !st->body_listed && !value_starts(rec->content_type, "multipart/");
    if (rec && !find_data(m->offset, st, f, rec, boundary, &data, &drop_pmuue) && !one_body) return nothing_left;
    m->offset = data;

    uint64_t end = size;
    if (!find_part_end(st, f, boundary, static_cast<uint64_t>(header_end), &end)) {
        if (data >= size && !one_body) return nothing_left;
        end = size;
        st->next_part_at = size;
        f->seek(fsize);
    }
    // A delimiter right behind the part header: no bytes, never fewer.
    m->packed = end > data ? end - data : 0;
    m->size = 0;
    // A part with a header and no body is a member of its own, empty.
    st->empty_part = m->packed == 0 && (one_body || (copy && whole_header && !st->embedded_pending));
    if (!boundary) st->body_listed = 1;

    mime_header_rec_t named = rec ? *rec : mime_header_rec_t{};
    if (drop_pmuue) named.x_pmuue = {nullptr, 0};
    name_member(m, rec ? &named : nullptr);
    uint32_t code = MIME_OK;
    // Sniffing reads elsewhere; the walk goes on from where the part ended.
    const int64_t resume = f->tell();
    m->fmt_value = choose_encoding(rec ? &named : nullptr, status == MIME_WARN_ENCODINGS, f, m->offset, m->packed,
                                   &code);
    if (resume >= 0) f->seek(resume);
    keep_digest(m, st, rec, ctx);
    if (st->embedded_pending) hold_embedded(m, st, f, end);
    if (code != MIME_OK) return code;
    return mime_is_warning(status) ? status : MIME_OK;
}
