// What a member says of its part: its name, decoded from the charset its
// header writes it in, and the encoding its bytes are in, sniffed when the
// header names two.
#include <cstring>

#include "mail/base64/base64_text.h"
#include "mail/mime/mime_walk.h"
#include "mail/uue/uue.h"
#include "util/names.h"

namespace {

constexpr uint64_t kSniffBytes = 2048;
// Where the charset name of a decoded name is kept inside the member's name
// field; the decoded name ends before it.
constexpr uint32_t kCharsetAt = 968;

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

}  // namespace

void mime_name_member(arc_member_t* m, const mime_header_rec_t* rec) {
    m->name[0] = 0;
    if (!rec) return;
    const mime_value_t* v = nullptr;
    const mime_value_t* cs = nullptr;
    if (rec->x_pmuue.text && rec->x_pmuue.length) {
        v = &rec->x_pmuue;
    } else if (rec->filename.text && rec->filename.length) {
        // The disposition's name is the one the sender gave the file, which
        // mail readers save it under (Python's get_filename(), munpack); the
        // Content-Type's name only stands in for it.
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

uint32_t mime_choose_encoding(const mime_header_rec_t* rec, bool two_encodings, MailInput* f, uint64_t offset,
                              uint64_t size, uint32_t* code) {
    if (!rec) return MIME_ENC_RAW;
    if (rec->x_pmuue.text && rec->x_pmuue.length) return MIME_ENC_UUENCODE;
    if (!rec->transfer_encoding.text || rec->transfer_encoding.length == 0) return MIME_ENC_RAW;
    if (two_encodings && size > 0) {
        uint64_t n = 0;
        const uint8_t* p = f->view(offset, size < kSniffBytes ? size : kSniffBytes, &n);
        if (!p) {
            *code = ARCERR_NO_MEMORY;
            return MIME_ENC_RAW;
        }
        if (n == 0) {
            *code = ARCERR_READ;
            return MIME_ENC_RAW;
        }
        if (mime_is_base64_text(p, n, B64TEXT_LINE) == 1) return MIME_ENC_BASE64;
        if (n > 5 && mime_starts_nocase(p, n, "begin") && uue_is_valid_block(p + 5, n - 5) == 1)
            return MIME_ENC_UUENCODE;
    }
    return mime_encoding_named(rec->transfer_encoding);
}

