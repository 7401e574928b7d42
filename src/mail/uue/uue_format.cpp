// Listing and decoding uuencoded files.
//
//   begin 644 name            classic: lines "<count><groups>", count = c - 32
//   M<60 characters>          (xxencode: the same shape in "+-0-9A-Za-z")
//   ...
//   `                         a count of 0
//   end
//
//   begin-base64 644 name     base64 lines, ended by padding or "===="
//
// The listing finds each begin line in turn and names its member; the data
// offset is the start of that line, and extraction decodes from there. The
// listing scans from where the previous step stopped (the status record's
// resume position); both read their windows through arc_read_at. The
// windows are 64 KiB of text at a time: a file may hold any number of
// blocks of any size, so nothing is held whole and decoding keeps pace with
// uudecode. A block ends at its end line or, when that is lost, at the line
// the listing takes for the next member's begin line: both read lines alike,
// so no block is decoded through the blocks behind it (n blocks without end
// lines would cost the square of the file).
#include "mail/uue/uue.h"
#include "core/formats.h"

#include <cstdio>
#include <cstring>

#include "codecs/uu/uu_line.h"
#include "core/input.h"
#include "core/output.h"
#include "core/pump_errors.h"
#include "codecs/base64.h"
#include "util/host_mem.h"
#include "util/names.h"
#include "mail/mail_text.h"

namespace {


// Lines are looked at up to this length; a longer one is read as several.
constexpr uint64_t kListLine = 1024;
// "begin" is looked for at the first 249 positions of a line.
constexpr uint64_t kBeginSearch = 249;
constexpr uint64_t kScanWindow = 65536;

// The begin line's separator (the blank after "begin" or "begin-base64")
// at s: where the name starts, and the name copied (made safe) into m.
void take_name(const uint8_t* line, uint64_t len, uint64_t s, arc_member_t* m) {
    uint64_t i = s + 1;
    if (i < len && !uue_is_blank(line[i])) {
        // A mode stands there ("%o", its value unused); the name is taken from
        // the fifth byte after the blank, but never from past the line's end.
        i = s + 5 < len ? s + 5 : len;
    }
    while (i < len && uue_is_blank(line[i])) ++i;
    uint64_t n = 0;
    while (i + n < len && n < ARC_NAME_MAX - 1 && line[i + n] != 0 && !mail_is_break(line[i + n])) ++n;
    std::memcpy(m->name, line + i, n);
    m->name[n] = 0;
    uint64_t kept = name_make_safe(reinterpret_cast<uint8_t*>(m->name), n);
    m->name[kept] = 0;
}

// Bytes of the line at p with its break: LF, CR LF or a lone CR.
uint64_t line_length(const uint8_t* p, uint64_t avail) {
    // The listing looks at every line of a member's body: memchr over the
    // line, not a test per byte.
    const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', avail));
    const uint64_t before_lf = lf ? static_cast<uint64_t>(lf - p) : avail;
    const auto* cr = static_cast<const uint8_t*>(std::memchr(p, '\r', before_lf));
    if (cr) {
        const uint64_t i = static_cast<uint64_t>(cr - p);
        return i + 1 < avail && p[i + 1] == '\n' ? i + 2 : i + 1;
    }
    return lf ? before_lf + 1 : avail;
}

// Looks for a begin line in line[0..len): false when there is none, else the
// position of its separator in *sep and in *value classic or base64.
bool find_begin(const uint8_t* line, uint64_t len, uint64_t* sep, uint64_t* value) {
    const uint64_t last = len < 5 ? 0 : len - 4 < kBeginSearch ? len - 4 : kBeginSearch;
    for (uint64_t k = 0; k < last; ++k) {
        const auto* b = static_cast<const uint8_t*>(std::memchr(line + k, 'b', last - k));
        if (!b) break;
        k = static_cast<uint64_t>(b - line);
        if (std::memcmp(line + k, "begin", 5) != 0) continue;
        uint64_t s = k + 5;
        uint64_t v = UUE_CLASSIC;
        if (s + 7 <= len && std::memcmp(line + s, "-base64", 7) == 0) {
            s += 7;
            v = UUE_BASE64;
        }
        if (s < len && uue_is_blank(line[s])) {
            *sep = s;
            *value = v;
            return true;
        }
    }
    return false;
}

// Reads lines of up to max bytes through a buffer filled by arc_read_at from
// the reader's own offset. A line ends at LF, CR or CR LF; the break is not
// part of it.
class LineReader {
public:
    LineReader(host_file_t* f, uint64_t at, host_ctx_t* ctx, uint8_t* buf, uint64_t cap)
        : f_(f), ctx_(ctx), buf_(buf), cap_(cap), at_(at) {}

