// The parser's input: blocks from the read function, the encoding settled by
// the byte-order mark and the declaration, conversion to UTF-8, and one
// character at a time with line and column bookkeeping.
//
// The decoded buffer holds a window of the document: bytes before the cursor
// are dropped by xml_input_compact once the parser is done with them. During
// detection it holds raw bytes; xml_input_begin_convert moves those into the
// raw buffer and converts them, and from then on every block passes through
// the converter. A character cut by a block boundary is carried (at most 16
// bytes) in the head room in front of the raw buffer.
#include <cstdio>
#include <cstring>

#include "util/utf8.h"
#include "util/xml/xml_parser.h"

namespace {

// Folds ASCII letters only, so "utf-8" equals "UTF-8". The first difference ends the walk, which
// stops a shorter string at its NUL and keeps both reads within bounds.
bool equals_folded(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// Makes room for at least cap bytes, in whole blocks and no fewer than two. On success buf may
// have moved, so pointers into it have to be taken again.
int32_t grow_decoded(xml_input_t* in, int64_t cap, host_ctx_t* ctx) {
    if (cap <= in->capacity) return 0;
    const int64_t block = in->block;
    cap = (cap + block - 1) / block * block;
    if (cap < 2 * block) cap = 2 * block;
    // The limit applies to the rounded request alone. The extra growth below is cut to the last
    // whole block under the limit, so it cannot fail a request that fits.
    if (cap > in->max_capacity) return XML_IN_TOO_LARGE;
    // Growth is at least by half, so a long construct costs linear copying.
    const int64_t half = (int64_t{in->capacity} + in->capacity / 2) / block * block;
    const int64_t top = int64_t{in->max_capacity} / block * block;
    if (cap < half) cap = half < top ? half : top;
    void* p = host_realloc(in->buf, static_cast<uint64_t>(cap), static_cast<uint64_t>(in->capacity), ctx);
    if (!p) return XML_IN_NO_MEMORY;
    in->buf = static_cast<uint8_t*>(p);
    in->capacity = static_cast<int32_t>(cap);
    return 0;
}

// Converts the carried bytes and n new raw bytes; the bytes produced or a
// negative status.
int32_t convert(xml_input_t* in, int32_t n, host_ctx_t* ctx) {
    // The carried bytes end exactly where a new block begins, so both form one run: with one byte
    // carried and 4096 read, src starts one byte before the block and src_len is 4097.
    const uint8_t* src = in->raw + XML_CARRY_MAX - in->carried;
    uint32_t src_len = static_cast<uint32_t>(in->carried + n);
    in->carried = 0;
    const int32_t before = in->length;
    if (in->capacity - in->length < static_cast<int64_t>(src_len)) {
        const int64_t add = n > in->block ? 2 * int64_t{in->block} : in->block;
        int32_t st = grow_decoded(in, int64_t{in->capacity} + (add > src_len ? add : src_len), ctx);
        if (st) return in->failure = st;
    }
    for (;;) {
        uint8_t* dst = in->buf + in->length;
        uint32_t dst_len = static_cast<uint32_t>(in->capacity - in->length);
        const int r = in->conv(in, &src, &src_len, &dst, &dst_len);
        in->length = static_cast<int32_t>(dst - in->buf);
        if (r == 0) break;
        // Code 7 is a full output buffer. Growing may move it, which is why dst is worked out anew
        // on each turn, while src already stands at the first unconverted byte.
        if (in->conv_code == 7) {
            int32_t st = grow_decoded(in, int64_t{in->capacity} + in->block, ctx);
            if (st) return in->failure = st;
            continue;
        }
        // Code 22 is a character cut by the end of the bytes. Between blocks that is normal, but
        // once the input has ended no rest can come and it is an encoding error.
        if (in->conv_code == 22 && !in->ended && src_len <= XML_CARRY_MAX) {
            std::memmove(in->raw + XML_CARRY_MAX - src_len, src, src_len);
            in->carried = static_cast<int32_t>(src_len);
            break;
        }
        return in->failure = XML_IN_ENCODING;
    }
    return in->length - before;
}

// raw_capacity leaves out the head room. Only carried bytes move to a new buffer; a block still
// waiting there would be lost, so callers convert it first.
int32_t ensure_raw(xml_input_t* in, int32_t room, host_ctx_t* ctx) {
    if (in->raw && in->raw_capacity >= room) return 0;
    auto* p = static_cast<uint8_t*>(host_malloc(static_cast<uint64_t>(room) + XML_CARRY_MAX, ctx));
    if (!p) return XML_IN_NO_MEMORY;
    if (in->raw && in->carried)
        std::memcpy(p + XML_CARRY_MAX - in->carried, in->raw + XML_CARRY_MAX - in->carried,
                    static_cast<size_t>(in->carried));
    host_free(in->raw, ctx);
    in->raw = p;
    in->raw_capacity = room;
    return 0;
}

}  // namespace

// pos has to be set before the call, and block has to be positive because sizes are divided by it.
// The rest is wiped without freeing, so an input that owns buffers goes through xml_input_release
// first.
void xml_input_init(xml_input_t* in, int32_t block) {
    xml_position_t* pos = in->pos;
    std::memset(in, 0, sizeof *in);
    in->pos = pos;
    in->block = block;
    in->max_capacity = 0x7FFFFFFF;
}

void xml_input_release(xml_input_t* in, host_ctx_t* ctx) {
    if (!in) return;
    host_free(in->buf, ctx);
    host_free(in->raw, ctx);
    in->buf = in->raw = nullptr;
    in->capacity = in->length = in->cursor = 0;
    in->raw_capacity = 0;
    in->carried = 0;
}

// Sees that n bytes are present at offset from the cursor, with at most one read, and compares
// them when cmp is given. A mismatch and a shortage both give XML_IN_END. The read can move buf,
// so callers take their pointers again.
int32_t xml_input_fill(xml_input_t* in, const void* cmp, int32_t n, int32_t offset, host_ctx_t* ctx) {
    if (n < 0 || offset < 0) return XML_IN_RANGE;
    const int64_t need = int64_t{in->cursor} + offset + n;
    if (need > in->length) {
        if (in->ended || !in->read) return in->carried ? XML_IN_ENCODING : XML_IN_END;
        uint32_t got = 0;
        int r;
        if (!in->converting) {
            int32_t st = grow_decoded(in, int64_t{in->length} + in->block, ctx);
            if (st) return in->failure = st;
            r = in->read(in->buf + in->length, static_cast<uint32_t>(in->block), &got, in->read_user, ctx);
            // A count above what was asked for is taken as zero, which keeps length within
            // capacity.
            if (got > static_cast<uint32_t>(in->block)) got = 0;
            in->length += static_cast<int32_t>(got);
            if (r) in->ended = r;
        } else {
            int32_t st = ensure_raw(in, in->block, ctx);
            if (st) return in->failure = st;
            r = in->read(in->raw + XML_CARRY_MAX, static_cast<uint32_t>(in->block), &got, in->read_user, ctx);
            if (got > static_cast<uint32_t>(in->block)) got = 0;
            // Marked before converting, because convert forgives a cut character only while more
            // input may come.
            if (r) in->ended = r;
            // Runs without new bytes too when some are carried, so that the end of the input turns
            // them into an error.
            if (got || in->carried) {
                st = convert(in, static_cast<int32_t>(got), ctx);
                if (st < 0) return st;
            }
        }
        if (r == XML_IN_IO) return XML_IN_IO;
        if (need > in->length) return in->ended && in->carried ? XML_IN_ENCODING : XML_IN_END;
    }
    if (cmp && std::memcmp(in->buf + in->cursor + offset, cmp, static_cast<size_t>(n)) != 0) return XML_IN_END;
    return 0;
}

// Drops n bytes from the front and moves the rest down, so pointers into buf are stale afterwards.
// The cursor moves with its byte, or to 0 when that byte was dropped.
int32_t xml_input_consume(xml_input_t* in, int32_t n, host_ctx_t* ctx) {
    if (n < 0 || n > in->length) return XML_IN_RANGE;
    if (!n) return 0;
    std::memmove(in->buf, in->buf + n, static_cast<size_t>(in->length - n));
    in->length -= n;
    in->cursor = in->cursor > n ? in->cursor - n : 0;
    // With a block of 4096, 3000 bytes left in a capacity of 65536 give a target of 8192; four
    // times that still fits, so the buffer shrinks. If the reallocation fails, the large buffer
    // stays in use.
    int64_t cap = in->length <= in->block ? 2 * int64_t{in->block}
                                          : (int64_t{in->length} + in->block - 1) / in->block * in->block;
    if (cap * 4 <= in->capacity) {  // shrink only what is far too large
        void* p = host_realloc(in->buf, static_cast<uint64_t>(cap), static_cast<uint64_t>(in->capacity), ctx);
        if (p) {
            in->buf = static_cast<uint8_t*>(p);
            in->capacity = static_cast<int32_t>(cap);
        }
    }
    return 0;
}

// Leaves the buffer alone up to a cursor of 1000, so short steps do not each pay for a move.
int xml_input_compact(xml_parser_t* p, host_ctx_t* ctx) {
    xml_input_t* in = p->input;
    if (in->cursor <= 1000) return 0;
    int32_t drop;
    // At cursor 3000 and column 40, 2960 bytes go and the cursor lands on 40, with the line start
    // at byte 0. Further on, or when the line began before the window, everything before the
    // cursor goes and the column restarts at 0.
    if (in->cursor < 4097 && in->pos->column <= in->cursor) {
        drop = in->cursor - in->pos->column;  // keep the current line for error columns
    } else {
        drop = in->cursor;
        in->pos->column = 0;
    }
    return xml_input_consume(in, drop, ctx) == 0 ? 1 : 0;
}

// Ends detection; a second call does nothing. Bytes before the cursor are dropped raw, the
// remainder is converted, and buf starts again as UTF-8.
int32_t xml_input_begin_convert(xml_input_t* in, host_ctx_t* ctx) {
    if (in->converting) return 0;
    if (!in->conv) in->conv = xml_conv_utf8_check;
    int32_t st = xml_input_consume(in, in->cursor, ctx);
    if (st) return st;
    const int32_t rest = in->length;
    st = ensure_raw(in, rest > in->block ? rest : in->block, ctx);
    if (st) return st;
    if (rest) std::memcpy(in->raw + XML_CARRY_MAX, in->buf, static_cast<size_t>(rest));
    in->length = in->cursor = 0;
    in->converting = 1;
    if (rest || in->ended) {
        st = convert(in, rest, ctx);
        if (st < 0) return st;
    }
    if (in->raw_capacity > in->block) {
        // A capacity of 0 makes ensure_raw allocate again although the present buffer is larger;
        // it brings the carried bytes along.
        in->raw_capacity = 0;  // back to one block
        st = ensure_raw(in, in->block, ctx);
        if (st) return st;
    }
    return 0;
}

void xml_input_report(xml_parser_t* p, int32_t status) {
    if (status >= -1 || p->error) return;
    char num[16];
    switch (status) {
        case XML_IN_IO: xml_parser_set_error(p, XMLERR_IO); break;
        case XML_IN_ENCODING: xml_parser_set_error(p, XMLERR_ENCODING); break;
        case XML_IN_NO_MEMORY: xml_parser_set_error(p, XMLERR_NO_MEMORY); break;
        default:
            std::snprintf(num, sizeof num, "%d", static_cast<int>(status));
            xml_parser_set_error(p, XMLERR_FATAL, num);
    }
}

// Returns the checked character at the cursor without taking it, with its byte count in *len. Null
// with p->error unset means the input ended. The pointer holds only until the next call that may
// fill or compact the input.
const uint8_t* xml_peek_char(xml_parser_t* p, int32_t* len, host_ctx_t* ctx) {
    xml_input_t* in = p->input;
    *len = 0;
    int32_t st = xml_input_fill(in, nullptr, 1, 0, ctx);
    if (st) {
        xml_input_report(p, st);
        return nullptr;
    }
    uint8_t* s = in->buf + in->cursor;
    const uint8_t c = s[0];
    if (c < 0x80) {
        if (c == '\r') {
            st = xml_input_fill(in, nullptr, 2, 0, ctx);
            if (st < -1) {
                xml_input_report(p, st);
                return nullptr;
            }
            s = in->buf + in->cursor;
            if (st == 0 && s[1] == '\n') {
                ++in->cursor;  // the CR of a CR LF pair ends the old line
                ++in->pos->column;
                ++s;
            } else {
                // Written into the buffer, so xml_take_char and a repeated peek see the newline
                // and the line is counted once.
                s[0] = '\n';
            }
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            xml_parser_set_error(p, XMLERR_ILLEGAL_CHARACTER);
            return nullptr;
        }
        *len = 1;
        return s;
    }
    if (c >= 0xF5 || c < 0xC0) {
        xml_parser_set_error(p, XMLERR_ILLEGAL_CHARACTER);
        return nullptr;
    }
    const int32_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    st = xml_input_fill(in, nullptr, n, 0, ctx);
    if (st) {
        if (st == XML_IN_END) st = XML_IN_ENCODING;  // a character cut by the end
        xml_input_report(p, st);
        return nullptr;
    }
    s = in->buf + in->cursor;
    for (int32_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            xml_parser_set_error(p, XMLERR_ENCODING);
            return nullptr;
        }
    }
    // Refused are values past U+10FFFF (F4 90 and up), surrogates (ED A0 and up), U+FFFE and
    // U+FFFF. An unpaired surrogate let through by the UTF-16 converter stops here.
    if ((c == 0xF4 && s[1] >= 0x90) || (c == 0xED && s[1] >= 0xA0) ||
        (c == 0xEF && s[1] == 0xBF && (s[2] == 0xBE || s[2] == 0xBF))) {
        xml_parser_set_error(p, XMLERR_ILLEGAL_CHARACTER);
        return nullptr;
    }
    *len = n;
    return s;
}

