/*
 * Builds RAR archives in memory, as whole byte vectors. The header functions lay out fields low
 * byte first and then put a CRC over them, so a field changed afterwards no longer matches.
 * Rar20Writer works bit by bit: each call looks up a symbol's code, appends it with its extra
 * bits, and applies the same step to its own window, distance ring and predictors, as a decoder
 * would. Tables must be written before symbols of their kind, and finish() must be taken before
 * next_entry() drops the stream.
 */
#include "archives/rar/rar_builder.h"

#include <cstdlib>
#include <stdexcept>

#include "util/crc.h"

namespace rartest {

namespace {

// Slot i covers kLenBase[i] to kLenBase[i] + 2^kLenBits[i] - 1 without gaps: slot 12 holds 16 to
// 19. Callers first subtract their shortest length, 3 in match() and 2 in old_distance().
constexpr uint32_t kLenBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                   24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint32_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// The same scheme for distance - 1 in short_match(); the last slot ends at 255.
constexpr uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint32_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

uint32_t dist_base(uint32_t i) {
    // 0 1 2 3, then pairs doubling: 4 6 8 12 16 24 ...; from 262144 on steps of 65536.
    static std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t;
        uint32_t base = 0;
        for (uint32_t k = 0; k < 48; ++k) {
            t.push_back(base);
            // Must agree with dist_bits(), or slots would overlap or leave gaps. The last slot,
            // 47, starts at 983040 and ends at 1048575.
            uint32_t bits = k < 4 ? 0 : k < 34 ? (k - 2) / 2 : 16;
            base += 1u << bits;
        }
        return t;
    }();
    return table[i];
}
uint32_t dist_bits(uint32_t i) { return i < 4 ? 0 : i < 34 ? (i - 2) / 2 : 16; }

void le16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Canonical codes: shorter first, then by symbol.
std::vector<uint32_t> codes_of(const std::vector<uint8_t>& lens) {
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t l : lens) ++count[l];
    // Symbols of length 0 have no code; counted, they would shift the codes of the others. Lengths
    // {2, 1, 0, 2} give symbol 1 the code 0, symbol 0 the code 10 and symbol 3 the code 11.
    count[0] = 0;
    uint32_t c = 0;
    for (int l = 1; l < 16; ++l) {
        c = (c + count[l - 1]) << 1;
        next[l] = c;
    }
    std::vector<uint32_t> out(lens.size());
    for (size_t i = 0; i < lens.size(); ++i)
        if (lens[i]) out[i] = next[lens[i]]++;
    return out;
}

// The header CRC: the low half of the CRC-32 of the header behind its CRC field.
void seal(Bytes& h) {
    // Runs once the header is complete and before packed data is appended, since it covers
    // everything from byte 2 to the end of h.
    uint32_t crc = ~crc32_update(0xFFFFFFFF, h.data() + 2, h.size() - 2);
    h[0] = static_cast<uint8_t>(crc);
    h[1] = static_cast<uint8_t>(crc >> 8);
}

}  // namespace

uint32_t crc32_of(const Bytes& b) { return ~crc32_update(0xFFFFFFFF, b.data(), b.size()); }

Bytes rar3_entry(const Rar3Entry& e) {
    // The two zeros hold the place of the CRC that seal() fills in.
    Bytes h = {0, 0, e.type};
    le16(h, e.flags);
    // The fixed fields take 32 bytes and the packed data is not counted: "a.txt" gives 37.
    le16(h, static_cast<uint32_t>(32 + e.name.size()));
    le32(h, static_cast<uint32_t>(e.packed.size()));
    le32(h, static_cast<uint32_t>(e.unpacked));
    h.push_back(3);  // Unix
    le32(h, e.crc);
    le32(h, 0x4A8C5C00);  // a DOS time
    h.push_back(e.unpack_version);
    h.push_back(e.method);
    le16(h, static_cast<uint32_t>(e.name.size()));
    le32(h, 0x81A4);  // -rw-r--r--
    h.insert(h.end(), e.name.begin(), e.name.end());
    seal(h);
    h.insert(h.end(), e.packed.begin(), e.packed.end());
    return h;
}

Rar3Entry rar3_stored(const std::string& name, const Bytes& data) {
    Rar3Entry e;
    e.name = name;
    // Stored data is its own packed form, so both sizes are equal and the default method '0' fits.
    e.packed = data;
    e.unpacked = data.size();
    e.crc = crc32_of(data);
    return e;
}

Bytes rar3_archive(const std::vector<Rar3Entry>& entries, uint16_t main_flags, bool end_block) {
    Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    Bytes main = {0, 0, 0x73};
    le16(main, main_flags);
    le16(main, 13);
    le16(main, 0);
    le32(main, 0);
    seal(main);
    b.insert(b.end(), main.begin(), main.end());
    for (const auto& e : entries) {
        Bytes h = rar3_entry(e);
        b.insert(b.end(), h.begin(), h.end());
    }
    if (end_block) {
        Bytes end = {0, 0, 0x7B};
        le16(end, 0x4000);
        le16(end, 7);
        seal(end);
        b.insert(b.end(), end.begin(), end.end());
    }
    return b;
}