    // false at the end of the file with nothing read. A line longer than max
    // gives its first max bytes; the rest is the next line.
    bool next(uint8_t* out, uint64_t max, uint64_t* n) {
        *n = 0;
        bool any = false;
        for (;;) {
            if (pos_ == len_ && !fill()) return any;
            any = true;
            // The break is looked for among the bytes the line still has room
            // for and the one after them.
            const uint8_t* p = buf_ + pos_;
            const uint64_t avail = len_ - pos_;
            const uint64_t room = max - *n;
            const uint64_t look = avail < room + 1 ? avail : room + 1;
            const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', look));
            const uint64_t before_lf = lf ? static_cast<uint64_t>(lf - p) : look;
            const auto* cr = static_cast<const uint8_t*>(std::memchr(p, '\r', before_lf));
            const uint64_t text = cr ? static_cast<uint64_t>(cr - p) : before_lf;
            const uint64_t take = text < room ? text : room;
            std::memcpy(out + *n, p, take);
            *n += take;
            pos_ += take;
            if (cr || lf) {  // at most room bytes in: the line ends here
                ++pos_;
                if (cr && (pos_ < len_ || fill()) && buf_[pos_] == '\n') ++pos_;
                return true;
            }
            if (avail > room) return true;  // full, and the next byte is no break
        }
    }
    // The file offset of the next byte the reader gives, and of the end of
    // the file once a fill came back short.
    uint64_t offset() const { return at_ - len_ + pos_; }
    uint64_t file_end() const { return len_ < cap_ ? at_ : UINT64_MAX; }
    // Skips to the end of the current line, leaving the break unread.
    void skip_to_break() {
        for (;;) {
            if (pos_ == len_ && !fill()) return;
            if (mail_is_break(buf_[pos_])) return;
            ++pos_;
        }
    }
    bool fill() {
        pos_ = 0;
        len_ = arc_read_on(f_, &at_, buf_, cap_, ctx_);
        return len_ > 0;
    }

private:
    host_file_t* f_;
    host_ctx_t* ctx_;
    uint8_t* buf_;
    uint64_t cap_;
    uint64_t at_;  // file offset of the next fill
    uint64_t pos_ = 0, len_ = 0;
};

// Reading and writing buffers of the decoders.
constexpr uint64_t kBuf = 65536;
constexpr uint32_t kMaxCount = 45;

bool has_lowercase(const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] >= 'a' && p[i] <= 'z') return true;
    return false;
}

// A data line holds its count character's groups of four, or up to two
// characters more (a check character some writers add): three or more past
// them is a line its count disagrees with.
bool past_its_groups(uint64_t n, uint32_t count) { return n - 1 >= uu_group_chars(count) + 3; }
// A line may also hold fewer characters than its groups: in uu, writers and
// mailers strip trailing blanks, which are zero bits. In xx nothing is
// stripped (its zero is '+'), so a short line lost characters.
bool short_of_its_groups(UuAlphabet a, uint64_t n, uint32_t count) {
    return a == UuAlphabet::Xx && n - 1 < uu_group_chars(count);
}

bool length_fits(UuAlphabet a, const uint8_t* line, uint64_t n) {
    const uint8_t v = uu_value(a, line[0]);
    return v != UU_NOT_SYMBOL && v <= kMaxCount && n == 1 + uu_group_chars(v);
}

// The block's encoding, told by its first data line: xxencode writes
// lowercase letters, which uuencode never does, so such a line is xx when its
// length fits its xx count; a line without any is xx only when its length
// fits the xx count and not the uu one. Lines that fit neither say nothing.
enum class Told { Nothing, Uu, Xx };

