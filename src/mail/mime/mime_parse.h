// The steps of mime_parse_headers (mime_headers.h), which cuts one header
// block out of the file and picks its values, a file each:
//   mime_block.cpp      where the block starts and ends, line by line, and
//                       the fields of it the readers use, copied out
//   mime_normalise.cpp  that copy normalised: folded lines joined, comments
//                       dropped, a boundary's value cut at its end
//   mime_params.cpp     the values and parameters picked from it, RFC 2231
//                       parameters put together
//   mime_parse.cpp      the entry, which runs them in turn
#pragma once

#include <cstdint>
#include <cstring>

#include "mail/mail_input.h"
#include "mail/mime/mime_headers.h"

// A stretch of the file from base, n bytes long, read byte by byte through
// the reader's window, which is moved on a piece at a time: a header block
// may be far larger than the window.
class HeaderStretch {
public:
    HeaderStretch(MailInput* f, uint64_t base, uint64_t n) : f_(f), base_(base), n_(n) {}
    uint64_t size() const { return n_; }
    // The byte at k (below size()); 0 where the file gives none.
    uint8_t operator[](uint64_t k) {
        if (k - at_ >= len_) load(k);
        return k - at_ < len_ ? p_[k - at_] : 0;
    }
    // Up to `want` bytes from k into out; answers how many.
    uint64_t copy(uint64_t k, uint64_t want, uint8_t* out) {
        uint64_t done = 0;
        while (done < want) {
            if (k + done - at_ >= len_) load(k + done);
            if (k + done - at_ >= len_) break;
            const uint64_t have = len_ - (k + done - at_);
            const uint64_t take = have < want - done ? have : want - done;
            std::memcpy(out + done, p_ + (k + done - at_), take);
            done += take;
        }
        return done;
    }

private:
    // A modest piece: what the window holds already serves (the search for
    // the delimiter line has just read these bytes), where asking for a whole
    // window's worth would read it again.
    static constexpr uint64_t kPiece = 4096;
    void load(uint64_t k) {
        uint64_t got = 0;
        const uint64_t want = k >= n_ ? 0 : n_ - k < kPiece ? n_ - k : kPiece;
        p_ = f_->view(base_ + k, want, &got);
        at_ = k;
        len_ = p_ ? got : 0;
    }
    MailInput* f_;
    uint64_t base_, n_;
    const uint8_t* p_ = nullptr;
    uint64_t at_ = 0, len_ = 0;
};

// A header block found in a stretch: its bytes [start, end), the body
// behind them.
struct MimeBlock {
    uint64_t start = 0, end = 0;
};

// Finds the block in w: false when there is none. A part header (a boundary
// given) starts where w does; when it runs to the end of w, which stops at
// the next delimiter line (at_delimiter), the part has no body. A message's
// header that runs to the end of w, which is the end of the file (to_end),
// is a message of header lines only: RFC 5322 allows one, and its body is
// empty. A block ends at its first empty line, whatever follows, or at its
// first line that is no header field, which begins the body; a line of
// blanks only ends it when no header field follows.
bool mime_find_block(HeaderStretch& w, bool part_header, bool at_delimiter, bool to_end, MimeBlock* block);

// Copies the used fields of w[start, end) (Content-*, MIME-Version,
// X-pmuue), each with its continuation lines, into out (null: only counts),
// at most 1 MiB; answers the length.
uint64_t mime_keep_used_fields(HeaderStretch& w, uint64_t start, uint64_t end, uint8_t* out);

// The length of the blank line (its line break: LF, CR, CR LF or LF CR)
// that w starts with, 0 when w starts with anything else.
uint64_t mime_blank_line_at(HeaderStretch& w);

// Normalises the used fields (len bytes at in) into out, which has room
// for len: folded lines joined, comments dropped (outside names), a
// boundary's value cut at its end. Answers the length written.
uint64_t mime_normalise(const uint8_t* in, uint64_t len, uint8_t* out);

// Picks the record's values from the normalised copy (len bytes; as many
// again behind its NUL, where the RFC 2231 values are joined); a second
// boundary is looked for in the file behind the block, f's position.
// *twice tells the last field or parameter that came twice.
void mime_pick_values(char* copy, uint64_t len, mime_header_rec_t* rec, MimeTwice* twice, MailInput* f,
                      host_ctx_t* ctx);