// len has to be the count xml_peek_char gave for this character. Columns count bytes, so a
// two-byte character moves the column by 2.
void xml_take_char(xml_parser_t* p, int32_t len) {
    xml_input_t* in = p->input;
    const uint8_t c = in->buf[in->cursor];
    in->cursor += len;
    if (c == '\n') {
        ++in->pos->line;
        in->pos->column = 0;
    } else {
        in->pos->column += len;
    }
}

// Gives 1 when the name is accepted or already in force, 0 otherwise. The converter is chosen
// once; an empty pos->encoding with a converter set stands for UTF-8.
int xml_parser_set_encoding(xml_parser_t* p, const char* name) {
    if (!p || !name) return 0;
    if (p->on.encoding_alias) {
        const char* alias = p->on.encoding_alias(p->user, name);
        if (alias) name = alias;
    }
    xml_input_t* in = p->input;
    xml_position_t* pos = in->pos;
    if (equals_folded(name, "UTF-8")) {
        if (!in->conv) {
            in->conv = xml_conv_utf8_check;
            return 1;
        }
        if (!pos->encoding[0]) return 1;
    }
    xml_conv_fn conv = nullptr;
    if (equals_folded(name, "ISO-8859-1") || equals_folded(name, "US-ASCII"))
        conv = xml_conv_latin1_to_utf8;
    else if (equals_folded(name, "UTF-16"))
        conv = xml_conv_utf16_to_utf8;
    if (!in->conv) {
        if (!conv) {
            xml_parser_set_error(p, XMLERR_UNSUPPORTED_ENCODING, name);
            return 0;
        }
        std::snprintf(pos->encoding, sizeof pos->encoding, "%s", name);
        in->conv = conv;
        return 1;
    }
    // Names are compared, not converters: US-ASCII after ISO-8859-1 is refused although both use
    // the same one.
    if (pos->encoding[0] && equals_folded(pos->encoding, name)) return 1;
    xml_parser_set_error(p, XMLERR_ENCODING_SWITCH, pos->encoding[0] ? pos->encoding : "UTF-8", name);
    return 0;
}