Bytes rar5_vint(uint64_t v) {
    Bytes b;
    // Seven bits a byte, lowest group first, with the top bit set while more follow: 300 becomes
    // AC 02. The loop runs once even for 0, which must still take one byte.
    do {
        uint8_t byte = v & 0x7F;
        v >>= 7;
        b.push_back(static_cast<uint8_t>(byte | (v ? 0x80 : 0)));
    } while (v);
    return b;
}

Bytes rar5_header(const Bytes& body) {
    Bytes size = rar5_vint(body.size());
    Bytes h;
    // The CRC covers the size field too, while the size counts only the body.
    Bytes crc_part = size;
    crc_part.insert(crc_part.end(), body.begin(), body.end());
    le32(h, crc32_of(crc_part));
    h.insert(h.end(), crc_part.begin(), crc_part.end());
    return h;
}

Bytes rar5_start(uint64_t archive_flags) {
    Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    Bytes body = rar5_vint(1);
    Bytes f = rar5_vint(0);
    body.insert(body.end(), f.begin(), f.end());
    Bytes af = rar5_vint(archive_flags);
    body.insert(body.end(), af.begin(), af.end());
    Bytes h = rar5_header(body);
    b.insert(b.end(), h.begin(), h.end());
    return b;
}

Bytes rar5_end() { return rar5_header({5, 0, 0}); }

void Rar20Writer::put(uint32_t v, uint32_t n) {
    // Highest bit first; n = 0 writes nothing, which slots without extra bits rely on. Bits of v
    // above n are ignored.
    for (uint32_t i = n; i-- > 0;) {
        acc_ = acc_ << 1 | ((v >> i) & 1);
        if (++nacc_ == 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ = nacc_ = 0;
        }
    }
}

void Rar20Writer::code(const std::vector<uint32_t>& codes, const std::vector<uint8_t>& lens, uint32_t sym) {
    // Also catches a symbol written before its tables, when lens is still empty.
    if (sym >= lens.size() || lens[sym] == 0) throw std::logic_error("symbol without a code");
    put(codes[sym], lens[sym]);
}

// Table blocks: the 19 bit-length lengths give symbols 0-15 4-bit codes,
// so every length is written as itself in 4 bits.
void Rar20Writer::lz_tables() {
    put(0, 1);  // LZ
    put(0, 1);  // previous lengths cleared
    for (int i = 0; i < 19; ++i) put(i < 16 ? 4 : 0, 4);
    // The 42 symbols from 256 on have the shorter codes, 0 to 41, so literals start at 42 << 1 =
    // 84: 'A' (65) is written as 149 in 9 bits.
    lit_len_.assign(298, 8);
    for (int i = 0; i < 256; ++i) lit_len_[i] = 9;
    dist_len_.assign(48, 6);
    rep_len_.assign(28, 5);
    for (uint8_t l : lit_len_) put(l, 4);
    for (uint8_t l : dist_len_) put(l, 4);
    for (uint8_t l : rep_len_) put(l, 4);
    lit_code_ = codes_of(lit_len_);
    dist_code_ = codes_of(dist_len_);
    rep_code_ = codes_of(rep_len_);
    audio_ = false;
}

void Rar20Writer::audio_tables(uint32_t channels) {
    put(1, 1);
    put(0, 1);
    // Two bits hold 1 to 4 channels, as many as pred_ has entries.
    put(channels - 1, 2);
    for (int i = 0; i < 19; ++i) put(i < 16 ? 4 : 0, 4);
    audio_len_.assign(257, 9);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint8_t l : audio_len_) put(l, 4);
    audio_code_ = codes_of(audio_len_);
    channels_ = channels;
    // The turn and the predictors carry over from earlier audio blocks; only a turn past the new
    // channel count restarts.
    if (channel_ >= channels_) channel_ = 0;
    audio_ = true;
}

void Rar20Writer::table_change() {
    // Goes out in the codes now in force, so it has to come before the call that replaces them.
    if (audio_)
        code(audio_code_, audio_len_, 256);
    else
        code(lit_code_, lit_len_, 269);
}

void Rar20Writer::literal(uint8_t b) {
    code(lit_code_, lit_len_, b);
    plain_.push_back(b);
    history_.push_back(b);
}

void Rar20Writer::copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) {
        // Byte by byte, so a copy may read what it has just written: distance 1 repeats the last
        // byte. Distances reaching before the start of the window give zeros.
        uint8_t b = history_.size() >= distance ? history_[history_.size() - distance] : 0;
        plain_.push_back(b);
        history_.push_back(b);
    }
}

void Rar20Writer::record(uint32_t length, uint32_t distance) {
    // A ring of the last four distances; repeats enter it again as well.
    old_[old_index_++ & 3] = distance;
    last_len_ = length;
    last_dist_ = distance;
    copy(length, distance);
}