Told alphabet_of(const uint8_t* line, uint64_t n) {
    const bool xx = length_fits(UuAlphabet::Xx, line, n);
    if (has_lowercase(line, n)) return xx ? Told::Xx : Told::Nothing;
    if (xx && !length_fits(UuAlphabet::Uu, line, n)) return Told::Xx;
    const uint8_t count = uu_value(UuAlphabet::Uu, line[0]);
    if (count != UU_NOT_SYMBOL && count >= 1 && count <= kMaxCount && !past_its_groups(n, count))
        return Told::Uu;
    return Told::Nothing;
}

bool all_blank(const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (!uue_is_blank(p[i])) return false;
    return true;
}

// The line of a count of 0 that closes the data ("`" from uuencode, " " from
// older writers, "+" in xx): its count character and nothing but more zero
// characters or blanks.
bool zero_line(UuAlphabet a, const uint8_t* line, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (uu_value(a, line[i]) != 0 && !uue_is_blank(line[i])) return false;
    return true;
}

class Output {
public:
    Output(host_file_t* out, host_ctx_t* ctx, uint8_t* buf) : out_(out), ctx_(ctx), buf_(buf) {}
    [[nodiscard]] int put(const uint8_t* p, uint64_t n) {
        if (n > kBuf - len_) {
            int rc = flush();
            if (rc) return rc;
        }
        std::memcpy(buf_ + len_, p, n);
        len_ += n;
        return 0;
    }
    [[nodiscard]] int flush() {
        int rc = arc_write_charged(out_, buf_, len_, &ctx_->progress, 0, ctx_);
        len_ = 0;
        return rc;
    }

private:
    host_file_t* out_;
    host_ctx_t* ctx_;
    uint8_t* buf_;
    uint64_t len_ = 0;
};

// A block's lines are read as the listing reads them (up to kListLine bytes),
// so that a line the listing takes for the next member's begin line is where
// this block stops.
bool is_begin_line(const uint8_t* line, uint64_t n) {
    uint64_t sep = 0, value = 0;
    return find_begin(line, n, &sep, &value);
}

// A classic block: data lines up to "end". Every line between the begin line
// and "end" is a data line whose count character agrees with the characters
// it holds, the line of a count of 0, or blank; any other line is damage (as
// uudecode refuses it): the block is decoded on, and answers 11 at its end.
// A block that reaches the next member's begin line before "end" has lost its
// end: 11 there, so no block is decoded through the blocks after it. The file
// ending first: 19.
[[nodiscard]] int decode_classic(host_file_t* f, uint64_t at, host_file_t* out, host_ctx_t* ctx) {
    HostBuf in(ctx), obuf(ctx);
    if (!in.alloc(kBuf) || !obuf.alloc(kBuf)) return ARCERR_NO_MEMORY;
    LineReader lines(f, at, ctx, in.data(), kBuf);
    Output sink(out, ctx, obuf.data());
    uint8_t line[kListLine];
    uint8_t bytes[kMaxCount];
    uint64_t n = 0;
    // The begin line, as the listing took it.
    lines.next(line, kListLine, &n);
    bool decided = false, damaged = false;
    UuAlphabet a = UuAlphabet::Uu;
    for (;;) {
        if (!lines.next(line, kListLine, &n)) {
            int rc = sink.flush();
            return rc ? rc : ARCERR_UNEXPECTED_EOF;
        }
        if (n >= 3 && std::memcmp(line, "end", 3) == 0) {
            int rc = sink.flush();
            return rc ? rc : damaged ? ARCERR_BAD_DATA : ARCERR_OK;
        }
        if (is_begin_line(line, n)) {
            int rc = sink.flush();
            return rc ? rc : ARCERR_BAD_DATA;
        }
        if (all_blank(line, n)) continue;
        if (!decided) {
            const Told told = alphabet_of(line, n);
            if (told == Told::Nothing) {
                if (!zero_line(UuAlphabet::Uu, line, n) && !zero_line(UuAlphabet::Xx, line, n)) damaged = true;
                continue;
            }
            a = told == Told::Xx ? UuAlphabet::Xx : UuAlphabet::Uu;
            decided = true;
        }
        if (zero_line(a, line, n)) continue;
        const uint8_t count = uu_value(a, line[0]);
        // A count that is none, 0 with characters behind it, or past a
        // line's 45 bytes, or three or more characters beyond the groups:
        // no bytes can be taken from the line.
        if (count == UU_NOT_SYMBOL || count == 0 || count > kMaxCount || past_its_groups(n, count)) {
            damaged = true;
            continue;
        }
        if (short_of_its_groups(a, n, count)) damaged = true;
        // Its groups in the alphabet.
        if (!uu_decode_groups(a, line + 1, n - 1, count, bytes)) damaged = true;
        int rc = sink.put(bytes, count);
        if (rc) return rc;
    }
}