// ---- converters -------------------------------------------------------------

int xml_conv_latin1_to_utf8(xml_input_t* in, const uint8_t** src, uint32_t* src_len, uint8_t** dst,
                            uint32_t* dst_len) {
    // The converters share one contract: the pointers and counts move past whole characters done,
    // 0 means all input was used, and -1 leaves the reason in conv_code.
    const uint8_t* s = *src;
    uint8_t* d = *dst;
    uint32_t sl = *src_len, dl = *dst_len;
    int r = 0;
    for (; sl; ++s, --sl) {
        const uint8_t c = *s;
        const uint32_t need = c < 0x80 ? 1 : 2;
        if (dl < need) {
            in->conv_code = 7;
            r = -1;
            break;
        }
        // 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
        if (c < 0x80) {
            *d++ = c;
        } else {
            *d++ = static_cast<uint8_t>(0xC0 | (c >> 6));
            *d++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
        }
        dl -= need;
    }
    *src = s;
    *src_len = sl;
    *dst = d;
    *dst_len = dl;
    return r;
}

int xml_conv_utf8_check(xml_input_t* in, const uint8_t** src, uint32_t* src_len, uint8_t** dst, uint32_t* dst_len) {
    // The least value each sequence length may carry, which refuses overlong forms: C0 AF gives
    // 0x2F, below 0x80.
    static constexpr uint32_t kMin[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    const uint8_t* s = *src;
    uint8_t* d = *dst;
    uint32_t sl = *src_len, dl = *dst_len;
    int r = 0;
    while (sl) {
        const uint8_t c = *s;
        uint32_t n;
        if (c < 0x80) {
            // Runs of ASCII need no checks.
            uint32_t run = 1;
            while (run < sl && run < dl && s[run] < 0x80) ++run;
            // run is at least 1 even with no room left, so this test has to precede the copy.
            if (!dl) {
                in->conv_code = 7;
                r = -1;
                break;
            }
            std::memcpy(d, s, run);
            d += run;
            s += run;
            sl -= run;
            dl -= run;
            continue;
        }
        // Lengths 5 and 6 pass here; xml_peek_char refuses their lead bytes.
        if (c >= 0xC0 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) n = 3;
        else if (c >= 0xF0 && c <= 0xF7) n = 4;
        else if (c >= 0xF8 && c <= 0xFB) n = 5;
        else if (c >= 0xFC && c <= 0xFD) n = 6;
        else {
            in->conv_code = 92;
            r = -1;
            break;
        }
        // Keeps the value bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        uint32_t v = c & (0x7F >> n);
        bool bad = false;
        const uint32_t have = sl < n ? sl : n;
        for (uint32_t i = 1; i < have; ++i) {
            if ((s[i] & 0xC0) != 0x80) bad = true;
            v = (v << 6) | (s[i] & 0x3F);
        }
        if (!bad && have < n) {
            in->conv_code = 22;
            r = -1;
            break;
        }
        if (bad || v < kMin[n]) {
            in->conv_code = 92;
            r = -1;
            break;
        }
        if (dl < n) {
            in->conv_code = 7;
            r = -1;
            break;
        }
        std::memcpy(d, s, n);
        d += n;
        s += n;
        sl -= n;
        dl -= n;
    }
    *src = s;
    *src_len = sl;
    *dst = d;
    *dst_len = dl;
    return r;
}

int xml_conv_utf16_to_utf8(xml_input_t* in, const uint8_t** src, uint32_t* src_len, uint8_t** dst,
                           uint32_t* dst_len) {
    const uint8_t* s = *src;
    uint8_t* d = *dst;
    uint32_t sl = *src_len, dl = *dst_len;
    int r = 0;
    // Looked for once per input and only at its start, so a later FF FE is ordinary data.
    if (!in->bom_checked && sl >= 2) {
        in->bom_checked = 1;
        if (s[0] == 0xFF && s[1] == 0xFE) {
            s += 2;
            sl -= 2;
        }
    }
    while (sl) {
        if (sl < 2) {
            // An odd byte: the rest of its unit may come with the next block.
            in->conv_code = 22;
            r = -1;
            break;
        }
        uint32_t u = s[0] | (uint32_t(s[1]) << 8);
        uint32_t used = 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (sl < 4) {
                in->conv_code = 22;
                r = -1;
                break;
            }
            const uint32_t low = s[2] | (uint32_t(s[3]) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A high surrogate without its
                // low half keeps used at 2, so the next unit is read on its own.
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                used = 4;
            }
        }
        const uint32_t need = u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
        if (dl < need) {
            in->conv_code = 7;
            r = -1;
            break;
        }
        // An unpaired surrogate is encoded as it stands (3 bytes), not replaced.
        utf8_encode(u, d);
        d += need;
        dl -= need;
        s += used;
        sl -= used;
    }
    *src = s;
    *src_len = sl;
    *dst = d;
    *dst_len = dl;
    return r;
}