void Rar20Writer::match(uint32_t length, uint32_t distance) {
    // Far matches store a shorter length, and adj must stay at least 3 for the slot search to
    // stop. Length 20 at distance 10000 gives adj 19, slot 12 and symbol 282; distance - 1 = 9999
    // falls in slot 26 (base 8192) with 1807 in 12 extra bits.
    uint32_t adj = length - (distance >= 0x2000) - (distance >= 0x40000);
    uint32_t i = 27;
    while (kLenBase[i] + 3 > adj) --i;
    code(lit_code_, lit_len_, 270 + i);
    put(adj - 3 - kLenBase[i], kLenBits[i]);
    uint32_t d = distance - 1, ds = 47;
    while (dist_base(ds) > d) --ds;
    code(dist_code_, dist_len_, ds);
    put(d - dist_base(ds), dist_bits(ds));
    record(length, distance);
}

void Rar20Writer::short_match(uint32_t distance) {
    // Distances 1 to 256 fit. For 100, d = 99 lands in slot 5: symbol 266, then 35 in 6 bits.
    uint32_t d = distance - 1, i = 7;
    while (kShortBase[i] > d) --i;
    code(lit_code_, lit_len_, 261 + i);
    put(d - kShortBase[i], kShortBits[i]);
    record(2, distance);
}

void Rar20Writer::repeat_last() {
    code(lit_code_, lit_len_, 256);
    // Before any match last_len_ is 0 and nothing is copied.
    record(last_len_, last_dist_);
}

void Rar20Writer::old_distance(uint32_t k, uint32_t length) {
    // k = 1 is the newest distance. It is read before record() moves the ring on.
    uint32_t distance = old_[(old_index_ - k) & 3];
    uint32_t adj = length - (distance >= 0x101) - (distance >= 0x2000) - (distance >= 0x40000);
    code(lit_code_, lit_len_, 256 + k);
    uint32_t i = 27;
    while (kLenBase[i] + 2 > adj) --i;
    code(rep_code_, rep_len_, i);
    put(adj - 2 - kLenBase[i], kLenBits[i]);
    record(length, distance);
}

void Rar20Writer::audio_byte(uint8_t b) {
    Predictor& v = pred_[channel_];
    // The delta left by the previous audio byte, whichever channel that was in.
    const int32_t cd = channel_delta_;
    ++v.count;
    // Oldest first, so no value is overwritten before it moves. d[0] is the last delta, d[1] its
    // change from the one before, d[2] and d[3] earlier changes.
    v.d[3] = v.d[2];
    v.d[2] = v.d[1];
    v.d[1] = v.last_delta - v.d[0];
    v.d[0] = v.last_delta;
    int32_t predicted =
        ((8 * v.last_byte + v.w[0] * v.d[0] + v.w[1] * v.d[1] + v.w[2] * v.d[2] + v.w[3] * v.d[3] + v.w[4] * cd) >> 3) &
        0xFF;
    // Predicted minus actual, modulo 256. With fresh predictors, 10 is written as 246; a 12 next
    // in that channel is predicted as 10 and written as 254.
    uint32_t delta = static_cast<uint32_t>(predicted - b) & 0xFF;
    code(audio_code_, audio_len_, delta);
    // Times 8, the scale of the weighted sum before its shift. err[0] totals the error as it is;
    // each later pair totals it with one term subtracted or added.
    int32_t e = static_cast<int8_t>(delta) * 8;
    int32_t terms[5] = {v.d[0], v.d[1], v.d[2], v.d[3], cd};
    v.err[0] += std::abs(e);
    for (int k = 0; k < 5; ++k) {
        v.err[1 + 2 * k] += std::abs(e - terms[k]);
        v.err[2 + 2 * k] += std::abs(e + terms[k]);
    }
    v.last_delta = static_cast<int8_t>(b - v.last_byte);
    channel_delta_ = v.last_delta;
    v.last_byte = b;
    // Every 32 bytes of a channel, the smallest total moves one weight a step: odd entries lower
    // it, even ones raise it. A tie with err[0] leaves the weights alone.
    if ((v.count & 0x1F) == 0) {
        int best = 0;
        for (int k = 1; k < 11; ++k)
            if (v.err[k] < v.err[best]) best = k;
        for (int32_t& x : v.err) x = 0;
        if (best) {
            int32_t& w = v.w[(best - 1) / 2];
            if (best & 1) {
                if (w >= -16) --w;
            } else if (w < 16) {
                ++w;
            }
        }
    }
    plain_.push_back(b);
    history_.push_back(b);
    if (++channel_ >= channels_) channel_ = 0;
}

Bytes Rar20Writer::finish(uint32_t pad) {
    // Works on a copy, so writing can go on afterwards. Leftover bits move to the top of the last
    // byte: 101 becomes A0.
    Bytes b = out_;
    if (nacc_) b.push_back(static_cast<uint8_t>(acc_ << (8 - nacc_)));
    b.insert(b.end(), pad, 0);
    return b;
}

void Rar20Writer::next_entry() {
    // The window, distance ring, tables and predictors stay, so later matches can reach into
    // earlier entries.
    out_.clear();
    acc_ = nacc_ = 0;
    plain_.clear();
}

}  // namespace rartest