// The end line of a begin-base64 block: "====", which uudecode requires.
constexpr char kBase64EndLine[] = "====";
constexpr uint64_t kEndLineLen = sizeof kBase64EndLine - 1;

// What follows where the decoder ended a begin-base64 block (at `at`, just
// past the '=' that ended it): 0 when the end line "====" stands there, 19
// when the file ends before it does, 11 for another line. With data lines
// after padding (uudecode decodes on), *more is where they start.
[[nodiscard]] int check_base64_end(host_file_t* f, uint64_t at, bool at_line_start, host_ctx_t* ctx, uint8_t* buf,
                                   uint64_t* more) {
    uint8_t end_line[kEndLineLen];
    *more = 0;
    if (at_line_start) {
        // The '=' that ended the data opens the end line.
        const uint64_t got = arc_read_at(f, at - 1, end_line, kEndLineLen, ctx);
        if (got < kEndLineLen) return ARCERR_UNEXPECTED_EOF;
        return std::memcmp(end_line, kBase64EndLine, kEndLineLen) == 0 ? ARCERR_OK : ARCERR_BAD_DATA;
    }
    // Padding ended a line's data: the rest of that line is padding, the
    // next line is the end line or goes on with data.
    LineReader lines(f, at, ctx, buf, kBuf);
    uint8_t line[kEndLineLen + 1];
    uint64_t n = 0;
    lines.skip_to_break();
    lines.next(line, 0, &n);  // the break
    for (;;) {
        const uint64_t line_at = lines.offset();
        if (!lines.next(line, kEndLineLen, &n)) return ARCERR_UNEXPECTED_EOF;
        if (n == 0) continue;  // an empty line
        if (line[0] != '=') {
            *more = line_at;
            return ARCERR_OK;
        }
        return n == kEndLineLen && std::memcmp(line, kBase64EndLine, kEndLineLen) == 0 ? ARCERR_OK
               : n < kEndLineLen && lines.offset() >= lines.file_end()          ? ARCERR_UNEXPECTED_EOF
                                                                                 : ARCERR_BAD_DATA;
    }
}

// A begin-base64 block: base64 lines up to the end line "====". A block that
// ends before that line was cut (uudecode: "Short file"): 19 after its
// bytes; a byte outside the alphabet is damage, as uudecode refuses it: 11
// after them; so is the next member's begin line before the end line (the
// block lost its end: it stops there). Padding inside the block ends its
// data, and data lines after it are decoded on, as uudecode does.
[[nodiscard]] int decode_base64(host_file_t* f, uint64_t at, host_file_t* out, host_ctx_t* ctx) {
    HostBuf in(ctx), obuf(ctx), scratch(ctx);
    if (!in.alloc(kBuf) || !obuf.alloc(kBuf) || !scratch.alloc(kBuf)) return ARCERR_NO_MEMORY;
    b64_stream_t* s = nullptr;
    const PumpStatus created = b64_create(&s, ctx);
    if (created != PumpStatus::Ok) return arc_pump_error(created);
    LineReader lines(f, at, ctx, in.data(), kBuf);
    Output sink(out, ctx, obuf.data());
    uint8_t line[kListLine];
    // What one line decodes to: three bytes for four symbols, and two carried.
    uint8_t bytes[kListLine];
    uint64_t n = 0;
    // The begin line, as the listing took it.
    lines.next(line, kListLine, &n);
    int rc = ARCERR_OK;
    bool foreign = false;
    for (;;) {
        // A '=' at a line start ends the block: its "====" line, which also
        // ends a block whose length needs no padding.
        *s->state = b64_state_t{};
        const PumpStatus set = b64_set_pad_line_end(s, 1);
        if (set != PumpStatus::Ok) {
            rc = arc_pump_error(set);
            break;
        }
        PumpStatus st = PumpStatus::Ok;
        bool done = false, next_begin = false;
        uint64_t ended_at = 0;
        // Line by line, as the listing reads them: the next member's begin
        // line ends the block.
        while (!done && rc == ARCERR_OK) {
            const uint64_t line_at = lines.offset();
            if (!lines.next(line, kListLine, &n)) break;
            if (is_begin_line(line, n)) {
                next_begin = true;
                break;
            }
            // Each line begins after a line break.
            s->state->line_start = 1;
            s->next_in = line;
            s->avail_in = n;
            s->next_out = bytes;
            s->avail_out = sizeof bytes;
            st = b64_decode(s);
            rc = sink.put(bytes, sizeof bytes - s->avail_out);
            done = st == PumpStatus::End || b64_failed(st);
            ended_at = line_at + static_cast<uint64_t>(s->next_in - line);
        }
        foreign = foreign || s->state->foreign_seen;
        if (rc == ARCERR_OK) rc = sink.flush();
        if (rc != ARCERR_OK) break;
        if (next_begin) {
            rc = ARCERR_BAD_DATA;
            break;
        }
        if (st != PumpStatus::End) {
            // The lines ran out before the block's padding or end line, at a
            // group's end (Ok) or inside one: cut. A decoder that stalls or
            // refuses the call stops the block as damage.
            rc = arc_pump_error(st, {{PumpStatus::Ok, ARCERR_UNEXPECTED_EOF}});
            break;
        }
        // The end line came inside a group of four: symbols were lost.
        if (s->state->line_start && s->state->carried != 0) {
            rc = ARCERR_BAD_DATA;
            break;
        }
        uint64_t more = 0;
        rc = check_base64_end(f, ended_at, s->state->line_start != 0, ctx, scratch.data(), &more);
        if (rc != ARCERR_OK || more == 0) break;
        lines = LineReader(f, more, ctx, in.data(), kBuf);
    }
    b64_free(s, ctx);
    if (rc == ARCERR_OK && foreign) rc = ARCERR_BAD_DATA;
    return rc;
}

}  // namespace

int uue_next_entry(arc_handle_t* h, arc_member_t* m, int first) {
    host_ctx_t* ctx = &h->ctx;
    m->kind = ARCKIND_FILE;
    const uint64_t p = first || arc_listing_at_start(h) ? 0 : h->status->position;
    if (!h->size_known || p >= h->size) return 0;
    HostBuf window(ctx);
    if (!window.alloc(kScanWindow)) {
        h->status->last_error = ARCERR_NO_MEMORY;
        return 0;
    }
    uint8_t* buf = window.data();
    uint64_t base = p, have = 0, i = 0;
    bool at_end = false;
    for (;;) {
        if (have - i < kListLine && !at_end) {
            base += i;
            have = 0;
            i = 0;
            have = arc_read_at(h->file, base, buf, kScanWindow, ctx);
            at_end = have < kScanWindow;
        }
        if (i >= have) return 0;
        const uint8_t* line = buf + i;
        const uint64_t avail = have - i < kListLine ? have - i : kListLine;
        const uint64_t len = line_length(line, avail);
        uint64_t sep = 0, value = 0;
        if (find_begin(line, len, &sep, &value)) {
            const uint64_t after = base + i + len;
            if (after >= h->size) return 0;
            m->offset = base + i;
            m->fmt_value = value;
            m->size = m->packed = 0;
            take_name(line, len, sep, m);
            // The next step scans on from here.
            if (!arc_leave_listing_at(h, after)) return 0;
            h->status->last_error = ARCERR_OK;
            return 1;
        }
        i += len;
    }
}

int uue_extract(arc_handle_t* h, arc_member_t* m, host_file_t* out) {
    if (!h->state) return ARCERR_BAD_HANDLE;
    auto* st = static_cast<uue_state_t*>(h->state);
    host_ctx_t* ctx = &h->ctx;
    st->error = ARCERR_OK;
    int rc;
    if (m->offset > static_cast<uint64_t>(INT64_MAX))
        rc = ARCERR_READ;
    else if (m->fmt_value == UUE_BASE64)
        rc = decode_base64(h->file, m->offset, out, ctx);
    else
        rc = decode_classic(h->file, m->offset, out, ctx);
    st->error = rc;
    return rc;
}

const arc_format_t arc_format_uue = {
    .create = arc_zeroed_state_create<uue_state_t>,
    .free = arc_state_free,
    .next_entry = uue_next_entry,
    .extract = uue_extract,
};
